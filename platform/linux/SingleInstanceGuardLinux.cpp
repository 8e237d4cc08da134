#include "SingleInstanceGuard.h"

namespace Platform {

class SingleInstanceGuard::Private
{
public:
    QString iName;
    bool iHeld = false;
    int iLastError = 0;
};

SingleInstanceGuard::SingleInstanceGuard(const QString& name, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->iName = name;
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    Stop();
}

bool SingleInstanceGuard::Acquire()
{
    d->iHeld = true;
    return true;
}

void SingleInstanceGuard::Stop()
{
    d->iHeld = false;
}

bool SingleInstanceGuard::IsHeld() const
{
    return d->iHeld;
}

int SingleInstanceGuard::LastError() const
{
    return d->iLastError;
}

} // namespace Platform
