/*
 * Asks for a tray host, pauses once, asks again, and calls `open` only when both answers were no;
 * a tray that comes and goes during the pause is not noticed.
 */
#include "tray_grace.h"

#include "core/clock.h"
#include "core/log.h"

namespace calmport {

QCoro::Task<> openUnlessTrayAppears(Clock &clock, std::chrono::milliseconds grace, std::function<bool()> trayAvailable,
                                    std::function<void()> open, QPointer<QObject> guard)
{
    if (trayAvailable()) {
        qCInfo(lcUi) << "main window: not shown: the icon is in the tray";
        co_return;
    }
    qCInfo(lcUi) << "main window: waiting" << std::chrono::duration_cast<std::chrono::seconds>(grace).count()
                 << "s for a tray host before it shows";
    auto pause = clock.sleep(grace);
    co_await pause;
    // The callbacks may use objects that went away during the pause, so the guard is checked
    // before either is called again.
    if (!guard)
        co_return;
    if (trayAvailable())
        qCInfo(lcUi) << "main window: not shown: a tray host came within the wait and holds the icon";
    else
        open();
}

} // namespace calmport
