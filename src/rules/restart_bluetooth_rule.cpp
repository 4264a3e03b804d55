/*
 * Restarts the Bluetooth adapters one by one and then reconnects the devices that should be there.
 * fix() gathers the addresses first, asks m_power which adapters to restart for them, and stops
 * early when there is none or when none came through its restart. Otherwise it gives the devices
 * time to return by themselves, has m_bluetooth restore the addresses, and folds the adapters' and
 * the devices' results into one outcome.
 */
#include "restart_bluetooth_rule.h"

#include "bluetooth/bluetooth_interlock.h"
#include "bluetooth/bluetooth_power.h"
#include "bluetooth/bluetooth_system.h"
#include "core/clock.h"
#include "core/favorites.h"
#include "core/log.h"

#include <QStringList>

#include <chrono>

namespace calmport {
namespace {
using namespace std::chrono_literals;

constexpr auto offOnPause = 2s;
constexpr auto selfReconnectGrace = 3s; // devices that come back by themselves
const auto separator = QStringLiteral(", ");
const auto adapterSeparator = QStringLiteral("; ");

using Result = BluetoothPower::RestartResult;

// Meant for failures only: whatever is not StuckOn, Restarted included, gets the text about
// Bluetooth not turning back on.
QString failureText(Result result)
{
    return result == Result::StuckOn ? QStringLiteral("could not turn Bluetooth off")
                                     : QStringLiteral("Bluetooth did not turn back on - enable it in your Bluetooth settings");
}

// Nothing to switch: said as it is, not as a restart that failed.
const QString noServiceText = QStringLiteral("the Bluetooth service is not running - nothing was restarted");
const QString noAdapterText = QStringLiteral("no Bluetooth adapter found - nothing was restarted");

QString logText(Result result)
{
    switch (result) {
    case Result::Restarted:
        return QStringLiteral("switched off and on again");
    case Result::StuckOn:
        return QStringLiteral("did not switch off in time, left on");
    case Result::StuckOff:
        return QStringLiteral("switched off but did not come back on in time");
    }
    return {};
}
} // namespace

QCoro::Task<FixOutcome> RestartBluetoothRule::fix() const
{
    // Read before anything changes: a restart drops every connection.
    QSet<QString> targets = m_bluetooth.connectedAddresses() | m_favorites.addresses();
    targets |= m_interlock.devicesBefore();
    // May name adapters even when `targets` is empty; that case is answered after the restart,
    // further down.
    const QStringList controllers = m_power.controllersFor(targets);
    if (controllers.isEmpty()) {
        const QString why = m_power.serviceRuns() ? noAdapterText : noServiceText;
        qCInfo(lcBluetooth).noquote() << QStringLiteral("not restarting Bluetooth: %1").arg(why);
        co_return FixOutcome::failed(why);
    }

    // One adapter after the other; each says how it went.
    const Lifetime::Watch alive = watch();
    QStringList restarted;
    QStringList perAdapter;
    // Holds the latest adapter's result only, so after the loop it speaks for the whole restart
    // just when there is a single adapter.
    Result last = Result::Restarted;
    for (const QString &controller : controllers) {
        const QString name = BluetoothPower::nameOf(controller);
        qCInfo(lcBluetooth).noquote() << QStringLiteral("restarting Bluetooth adapter %1").arg(name);
        QCoro::Task<Result> restarting = m_power.restart(offOnPause, controller);
        last = co_await restarting;
        // The rule may be gone after any wait. The lists live in this coroutine, but m_power,
        // m_clock and m_bluetooth are reached through the rule, so this is checked before they are
        // used again.
        if (!alive)
            co_return gone();
        qCInfo(lcBluetooth).noquote() << QStringLiteral("adapter %1: %2").arg(name, logText(last));
        if (last == Result::Restarted)
            restarted.append(name);
        perAdapter.append(name + QStringLiteral(": ") + (last == Result::Restarted ? QStringLiteral("restarted") : failureText(last)));
    }
    const bool several = controllers.size() > 1;
    if (!several && last != Result::Restarted)
        co_return FixOutcome::failed(failureText(last));
    // Reached with no success only when there are several adapters, so the text names each of them
    // with its own failure.
    if (restarted.isEmpty())
        co_return FixOutcome::failed(perAdapter.join(adapterSeparator));
    // With several adapters each one's result leads, then what became of the devices.
    const bool allRestarted = restarted.size() == controllers.size();
    const QString lead = several ? perAdapter.join(adapterSeparator) + adapterSeparator : QString();
    // Success needs both the caller's `fixed` and every adapter restarted. With adapters A
    // restarted and B stuck off, a headset that reconnects still gives a failed outcome, reading
    // "A: restarted; B: Bluetooth did not turn back on...; reconnected" and the headset's name.
    const auto outcome = [&](bool fixed, const QString &single, const QString &multiple) {
        const QString text = several ? lead + multiple : single;
        return fixed && allRestarted ? FixOutcome::fixed(text) : FixOutcome::failed(text);
    };

    if (targets.isEmpty())
        co_return outcome(true, QStringLiteral("Bluetooth restarted (no devices were connected before and no favorites, nothing to reconnect)"),
                          QStringLiteral("no devices were connected before and no favorites, nothing to reconnect"));

    QCoro::Task<> grace = m_clock.sleep(selfReconnectGrace);
    co_await grace;
    if (!alive)
        co_return gone();
    QCoro::Task<QList<BluetoothSystem::Reconnect>> restoring = m_bluetooth.restore(targets);
    const QList<BluetoothSystem::Reconnect> results = co_await restoring;
    if (!alive)
        co_return gone();
    QStringList missing;
    QStringList back;
    for (const auto &result : results) {
        // Takes every name, failed ones too. The list is read only once `missing` has proved
        // empty, and by then it holds just devices that reconnected.
        back.append(result.name);
        if (!result.ok)
            missing.append(result.name);
    }
    // One missing device is enough for a failed outcome, and the text then names only the missing
    // ones.
    if (!missing.isEmpty()) {
        const QString devices = missing.join(separator) + QStringLiteral(" did not reconnect - is it on and in range?");
        co_return outcome(false, QStringLiteral("Bluetooth restarted, but ") + devices, devices);
    }
    if (!back.isEmpty())
        co_return outcome(true, QStringLiteral("Bluetooth restarted, reconnected ") + back.join(separator),
                          QStringLiteral("reconnected ") + back.join(separator));
    // Here restore() gave no results at all, neither a reconnection nor a failure.
    co_return outcome(true, QStringLiteral("Bluetooth restarted, all devices are back"), QStringLiteral("all devices are back"));
}

} // namespace calmport
