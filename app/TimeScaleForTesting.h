#pragma once

// The one seam through which a test shortens every wait of the running
// program from outside the process: KESTROVA_TIME_SCALE_FOR_TESTING=0.05 makes
// the start delay, the support manager's waits, the download cache's stall
// watch and resume delay, the proxy's and relay's limits and the USB-Ethernet
// plug-in's retries 20 times shorter. Unset (or not a positive number) the
// program keeps its real delays.
namespace TimeScaleForTesting {

constexpr const char* kVariable = "KESTROVA_TIME_SCALE_FOR_TESTING";

// The factor the variable asks for; 1 without it.
double Requested();
// Hands the factor to every part of the program that waits.
void Apply();

} // namespace TimeScaleForTesting
