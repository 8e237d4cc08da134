#pragma once

#include <QDir>
#include <QHash>
#include <QTcpServer>

class QFile;
class QTcpSocket;

// The maker's content service as the program sees it, on the loopback
// address: files of one folder over HTTP/1.1 with HEAD, byte ranges (with
// If-Range against a strong ETag) and an ".md5" companion for every file
// (its 32 hex digits), worked out on first use. "/" answers the connectivity probe.
class ContentServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit ContentServer(const QString& root, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Transfer
    {
        QByteArray request;
        QFile* file = nullptr;
        qint64 remaining = 0;
    };

    void onReadyRead(QTcpSocket* socket);
    void Answer(QTcpSocket* socket, const QByteArray& method, const QByteArray& target,
                const QHash<QByteArray, QByteArray>& headers);
    void Reply(QTcpSocket* socket, int status, const QByteArray& reason, const QByteArray& body,
               const QByteArray& extraHeaders = QByteArray());
    void Pump(QTcpSocket* socket);
    QString Resolve(const QByteArray& target) const;
    QByteArray Md5Of(const QString& path);
    static QByteArray ETagOf(const QString& path);

    QDir iRoot;
    QHash<QTcpSocket*, Transfer> iTransfers;
    QHash<QString, QByteArray> iMd5;
};
