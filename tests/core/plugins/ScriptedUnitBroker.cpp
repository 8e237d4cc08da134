#include "ScriptedUnitBroker.h"

#include <QTimer>

ScriptedUnitBroker::ScriptedUnitBroker(const DeviceNav& device, QObject* parent)
    : UnitBroker(parent), iDevice(device.Clone())
{
}

ScriptedUnitBroker::~ScriptedUnitBroker() = default;

void ScriptedUnitBroker::SetDevice(const DeviceNav& device)
{
    const std::wstring name = iDevice->Name();
    iDevice.reset(device.Clone());
    if (iDevice->Name().empty())
        iDevice->SetName(name);
}

bool ScriptedUnitBroker::StartDevice(NetworkAccessManager*, bool, DownloadFileCache*, const IniFile&)
{
    iStarted = true;
    ++iStarts;
    QTimer::singleShot(0, this, [this] {
        if (iStarted && !iSilent)
            emit hello();
    });
    return true;
}

bool ScriptedUnitBroker::StopDevice(bool)
{
    iStarted = false;
    return false;
}

void ScriptedUnitBroker::SendTrigger(bool jobsWait)
{
    ++iTriggers;
    Q_UNUSED(jobsWait);
    QTimer::singleShot(0, this, [this] {
        if (!iSilent)
            emit trigger();
    });
}

void ScriptedUnitBroker::IdentifyDevice(const QString&, const IniFile&)
{
    QTimer::singleShot(0, this, [this] {
        iDevice->SetState(Broken);
        emit identified(false);
    });
}

void ScriptedUnitBroker::onDeviceStatusPing()
{
    if (!iSilent && !iStatusReply.isEmpty())
        emit status(iStatusReply);
}
