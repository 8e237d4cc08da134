#include "DesktopNotifier.h"
#include "Logger.h"

namespace Platform {

// No notification service of its own here: the tray's balloon tells.
class DesktopNotifier::Private
{
};

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent), d(std::make_unique<Private>()) {}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::Notify(const QString& topic, const QString& summary, const QString& body,
                             const QList<Action>& actions, bool warning)
{
    Q_UNUSED(topic);
    Q_UNUSED(actions);
    Q_UNUSED(warning);
    Logger::LogInformation("DesktopNotifier", summary + QLatin1Char('\n') + body);
}

} // namespace Platform
