#include "program.h"
#include "shell.h"

#include "telemetry/crash_reports.h"

#include "updates/bundle.h"
#include "updates/install_disk.h"

#include <malloc.h>

namespace {

// A tray program is idle nearly all day: its few threads share one heap rather than each
// keeping an arena of its own, and freed memory at the heap's end goes back sooner.
void keepTheHeapSmall()
{
    constexpr int giveBack = 64 * 1024;
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_TRIM_THRESHOLD, giveBack);
    ::mallopt(M_TOP_PAD, giveBack);
}

// The About tab's facts: the bundle's own, or, for a copy that is no bundle (a distribution
// install), the version it was built as.
QVariantMap bundleInfo()
{
    const calmport::Bundle &bundle = calmport::Bundle::running();
    QVariantMap info;
    if (!bundle.identifier() && !bundle.shortVersion() && !bundle.buildVersion()) {
        info.insert(QStringLiteral("CFBundleShortVersionString"), QStringLiteral(CALMPORT_VERSION));
        return info;
    }
    if (const auto version = bundle.shortVersion())
        info.insert(QStringLiteral("CFBundleShortVersionString"), *version);
    if (const auto build = bundle.buildVersion())
        info.insert(QStringLiteral("CFBundleVersion"), *build);
    return info;
}

} // namespace

namespace calmport {

int runProgram(int argc, char *argv[])
{
    // Before any thread starts.
    keepTheHeapSmall();
    // Then at once, so that a crash anywhere later leaves a report.
    calmport::CrashReports::installHandler(calmport::CrashReports::defaultFolder(),
                                           calmport::Bundle::running().shortVersion().value_or(QStringLiteral(CALMPORT_VERSION)));
    calmport::ShellHooks hooks;
    // A copy that is not installed has no disk to eject, and so no thread to start for it.
    if (calmport::InstallDisk::isInstalled())
        hooks.ejectInstallDisk = [] { calmport::InstallDisk::ejectIfInstalled(); };
    hooks.bundleInfo = bundleInfo;
    hooks.sendsUsage = calmport::Bundle::running().isInstalled();
    return calmport::runShell(argc, argv, hooks);
}

} // namespace calmport
