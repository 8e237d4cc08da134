#pragma once

// What the system tells the program about itself: show yourself, the computer
// goes to sleep, the computer woke up.
class IApplicationNotifier
{
public:
    virtual ~IApplicationNotifier() = default;
    virtual void ShowSignal() = 0;
    virtual void SleepSignal() = 0;
    virtual void WakeSignal() = 0;
};
