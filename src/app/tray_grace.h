#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

namespace calmport {

class Clock;

// How long a launch without a tray waits for one: a login session may start its panel
// after the programs it autostarts.
inline constexpr std::chrono::seconds trayGrace{8};

// Calls `open` once `grace` has passed without `trayAvailable()` becoming true, so the program
// never runs with neither an icon nor a window. Does nothing once `guard` is gone.
QCoro::Task<> openUnlessTrayAppears(Clock &clock, std::chrono::milliseconds grace, std::function<bool()> trayAvailable,
                                    std::function<void()> open, QPointer<QObject> guard);

} // namespace calmport
