#pragma once

#include "ProgressJob.h"

#include <QList>
#include <QString>

// A unit's report of its installation session (API level 2).
struct ProgressData
{
    enum class State
    {
        Idle,
        Busy,
        Rebooting,
        Unknown
    };

    QString iDeviceId;
    QString iDeviceStatusChanged;
    QString iTriggerRequested;
    quint64 iSessionId = 0;
    int iProgress = 0; // 0 to 10000
    QString iResult;
    int iEta = 0; // seconds
    State iState = State::Unknown;
    QList<ProgressJob> iJobs;
};
