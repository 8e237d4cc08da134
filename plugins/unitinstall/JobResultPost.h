#pragma once

#include "UnitJob.h"

#include <QObject>
#include <QString>

class NetworkAccessManager;

// Tells the maker's job service how a job of a unit ended, as the unit itself
// would: POST <devicestatus>/<MUID>/jobresult?api=1.0 with
//   <jobresult xmlns=".." deviceid="MUID" id=".." url=".." status="success|error"
//              statuscode="N">text</jobresult>
// One request per result; the answer is only logged (a lost result costs the
// maker a status line, never the unit its content).
class JobResultPost : public QObject
{
    Q_OBJECT

public:
    explicit JobResultPost(QObject* parent = nullptr);

    // base is [App] devicestatus ("%LOCALE%" already replaced); nothing is
    // sent without a base or an access manager.
    bool Send(const NetworkAccessManager* access, const QString& base, const QString& muid,
              const UnitJob& job, const QString& locale = QString());

    static QUrl Url(const QString& base, const QString& muid);
    static QByteArray Document(const QString& muid, const UnitJob& job);

    static constexpr int kTimeoutMs = 30000;

signals:
    void sent(bool accepted);
};
