// Feeds arbitrary bytes to the browser link's readers as a page would send
// them: the first bytes through the HTTP probe, then the frames, whole and in
// pieces whose sizes come from the input, and every frame's content through
// the document readers. Whole and in pieces must give the same messages.
#include "FlashDocuments.h"
#include "FlashFrameParser.h"
#include "FlashHttpProbe.h"

#include <cstdlib>

namespace {

QList<FlashMessage> InPieces(const QByteArray& bytes, const QByteArray& sizes)
{
    QList<FlashMessage> messages;
    QByteArray buffer;
    qsizetype offset = 0;
    qsizetype i = 0;
    while (offset < bytes.size()) {
        const qsizetype n = 1 + static_cast<unsigned char>(sizes.at(i++ % sizes.size()));
        buffer += bytes.mid(offset, n);
        offset += n;
        messages += FlashFrameParser::Parse(buffer);
    }
    return messages;
}

bool Same(const QList<FlashMessage>& a, const QList<FlashMessage>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const QByteArray* left = a.at(i).GetContent();
        const QByteArray* right = b.at(i).GetContent();
        if (a.at(i).GetMessageType() != b.at(i).GetMessageType() || a.at(i).GetID() != b.at(i).GetID() ||
            (left == nullptr) != (right == nullptr) || (left && *left != *right))
            return false;
    }
    return true;
}

void ReadDocuments(const FlashMessage& message)
{
    const QByteArray* content = message.GetContent();
    FlashDocuments::Subscription subscription;
    FlashDocuments::ReadSubscription(content, subscription);
    QString a, b;
    FlashDocuments::ReadAssociationCheck(content, a, b);
    FlashDocuments::ReadDeviceSelection(content, a, b);
    FlashDocuments::TokenRequest request;
    FlashDocuments::ReadTokenRequest(content, request);
    if (content)
        FlashDocuments::ReadTokenResponse(*content, a, b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the piece sizes' seed; the rest is what the page sent.
    const QByteArray sizes(reinterpret_cast<const char*>(data), qMin(int(size), 1 + int(data[0] % 8)));
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));

    FlashHttpProbe::Classify(bytes);
    QByteArray response;
    FlashHttpProbe::Answer(bytes, FlashFrameParser::kBufferLimit, response);
    FlashHttpProbe::ClassifyUpgrade(bytes, FlashFrameParser::kBufferLimit);

    QByteArray whole = bytes;
    const QList<FlashMessage> messages = FlashFrameParser::Parse(whole);
    if (!Same(messages, InPieces(bytes, sizes)))
        std::abort();
    for (const FlashMessage& message : messages) {
        ReadDocuments(message);
        // What is read can be written again, and reads back the same.
        QByteArray again = FlashFrameParser::Encode(message);
        if (!again.isEmpty() && !Same(FlashFrameParser::Parse(again), {message}))
            std::abort();
    }
    return 0;
}
