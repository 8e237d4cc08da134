#include "FlashMessage.h"

FlashMessage::FlashMessage() = default;

FlashMessage::FlashMessage(const QString& messageType, quint32 id) : iMessageType(messageType), iId(id) {}

FlashMessage::FlashMessage(const FlashMessage& other)
    : iMessageType(other.iMessageType), iId(other.iId),
      iContent(other.iContent ? std::make_unique<QByteArray>(*other.iContent) : nullptr)
{
}

FlashMessage& FlashMessage::operator=(const FlashMessage& other)
{
    if (this != &other) {
        iMessageType = other.iMessageType;
        iId = other.iId;
        iContent = other.iContent ? std::make_unique<QByteArray>(*other.iContent) : nullptr;
    }
    return *this;
}

FlashMessage::~FlashMessage() = default;

void FlashMessage::SetContent(QByteArray* content)
{
    iContent.reset(content);
}

void FlashMessage::SetContent(const QByteArray& content)
{
    iContent = std::make_unique<QByteArray>(content);
}

const QByteArray* FlashMessage::GetContent() const
{
    return iContent.get();
}

const QString& FlashMessage::GetMessageType() const
{
    return iMessageType;
}

quint32 FlashMessage::GetID() const
{
    return iId;
}

quint32 FlashMessage::GetLength() const
{
    return iContent ? quint32(iContent->size()) : 0;
}
