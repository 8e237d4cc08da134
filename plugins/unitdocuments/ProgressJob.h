#pragma once

#include <QByteArray>
#include <QString>

// One job of a unit's progress report.
struct ProgressJob
{
    enum class Status
    {
        Pending,
        Started,
        Finished,
        Unknown
    };

    quint32 iId = 0;
    Status iStatus = Status::Unknown;
    quint32 iStatusCode = 0;
    QString iStatusText;
    QString iStartTime;
    QString iEndTime;
    int iProgress = 0;   // 0 to 10000
    int iEta = 0;        // seconds
    QByteArray iContext; // the job's "context" element as UTF-8 XML text
};
