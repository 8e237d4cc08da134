#pragma once

#include "harborbase_export.h"

// A process-wide singleton that can be registered in the SingletonHook, which
// destroys it through Delete when the program ends.
class HARBORBASE_EXPORT ISupporterInstance
{
public:
    virtual ~ISupporterInstance();

    // Destroys the instance and clears its class's static instance pointer.
    virtual void Delete() = 0;
};
