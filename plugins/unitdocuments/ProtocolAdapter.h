#pragma once

#include "ProgressData.h"

#include <QByteArray>
#include <QString>

// Turns a unit's progress report (API level 2) into the two documents the
// rest of the program reads from every unit: the job progress
//   <jobprogress xmlns=".." deviceid=".." progress=".." state=".." eta=".."/>
// and the job status
//   <jobstatus xmlns=".." deviceid=".." rescue="false"><job id=".." status=".." .../>...</jobstatus>
class ProtocolAdapter
{
public:
    explicit ProtocolAdapter(const ProgressData& data);

    QByteArray ProgressDocument() const;
    QByteArray JobStatusDocument() const;

    // "waiting", "processing" or "error"; an idle unit with a result shows the result.
    static QString StateWord(ProgressData::State state, const QString& result);
    // "pending", "in-progress", "success" or "error".
    static QString JobStatusWord(const ProgressJob& job);
    // One job of the job status document.
    static QString JobFragment(const ProgressJob& job);

private:
    ProgressData iData;
};
