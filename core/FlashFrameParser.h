#pragma once

#include "FlashMessage.h"
#include "harborcore_export.h"

#include <QByteArray>
#include <QList>

// The framing of the browser link: "ZVNC", four type bytes, the id and the
// content length (unsigned 32-bit, big-endian), the content, "ZVZV".
class HARBORCORE_EXPORT FlashFrameParser
{
public:
    // The receive buffer of a connection never grows beyond this.
    static constexpr int kBufferLimit = 8196;
    static constexpr int kHeaderSize = 16;
    static constexpr int kMarkerSize = 4;
    static constexpr int kMinimumFrameSize = kHeaderSize + kMarkerSize;

    static QByteArray StartMarker();
    static QByteArray EndMarker();

    // The whole frame of a message; empty when the type is not four bytes.
    static QByteArray Encode(const FlashMessage& message);
    static QByteArray EncodeUInt32(quint32 value);
    static quint32 GetUInt32(const QByteArray& buffer, int offset);

    // Takes every complete frame from the buffer, in order, each read by its
    // length field. Garbage before a start marker and frames whose end marker
    // is not where their length says are discarded; an incomplete frame stays
    // in the buffer. A full buffer without a frame begun is emptied.
    static QList<FlashMessage> Parse(QByteArray& buffer);

    // True when the buffer holds the start of a frame that can never fit it:
    // only then is the connection given up.
    static bool IsFull(const QByteArray& buffer);
};
