/*
 * Looks for a tray twice, before and after a single sleep, and opens only if both looks find none.
 */
#include "tray_grace.h"

#include "core/clock.h"

namespace calmport {

QCoro::Task<> openUnlessTrayAppears(Clock &clock, std::chrono::milliseconds grace, std::function<bool()> trayAvailable,
                                    std::function<void()> open, QPointer<QObject> guard)
{
    if (trayAvailable())
        co_return;
    auto pause = clock.sleep(grace);
    co_await pause;
    // What open uses may have gone together with the guard during the sleep.
    if (guard && !trayAvailable())
        open();
}

} // namespace calmport
