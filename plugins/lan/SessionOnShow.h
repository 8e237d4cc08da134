#pragma once

#include "ProgressData.h"

#include <optional>

// Which of a unit's installation sessions its reports belong to, around a
// trigger. A unit keeps showing the finished session before a trigger until
// the session the trigger starts has work to do: that old "success" or
// "error" is not the outcome of the new request and must not be taken as it.
class SessionOnShow
{
public:
    // The unit (re)connected: what it shows now is not known yet.
    void Forget();
    // A report of the unit was read.
    void Saw(const ProgressData& data);
    // Whether a report was read since the unit connected.
    bool Knows() const { return iKnown; }
    // A trigger goes out: a finished session on show is from before it.
    void TriggerSent();
    // Whether data is still the session that had finished before the last
    // trigger. Another session, or the same one busy again, ends the wait.
    bool IsLeftOver(const ProgressData& data);

private:
    bool iKnown = false;
    quint64 iLastId = 0;
    bool iLastBusy = false;
    std::optional<quint64> iLeftOver;
};
