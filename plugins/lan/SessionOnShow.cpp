#include "SessionOnShow.h"

void SessionOnShow::Forget()
{
    iKnown = false;
    iLeftOver.reset();
}

void SessionOnShow::Saw(const ProgressData& data)
{
    iKnown = true;
    iLastId = data.iSessionId;
    iLastBusy = data.iState == ProgressData::State::Busy;
}

void SessionOnShow::TriggerSent()
{
    // A busy session takes the trigger on: its end is the outcome.
    if (iKnown && !iLastBusy)
        iLeftOver = iLastId;
    else
        iLeftOver.reset();
}

bool SessionOnShow::IsLeftOver(const ProgressData& data)
{
    if (!iLeftOver)
        return false;
    if (data.iSessionId == *iLeftOver && data.iState != ProgressData::State::Busy)
        return true;
    iLeftOver.reset();
    return false;
}
