#pragma once

// Asked between two pieces of a long parse whether it should stop.
class IThreadInterrupt
{
public:
    virtual ~IThreadInterrupt() = default;
    virtual bool IsInterrupted() = 0;
};
