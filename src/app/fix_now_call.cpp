/*
 * Carries one request over D-Bus to the running instance and its one-line answer back: the asking
 * side blocks in call, while Run returns without waiting and the answer follows when the coroutine
 * it started ends.
 */
#include "fix_now_call.h"

#include "core/detach.h"

#include <QDBusMessage>

#include <chrono>

namespace calmport::FixNowCall {
namespace {
using namespace std::chrono_literals;

// A Bluetooth restart with its reconnections is the longest a press can take.
constexpr std::chrono::milliseconds callTimeout = 3min;

// Takes everything by value: the coroutine's frame must hold the connection and the request after
// Run has returned.
QCoro::Task<> answer(QDBusConnection bus, QDBusMessage request, QCoro::Task<QString> running)
{
    const QString line = co_await running;
    bus.send(request.createReply(line));
}

} // namespace

Service::Service(std::function<QCoro::Task<QString>()> run, QObject *parent)
    : QObject(parent)
    , m_run(std::move(run))
{
}

QString Service::Run()
{
    // Keeps Qt from sending the empty string below as the reply.
    setDelayedReply(true);
    detach(answer(connection(), message(), m_run()));
    return {};
}

QString call(QDBusConnection bus, const QString &service, QString &error)
{
    const QDBusMessage request = QDBusMessage::createMethodCall(service, objectPath, interfaceName, QStringLiteral("Run"));
    const QDBusMessage reply = bus.call(request, QDBus::Block, int(callTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        return {};
    }
    return reply.arguments().constFirst().toString();
}

} // namespace calmport::FixNowCall
