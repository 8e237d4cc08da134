#include "ApplicationMutex.h"

#include "Logger.h"
#include "Profile.h"
#include "SingleInstanceGuard.h"

#include <QCryptographicHash>

ApplicationMutex::ApplicationMutex(const QString& name, QObject* parent)
    : QObject(parent), iGuard(std::make_unique<Platform::SingleInstanceGuard>(name))
{
    connect(iGuard.get(), &Platform::SingleInstanceGuard::unhide, this, &ApplicationMutex::unhide);
}

ApplicationMutex::~ApplicationMutex()
{
    Stop();
}

QString ApplicationMutex::GuardName()
{
    const QString profile = Profile::Folder();
    if (profile.isEmpty())
        return QStringLiteral("KestrovaDesk");
    const QByteArray hash =
        QCryptographicHash::hash(profile.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    return QStringLiteral("KestrovaDesk-%1").arg(QString::fromLatin1(hash));
}

bool ApplicationMutex::Acquire()
{
    return iGuard->Acquire();
}

void ApplicationMutex::Stop()
{
    if (iGuard && iGuard->IsHeld()) {
        Logger::LogTrace("ApplicationMutex::Stop", QStringLiteral("Releasing the single-instance guard."));
        iGuard->Stop();
    }
}

int ApplicationMutex::LastError() const
{
    return iGuard->LastError();
}
