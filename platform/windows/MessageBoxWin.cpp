#include "MessageBox.h"

#include <windows.h>

namespace Platform {

namespace {

class WindowsMessageBox : public IMessageBox
{
public:
    MessageAnswer Show(const QString& text, const QString& caption, const MessageStyle& style) override
    {
        UINT type = style.buttons == MessageButtons::OkCancel ? MB_OKCANCEL : MB_OK;
        if (style.cancelIsDefault) {
            type |= MB_DEFBUTTON2;
        }
        switch (style.icon) {
        case MessageIcon::Information:
            type |= MB_ICONINFORMATION;
            break;
        case MessageIcon::Warning:
            type |= MB_ICONWARNING;
            break;
        case MessageIcon::Error:
            type |= MB_ICONERROR;
            break;
        case MessageIcon::None:
            break;
        }
        if (style.systemModal) {
            type |= MB_SYSTEMMODAL;
        }
        if (style.setForeground) {
            type |= MB_SETFOREGROUND;
        }
        const std::wstring body = text.toStdWString();
        const std::wstring title = caption.toStdWString();
        return MessageBoxW(nullptr, body.c_str(), title.c_str(), type) == IDCANCEL ? MessageAnswer::Cancel
                                                                                   : MessageAnswer::Ok;
    }
};

} // namespace

std::unique_ptr<IMessageBox> CreateMessageBox()
{
    return std::make_unique<WindowsMessageBox>();
}

} // namespace Platform
