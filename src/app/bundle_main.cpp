#include "program.h"

// The portable bundle's program, loaded by its launcher (launcher.cpp) once the system's
// libraries are known to be there.
extern "C" __attribute__((visibility("default"))) int calmport_main(int argc, char *argv[])
{
    return calmport::runProgram(argc, argv);
}
