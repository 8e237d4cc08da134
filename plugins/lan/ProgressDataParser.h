#pragma once

#include "ProgressData.h"

#include <QByteArray>
#include <QList>

class QXmlStreamAttributes;

// Reads the unit's progress documents (API level 2):
//   <progress xmlns=".." deviceid=".." devicestatuschanged=".." triggerrequested=".."
//             sessionid=".." progress=".." result=".." eta=".." progressstate="idle|busy|rebooting">
//     <jobs><job id=".." jobstatus="pending|started|finished" jobstatuscode=".." jobstatustext=".."
//                starttime=".." endtime=".." progress=".." eta=".."><context>..</context></job></jobs>
//   </progress>
// and the progress update, the same with the root "progressupdate".
class ProgressDataParser
{
public:
    // A whole progress document; false (and data unchanged) on any fault.
    static bool Parse(const QByteArray& body, const QString& namespaceBase, ProgressData& data);
    // An update on top of data: the root's attributes that are present
    // replace those in data, and data's jobs become the update's jobs.
    static bool ParseUpdate(const QByteArray& body, ProgressData& data);
    // Puts each of update into jobs: in place of the job with its id, or at the end.
    static void MergeJobs(QList<ProgressJob>& jobs, const QList<ProgressJob>& update);

    static ProgressData::State StateFrom(const QString& text);
    static ProgressJob::Status JobStatusFrom(const QString& text);
    static void Log(const ProgressData& data);

private:
    static bool ReadJobAttributes(const QXmlStreamAttributes& attributes, ProgressJob& job);
};
