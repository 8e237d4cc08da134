#include "CardEjectThread.h"

#include "VolumeEjector.h"

CardEjectThread::CardEjectThread(const QString& volumePath, QObject* parent)
    : RegisteredThread(parent, QStringLiteral("CardEject")), iVolumePath(volumePath)
{
}

void CardEjectThread::run()
{
    const Platform::IVolumeEjector::Result result = Platform::CreateVolumeEjector()->Eject(iVolumePath);
    emit ejected(result.iOutcome != Platform::IVolumeEjector::Outcome::Failed, result.iMessage);
}
