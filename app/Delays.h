#pragma once

#include <algorithm>

// The program's waits (start-up, fading, alerts, the connect page) in one
// place, so that tests can shorten them all through one seam.
class Delays
{
public:
    // 1 in the program.
    static void SetScaleForTesting(double scale) { Scale() = scale; }
    static int Scaled(int milliseconds) { return std::max(1, static_cast<int>(milliseconds * Scale())); }

private:
    static double& Scale()
    {
        static double scale = 1.0;
        return scale;
    }
};
