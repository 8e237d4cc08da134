#pragma once

// What every command of the package answers before it does anything else,
// display, profile and other instances untouched: "--help" (or "-h") prints
// the command's usage, "--version" its name and version ("NAME 3.0.0"), both
// on standard output. Call it first thing in main():
//
//   if (StandardOptions::Answer(argc, argv, "kestrova-fetch", kHelp))
//       return 0;
//
// Plain C++ without Qt, so that a command may answer before its Qt
// application exists (the GUI program aborts without a display once it does).
class StandardOptions
{
public:
    // True when an argument before any "--" asked for help or the version and
    // the answer was written; the first of them counts. help: the usage text,
    // printed as it is (it should end in a line feed).
    static bool Answer(int argc, char** argv, const char* name, const char* help);
    // The package's version.
    static const char* Version();
};
