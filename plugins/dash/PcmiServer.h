#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

// "My content": a small web service of the card's manager on 127.0.0.1 that
// shows what is on the card and lets the user remove a personal item. It
// listens on a random port, and every address carries a random token
// (http://127.0.0.1:PORT/TOKEN/), so that no other page or program on the PC
// can reach it without being given the address. One request per connection,
// at most kMaxRequest bytes, answered or dropped within kTimeoutMs.
//
//   GET  /TOKEN/          the page
//   POST /TOKEN/remove    item=<personal item id>: removes it, then back to the page
//
// What the page shows and how an item is removed are the manager's: the
// server only speaks HTTP.
class PcmiServer : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxRequest = 16 * 1024;
    static constexpr int kTimeoutMs = 10000;

    // The page's HTML, made fresh for each request.
    using PageMaker = std::function<QByteArray(const QString& message)>;
    // Removes an item and calls done with whether it worked (possibly later).
    using Remover = std::function<void(const QString& item, std::function<void(bool, QString)> done)>;

    PcmiServer(PageMaker page, Remover remover, QObject* parent);
    ~PcmiServer() override;

    bool Start();
    void Stop();
    bool IsRunning() const;
    QString Url() const;
    QString Token() const { return iToken; }

private:
    void onConnection();
    void Handle(QTcpSocket* socket);
    static void Reply(QTcpSocket* socket, int status, const QByteArray& type, const QByteArray& body,
                      const QByteArray& extraHeaders = QByteArray());

    PageMaker iPage;
    Remover iRemover;
    QTcpServer* iServer = nullptr;
    QString iToken;
};
