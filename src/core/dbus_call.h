#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QObject>

#include <utility>

namespace calmport {

// Sends a D-Bus call without waiting and hands its answer (a reply or an error message) to
// `done` on `context`'s thread; nothing happens when `context` is gone by then.
template<typename Done>
void callAsync(const QDBusConnection &bus, const QDBusMessage &message, int timeoutMs, QObject *context, Done done)
{
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, timeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [done = std::move(done)](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        done(finished->reply());
    });
}

} // namespace calmport
