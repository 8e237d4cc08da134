#pragma once

#include "harborcore_export.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <memory>

// One browser link message: a four-letter type, an id and an optional body
// (as a rule an XML document in UTF-8). Copying a message copies its body.
class HARBORCORE_EXPORT FlashMessage
{
public:
    FlashMessage();
    FlashMessage(const QString& messageType, quint32 id);
    FlashMessage(const FlashMessage& other);
    FlashMessage& operator=(const FlashMessage& other);
    virtual ~FlashMessage();

    // Takes ownership of content, releasing any previous body; null clears it.
    void SetContent(QByteArray* content);
    void SetContent(const QByteArray& content);
    // The body, or null when the message has none.
    const QByteArray* GetContent() const;

    const QString& GetMessageType() const;
    quint32 GetID() const;
    // The body's size in bytes, 0 without a body.
    quint32 GetLength() const;

private:
    QString iMessageType;
    quint32 iId = 0;
    std::unique_ptr<QByteArray> iContent;
};

Q_DECLARE_METATYPE(FlashMessage)
