#include "FlashFrameParser.h"

#include <QtEndian>

QByteArray FlashFrameParser::StartMarker()
{
    return QByteArrayLiteral("ZVNC");
}

QByteArray FlashFrameParser::EndMarker()
{
    return QByteArrayLiteral("ZVZV");
}

QByteArray FlashFrameParser::EncodeUInt32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

quint32 FlashFrameParser::GetUInt32(const QByteArray& buffer, int offset)
{
    if (offset < 0 || offset + 4 > buffer.size())
        return 0;
    return qFromBigEndian<quint32>(buffer.constData() + offset);
}

QByteArray FlashFrameParser::Encode(const FlashMessage& message)
{
    const QByteArray type = message.GetMessageType().toLatin1();
    if (type.size() != kMarkerSize)
        return QByteArray();
    QByteArray frame;
    frame.reserve(kMinimumFrameSize + int(message.GetLength()));
    frame += StartMarker();
    frame += type;
    frame += EncodeUInt32(message.GetID());
    frame += EncodeUInt32(message.GetLength());
    if (message.GetContent())
        frame += *message.GetContent();
    frame += EndMarker();
    return frame;
}

QList<FlashMessage> FlashFrameParser::Parse(QByteArray& buffer)
{
    QList<FlashMessage> messages;
    while (!buffer.isEmpty()) {
        const qsizetype start = buffer.indexOf(StartMarker());
        if (start < 0)
            break;
        // The header may hold any bytes (an id can spell the end marker), so
        // the end marker is looked for behind it.
        const qsizetype end = buffer.indexOf(EndMarker(), start + kHeaderSize);
        if (end < 0) {
            buffer.remove(0, start); // wait for the rest of the frame
            break;
        }
        const quint32 length = GetUInt32(buffer, int(start) + 12);
        if (quint64(start) + kHeaderSize + length == quint64(end)) {
            FlashMessage message(QString::fromLatin1(buffer.mid(start + 4, 4)),
                                 GetUInt32(buffer, int(start) + 8));
            if (length != 0)
                message.SetContent(buffer.mid(start + kHeaderSize, length));
            messages.append(message);
        }
        buffer.remove(0, end + kMarkerSize);
    }
    return messages;
}

bool FlashFrameParser::IsFull(const QByteArray& buffer)
{
    return buffer.size() >= kBufferLimit;
}
