#include "shell.h"

int main(int argc, char *argv[])
{
    // The installation-disk check and the bundle reader come from the composition root once
    // their subsystems are wired there.
    return calmport::runShell(argc, argv, calmport::ShellHooks{});
}
