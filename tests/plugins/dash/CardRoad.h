#pragma once

#include "ApplicationState.h"
#include "CardFixture.h"
#include "DeviceNav.h"
#include "DeviceNavFactory.h"
#include "DeviceStatusInlineServer.h"
#include "SingletonHook.h"
#include "SupporterManager.h"
#include "SystemConfig.h"

#include <QSignalSpy>

#include <memory>

// One card's road: the fixture, the support manager and what it reported.
class Road
{
public:
    explicit Road(const QString& folder) : card(folder)
    {
        SystemConfig::SetTestPath(folder + QStringLiteral("/user"));
        DeviceStatusInlineServer::GetInstance().Clear();
    }
    ~Road()
    {
        if (manager)
            manager->Stop();
    }

    // Once per test process: e2fsprogs on the path, the singletons behind the
    // hook, the card's manager plug-in from the build and short waits.
    static void SetUpProcess(SingletonHook& hook)
    {
        qputenv("PATH", qgetenv("PATH") + ":/usr/sbin:/sbin");
        HookedSingleton::InstallHook(&hook);
        DeviceNavFactory::GetInstance(&hook).SetPluginPathForTesting(DeviceNavFactory::kProductInDashV3,
                                                                     QStringLiteral(KESTROVA_DASH_PLUGIN));
        SupporterManager::SetDelayScaleForTesting(0.01);
    }

    bool Start(bool throughBackup, bool damagedPackage = false)
    {
        if (!card.MakeContent(damagedPackage) || !card.StartServices() ||
            !card.WriteSettings(throughBackup ? "UpdateThroughBackup=true\n" : "UpdateThroughBackup=false\n"))
            return false;
        manager = std::make_unique<SupporterManager>();
        states = std::make_unique<QSignalSpy>(manager.get(), &SupporterManager::applicationStateChanged);
        QObject::connect(manager.get(), &SupporterManager::updateUI, manager.get(),
                         [this](DeviceNav device, ApplicationState) {
                             if (deviceStates.isEmpty() || deviceStates.last() != device.State())
                                 deviceStates << device.State();
                         });
        manager->ReadPreferences(false);
        manager->Start();
        return true;
    }
    void Arrive() { manager->onDeviceArrival(*card.Record()); }
    void Leave()
    {
        std::unique_ptr<DeviceNav> gone = card.Record();
        gone->SetState(Disconnected);
        manager->onDeviceRemoval(*gone);
    }
    bool Reached(ApplicationState state) const
    {
        for (const auto& change : *states) {
            if (change.first().value<ApplicationState>() == state)
                return true;
        }
        return false;
    }
    int Last() const
    {
        return states->isEmpty() ? -1 : int(states->last().first().value<ApplicationState>());
    }

    CardFixture card;
    std::unique_ptr<SupporterManager> manager;
    std::unique_ptr<QSignalSpy> states;
    QList<DeviceState> deviceStates;
};
