#include "StatusNotifierItem.h"

namespace Platform {

// No status notifier watcher here: QSystemTrayIcon is the tray icon.
class StatusNotifierItem::Private
{
public:
    Status status = Status::Active;
};

bool StatusNotifierItem::IsAvailable()
{
    return false;
}

StatusNotifierItem::StatusNotifierItem(const QString& id, const QString& title, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    Q_UNUSED(id);
    Q_UNUSED(title);
}

StatusNotifierItem::~StatusNotifierItem() = default;

bool StatusNotifierItem::Show()
{
    return false;
}

void StatusNotifierItem::Hide() {}

bool StatusNotifierItem::IsShown() const
{
    return false;
}

void StatusNotifierItem::SetIcon(const QIcon& icon, const QString& themeName)
{
    Q_UNUSED(icon);
    Q_UNUSED(themeName);
}

void StatusNotifierItem::SetToolTip(const QString& text)
{
    Q_UNUSED(text);
}

void StatusNotifierItem::SetStatus(Status status)
{
    d->status = status;
}

StatusNotifierItem::Status StatusNotifierItem::CurrentStatus() const
{
    return d->status;
}

void StatusNotifierItem::SetMenu(QMenu* menu)
{
    Q_UNUSED(menu);
}

} // namespace Platform
