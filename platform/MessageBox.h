#pragma once

#include <QString>

#include <memory>

namespace Platform {

enum class MessageIcon
{
    None,
    Information,
    Warning,
    Error
};

enum class MessageButtons
{
    Ok,
    OkCancel
};

enum class MessageAnswer
{
    Ok,
    Cancel
};

struct MessageStyle
{
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    bool cancelIsDefault = false;
    // Stays above every window and takes the focus.
    bool systemModal = false;
    bool setForeground = false;

    bool operator==(const MessageStyle& other) const
    {
        return icon == other.icon && buttons == other.buttons && cancelIsDefault == other.cancelIsDefault &&
               systemModal == other.systemModal && setForeground == other.setForeground;
    }
};

// A modal message to the user, for programs without a window of their own.
class IMessageBox
{
public:
    virtual ~IMessageBox() = default;
    virtual MessageAnswer Show(const QString& text, const QString& caption, const MessageStyle& style) = 0;
};

// A dialog when a display is available; otherwise "Caption: text" on
// standard error, and a question is answered from standard input.
std::unique_ptr<IMessageBox> CreateMessageBox();

// The text form: the line written, and how a typed reply answers a question.
QString ConsoleMessageLine(const QString& caption, const QString& text);
MessageAnswer ConsoleAnswer(const QString& reply, const MessageStyle& style);

} // namespace Platform
