#pragma once

#include <QObject>

#include <memory>

namespace Platform {
class SingleInstanceGuard;
}

// Keeps a second copy of the program from running for the same user (and the
// same profile): the second start tells the first to show itself and ends.
class ApplicationMutex : public QObject
{
    Q_OBJECT

public:
    // name tells guards apart; the program uses GuardName().
    explicit ApplicationMutex(const QString& name, QObject* parent = nullptr);
    ~ApplicationMutex() override;

    // The guard's name: one per user, and one per profile folder when
    // KESTROVA_PROFILE names one.
    static QString GuardName();

    bool Acquire();
    void Stop();
    // Non-zero after a failed Acquire; the second copy exits with it.
    int LastError() const;

signals:
    void unhide();

private:
    std::unique_ptr<Platform::SingleInstanceGuard> iGuard;
};
