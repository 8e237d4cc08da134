#include "MessageBox.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <unistd.h>

namespace Platform {

namespace {

bool HasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QMessageBox::Icon DialogIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

class DialogMessageBox : public IMessageBox
{
public:
    MessageAnswer Show(const QString& text, const QString& caption, const MessageStyle& style) override
    {
        EnsureApplication();
        QMessageBox box(DialogIcon(style.icon), caption, text);
        if (style.buttons == MessageButtons::OkCancel) {
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setDefaultButton(style.cancelIsDefault ? QMessageBox::Cancel : QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Cancel);
        } else {
            box.setStandardButtons(QMessageBox::Ok);
        }
        if (style.systemModal || style.setForeground) {
            box.setWindowFlag(Qt::WindowStaysOnTopHint);
        }
        if (style.setForeground) {
            box.show();
            box.raise();
            box.activateWindow();
        }
        return box.exec() == QMessageBox::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
    }

private:
    static void EnsureApplication()
    {
        if (QApplication::instance()) {
            return;
        }
        static int argc = 1;
        static char name[] = "kestrova";
        static char* argv[] = {name, nullptr};
        static QApplication application(argc, argv);
    }
};

class ConsoleMessageBox : public IMessageBox
{
public:
    MessageAnswer Show(const QString& text, const QString& caption, const MessageStyle& style) override
    {
        std::fprintf(stderr, "%s\n", ConsoleMessageLine(caption, text).toLocal8Bit().constData());
        if (style.buttons == MessageButtons::Ok) {
            return MessageAnswer::Ok;
        }
        if (isatty(STDIN_FILENO)) {
            std::fprintf(stderr, "OK or Cancel? [%s] ", style.cancelIsDefault ? "Cancel" : "OK");
        }
        std::fflush(stderr);
        char line[64] = {};
        const bool read = std::fgets(line, sizeof line, stdin) != nullptr;
        return ConsoleAnswer(read ? QString::fromLocal8Bit(line) : QString(), style);
    }
};

} // namespace

std::unique_ptr<IMessageBox> CreateMessageBox()
{
    if (HasDisplay()) {
        return std::make_unique<DialogMessageBox>();
    }
    return std::make_unique<ConsoleMessageBox>();
}

} // namespace Platform
