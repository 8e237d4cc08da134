#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace Platform {

// Lets one instance of the program run per user. The first instance holds the
// guard; a later one, on Acquire, tells the first to show itself (unhide())
// and learns that it must end.
class SingleInstanceGuard : public QObject
{
    Q_OBJECT

public:
    // name tells guards of different programs (or tests) apart.
    explicit SingleInstanceGuard(const QString& name = QStringLiteral("KestrovaDesk"),
                                 QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    // True when this process now holds the guard (also when it held it
    // already). False when another instance runs (it has been asked to show
    // itself) or the guard could not be set up; LastError() then gives a
    // non-zero code for the process to end with.
    bool Acquire();
    // Lets the guard go; a later start becomes the first instance again.
    void Stop();
    bool IsHeld() const;
    int LastError() const;

signals:
    // Another instance was started. Emitted on the thread that called Acquire;
    // starts in a burst are folded into one, at most one a second.
    void unhide();

private:
    void RequestUnhide();

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Platform
