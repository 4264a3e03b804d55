#pragma once

#include <QVariantMap>

#include <functional>

namespace calmport {

// What the shell needs from the composition root beyond the engine.
struct ShellHooks
{
    // Ejects the installation disk when the program runs from its installed place and the
    // disk is still mounted. Blocks: the shell runs it on the thread pool at launch.
    std::function<void()> ejectInstallDisk;
    // The running bundle's information dictionary (short version, build number) for the
    // About tab.
    std::function<QVariantMap()> bundleInfo;
    // Whether this copy can send usage events (an installed bundle); the views say so.
    bool sendsUsage = false;
};

// The program: command line, one instance per session, the tray item, the main window at the
// first launch (or when no tray host appears soon after launch), then the event loop.
// Returns the exit code.
int runShell(int argc, char *argv[], const ShellHooks &hooks);

} // namespace calmport
