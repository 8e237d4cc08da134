#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

// "My content": a small web service of the card's manager on 127.0.0.1 that
// shows what is on the card and lets the user remove a personal item. It
// listens on a random port. The address handed to the browser
// (http://127.0.0.1:PORT/TOKEN/) carries a random token that works once: its
// first use sets a cookie only that browser holds (HttpOnly, SameSite=Strict,
// named after the port) and redirects to the page without the token. The
// address is seen by others (a command line in /proc, a log): used again, by
// anyone, it gets nothing, and without the cookie nothing is answered. Each
// token's use makes a session (a cookie value) of its own; sessions end with
// the server, and a token no browser used within kTokenLifetimeMs is void.
// Only a peer whose socket belongs to the user who runs the program is
// served: another user of the machine, who could read the address from
// /proc or take the cookie on another port of 127.0.0.1, is disconnected
// before a byte is read. One
// request per connection, at most kMaxRequest bytes, answered or dropped
// within kTimeoutMs.
//
//   GET  /TOKEN/...       once: the cookie, and 303 to /...
//   GET  /                the page (with the cookie)
//   POST /remove          item=<personal item id>: removes it, then 303 back
//                         to the page (with the cookie, from the page's origin)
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

    static constexpr int kMaxPendingTokens = 8;
    static constexpr qint64 kTokenLifetimeMs = 120000;
    // Sessions kept at once (browsers that opened the page); the oldest goes.
    static constexpr int kMaxSessions = 16;

    bool Start();
    void Stop();
    bool IsRunning() const;
    // An address for one browser to open, with a token of its own that
    // works once; empty when the server is not running.
    QString Url();
    // The cookie's name: the page's port in it, so that another server of
    // ours on another port takes no cookie of this one.
    QByteArray CookieName() const;

private:
    void onConnection();
    void Handle(QTcpSocket* socket);
    static void Reply(QTcpSocket* socket, int status, const QByteArray& type, const QByteArray& body,
                      const QByteArray& extraHeaders = QByteArray());

    PageMaker iPage;
    Remover iRemover;
    static QByteArray RandomHex();
    bool HasSession(const QList<QByteArray>& headerLines) const;

    QTcpServer* iServer = nullptr;
    struct Token
    {
        QByteArray value;
        QElapsedTimer age;
    };
    // Tokens handed out and not yet used, oldest first.
    QList<Token> iTokens;
    // What the cookie holds, one value for each token that was used, oldest first.
    QList<QByteArray> iSessions;
};
