#pragma once

#include <QDBusConnection>
#include <QDBusMessage>

#include <QCoroTask>

#include <chrono>

namespace calmport {

// Sends a D-Bus call and resumes with its answer (a reply or an error message) from the event
// loop, also when the answer is there at once (no bus): the caller's own call has returned by
// then. An object awaiting it may be gone when it resumes: hold a QPointer and check it.
QCoro::Task<QDBusMessage> callAwaited(QDBusConnection bus, QDBusMessage message, std::chrono::milliseconds timeout);

} // namespace calmport
