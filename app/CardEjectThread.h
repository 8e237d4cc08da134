#pragma once

#include "RegisteredThread.h"

#include <QString>

// Ejects an in-dash unit's memory card safely once the user asked for it:
// the volume is flushed, then unmounted and its drive powered off where the
// desktop's disk service can. Off the main thread, as the service's calls
// may take a while.
class CardEjectThread : public RegisteredThread
{
    Q_OBJECT

public:
    CardEjectThread(const QString& volumePath, QObject* parent);

signals:
    // removable: the card may be pulled out now; message: for the user.
    void ejected(bool removable, QString message);

protected:
    void run() override;

private:
    QString iVolumePath;
};
