#include "KestrovaDesk.h"

int main(int argc, char** argv)
{
    return KestrovaDeskMain(argc, argv);
}
