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
        if (buffer.size() - start < kHeaderSize) {
            buffer.remove(0, start); // wait for the rest of the header
            break;
        }
        // The frame ends at the first end marker behind its header, and its
        // length must agree. A length that says more than the frame holds
        // would otherwise make every later frame wait for bytes that never
        // come; the price is that a content holding the end marker's bytes
        // is no frame (the documents of the link are XML, which never does).
        const qsizetype marker = buffer.indexOf(EndMarker(), start + kHeaderSize);
        if (marker < 0) {
            buffer.remove(0, start); // wait for the rest of the frame
            break;
        }
        const quint32 length = GetUInt32(buffer, int(start) + 12);
        if (quint64(start) + kHeaderSize + length == quint64(marker)) {
            FlashMessage message(QString::fromLatin1(buffer.mid(start + 4, 4)),
                                 GetUInt32(buffer, int(start) + 8));
            if (length != 0)
                message.SetContent(buffer.mid(start + kHeaderSize, length));
            messages.append(message);
        }
        // A frame whose length disagrees is dropped whole; the next follows.
        buffer.remove(0, marker + kMarkerSize);
    }
    // A peer that sends no frames must not fill the buffer: without a frame
    // begun, what it holds is garbage.
    if (buffer.size() >= kBufferLimit && !buffer.startsWith(StartMarker()))
        buffer.clear();
    return messages;
}

bool FlashFrameParser::IsFull(const QByteArray& buffer)
{
    if (!buffer.startsWith(StartMarker()))
        return false;
    // Parsed, a buffer still begins with a frame only while its end marker
    // is to come. Only a full buffer without one says the frame can never be
    // received: a length that merely says more than the buffer holds may be
    // wrong, and such a frame is dropped at its end marker, however its bytes
    // happen to arrive.
    return buffer.size() >= kBufferLimit;
}
