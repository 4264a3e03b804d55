#pragma once

#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace calmport {

class Clock;

namespace detail {
// Connects `check` to the announcement, with `receiver` as its context.
using Subscribe = std::function<QMetaObject::Connection(QObject *receiver, std::function<void()> check)>;
QCoro::Task<bool> waitUntil(Subscribe subscribe, Clock &clock, std::chrono::milliseconds timeout, std::function<bool()> reached);
} // namespace detail

// Resolves true as soon as `reached` holds: at once, or after an emission of `signal`. Once
// `timeout` has passed on the clock it resolves with a last look at `reached`. Holds no thread;
// the caller resumes from its own event loop. `sender` must outlive the wait.
template <typename Sender, typename Signal>
QCoro::Task<bool> waitUntil(const Sender *sender, Signal signal, Clock &clock, std::chrono::milliseconds timeout, std::function<bool()> reached)
{
    return detail::waitUntil([sender, signal](QObject *receiver, std::function<void()> check) { return QObject::connect(sender, signal, receiver, std::move(check)); },
                             clock, timeout, std::move(reached));
}

} // namespace calmport
