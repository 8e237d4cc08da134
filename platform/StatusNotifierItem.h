#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>

class QMenu;

namespace Platform {

// The program's icon in a desktop's tray as a status notifier item
// (org.kde.StatusNotifierItem on the session bus, with its menu exported as
// com.canonical.dbusmenu). Unlike QSystemTrayIcon it tells the tray how much
// the icon matters, so that a tray can tuck an idle icon away and bring one
// that needs the user forward. Only where a status notifier watcher runs;
// elsewhere (XEmbed trays, other systems) QSystemTrayIcon stays.
class StatusNotifierItem : public QObject
{
    Q_OBJECT

public:
    enum class Status
    {
        Passive,
        Active,
        NeedsAttention
    };

    // Whether a status notifier watcher runs on the session bus.
    static bool IsAvailable();

    // id is the item's Id and Title: what the tray names it by.
    StatusNotifierItem(const QString& id, const QString& title, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Puts the item on the bus and registers it with the watcher (again
    // whenever the watcher comes back); false where that is not possible.
    bool Show();
    void Hide();
    bool IsShown() const;

    // The icon by its theme name, with its pixels for trays that don't look
    // into the icon theme.
    void SetIcon(const QIcon& icon, const QString& themeName);
    // Plain text; its first line is the title of the tray's tool tip.
    void SetToolTip(const QString& text);
    void SetStatus(Status status);
    Status CurrentStatus() const;
    // The menu the tray shows for the item; its actions are read whenever
    // the tray asks, and a click the tray reports triggers the action.
    void SetMenu(QMenu* menu);

signals:
    // A click on the icon (and the middle click).
    void activated();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Platform
