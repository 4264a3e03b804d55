/*
 * Passes the command line to runProgram and returns its exit status.
 */
#include "program.h"

int main(int argc, char *argv[])
{
    return calmport::runProgram(argc, argv);
}
