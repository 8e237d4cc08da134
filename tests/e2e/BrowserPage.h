#pragma once

#include "FlashFrameParser.h"
#include "FlashMessage.h"

#include <QHostAddress>
#include <QTcpSocket>

// The maker's web page on the browser link: it sends frames and keeps every
// frame the program sends back.
class BrowserPage : public QObject
{
    Q_OBJECT

public:
    explicit BrowserPage(quint16 port)
    {
        connect(&iSocket, &QTcpSocket::readyRead, this, [this] {
            iBuffer += iSocket.readAll();
            iFrames += FlashFrameParser::Parse(iBuffer);
        });
        iSocket.connectToHost(QHostAddress::LocalHost, port);
    }

    bool Connected() { return iSocket.waitForConnected(5000); }

    void Send(const char* type, quint32 id, const QByteArray& content = QByteArray())
    {
        FlashMessage message(QString::fromLatin1(type), id);
        if (!content.isNull())
            message.SetContent(content);
        iSocket.write(FlashFrameParser::Encode(message));
        iSocket.flush();
    }

    // The frames of one type received so far, in order.
    QList<FlashMessage> Frames(const char* type) const
    {
        QList<FlashMessage> frames;
        for (const FlashMessage& frame : iFrames) {
            if (frame.GetMessageType() == QLatin1String(type))
                frames << frame;
        }
        return frames;
    }

private:
    QTcpSocket iSocket;
    QByteArray iBuffer;
    QList<FlashMessage> iFrames;
};
