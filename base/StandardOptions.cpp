#include "StandardOptions.h"

#include <cstdio>
#include <cstring>

bool StandardOptions::Answer(int argc, char** argv, const char* name, const char* help)
{
    for (int i = 1; i < argc && argv[i]; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--") == 0)
            return false;
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            std::fputs(help, stdout);
            std::fflush(stdout);
            return true;
        }
        if (std::strcmp(argument, "--version") == 0) {
            std::printf("%s %s\n", name, Version());
            std::fflush(stdout);
            return true;
        }
    }
    return false;
}

const char* StandardOptions::Version()
{
    return KESTROVA_VERSION;
}
