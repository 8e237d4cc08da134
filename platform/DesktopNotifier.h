#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace Platform {

// Shows the desktop's own notifications (on Linux through the session bus's
// org.freedesktop.Notifications), with or without a tray, and tells which of
// their buttons the user pressed.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    struct Action
    {
        QString key;   // what actionInvoked() tells
        QString label; // what the button says
    };

    explicit DesktopNotifier(QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // Shows a notification; one of the same topic that is still up is
    // replaced. A click on the notification itself tells the key "default".
    // The body is plain text (a unit's name is not markup). Never blocks.
    void Notify(const QString& topic, const QString& summary, const QString& body,
                const QList<Action>& actions = {}, bool warning = false);

signals:
    // The user pressed the button with this key (or "default") on a
    // notification of the topic.
    void actionInvoked(const QString& topic, const QString& key);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Platform
