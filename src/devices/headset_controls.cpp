/*
 * Carries out what a user asks of a headset from its menu, and puts a headset back in its chosen
 * call mode when its card appears. Each request checks the current server or BlueZ state, stores
 * the choice through `Headsets`, refreshes the rows through the hooks, then asks the sound server
 * or BlueZ to act. "Keep in high quality" ends in the same profile switch as a direct pick.
 * Requests are coroutines: those that touch members after waiting first check that this object
 * still exists.
 */
#include "headset_controls.h"

#include "device_manager.h"

#include "core/detach.h"
#include "core/history_log.h"

#include "core/log.h"
#include "core/wait_until.h"

#include "audio/audio_system.h"
#include "bluetooth/bluetooth_interlock.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/busy_device.h"
#include "bluetooth/headsets.h"
#include "engine/engine.h"

#include <algorithm>

namespace calmport {

// `m_deps` is a reference, not a copy, so the caller's struct must outlive this object.
HeadsetControls::HeadsetControls(const DeviceManagerDeps &deps, Hooks hooks) : m_deps(deps), m_hooks(std::move(hooks))
{
}

QCoro::Task<> HeadsetControls::chooseHeadsetProfile(QString card, QString profile)
{
    // Taken before the first wait: afterwards the object may be destroyed, and reading `m_deps` or
    // `m_hooks` without this check would use freed memory.
    const Lifetime::Watch alive = m_lifetime.watch();
    const auto found = m_deps.audio.server().card(card);
    if (!found || !found->profile(profile)) {
        qCWarning(lcSound).noquote() << "profile" << profile << "not offered by" << card << "- nothing switched";
        co_return;
    }
    // No switch is needed, but the pick still counts: a profile the server chose by itself becomes
    // the owner's choice.
    if (found->activeProfile == profile) {
        noteProfileChoice(card, profile);
        co_return;
    }
    // The old mode and profile must be read before noteProfileChoice() replaces them; they are
    // what a refused switch restores.
    const HeadsetId headset = HeadsetId::of(*found);
    const HeadsetMode modeBefore = m_deps.headsets.mode(headset);
    const QString profileBefore = m_deps.headsets.chosenProfile(headset);
    // Told first: the server announces the new profile before it answers, and an evaluation
    // may run in between.
    noteProfileChoice(card, profile);
    QCoro::Task<bool> switching = m_deps.audio.setCardProfile(*found, profile, QStringLiteral("the user's choice"));
    const bool ok = co_await switching;
    if (!alive)
        co_return;
    if (!ok) {
        qCInfo(lcSound).noquote() << card << "stays in" << found->activeProfile;
        // The profile the card stays in was not picked: the stored mode stays as it was.
        m_deps.headsets.chooseMode(headset, modeBefore, profileBefore);
        m_deps.headsets.notePick(card, found->activeProfile);
        m_hooks.updateList();
    }
}

void HeadsetControls::noteProfileChoice(const QString &card, const QString &profile)
{
    m_deps.headsets.noteProfileChoice(card, profile);
    m_hooks.updateList();
}

void HeadsetControls::bringBackCallModes()
{
    // Built afresh on each call, so a card that left or went Off is missing from it and is judged
    // as new when it returns.
    QSet<QString> present;
    const auto cards = m_deps.audio.server().cards();
    for (const Card &card : cards) {
        // Off while the session manager still picks its profile: judged once it has one.
        if (!HeadsetId::of(card).isValid() || card.activeKind() == ProfileKind::Off)
            continue;
        // Entered before the checks below, so a card is judged once per appearance; a later move
        // out of the call profile is not undone here.
        present.insert(card.name);
        if (m_cardsSeen.contains(card.name) || card.activeKind() == ProfileKind::HeadsetHandsFree
            || m_deps.headsets.mode(HeadsetId::of(card)) != HeadsetMode::CallMode)
            continue;
        // The server may not keep it, or kept a profile someone set elsewhere before. The one
        // picked, else the server's first call profile.
        const auto usable = [](const CardProfile &profile) { return profile.available && profile.kind == ProfileKind::HeadsetHandsFree; };
        std::optional<CardProfile> call = card.profile(m_deps.headsets.chosenProfile(HeadsetId::of(card)));
        if (!call || !usable(*call)) {
            // Unusable profiles rank as -1, below any usable one: a usable priority of 1 beats an
            // unavailable 40. If none is usable the maximum is still some profile, hence the
            // second check; an empty list gives end().
            const auto best = std::ranges::max_element(card.profiles, {}, [&](const CardProfile &p) { return usable(p) ? qint64(p.priority) : -1; });
            call = best != card.profiles.end() && usable(*best) ? std::optional(*best) : std::nullopt;
        }
        if (!call) {
            qCInfo(lcSound).noquote() << card.name << "offers no call profile now: the call mode its owner chose waits";
            continue;
        }
        qCInfo(lcSound).noquote() << QStringLiteral("%1 came in %2: back to %3, the call mode its owner chose").arg(card.name, card.activeProfile, call->name);
        // Not waited for, so the loop goes on to the next card while the switch runs.
        detach(setProfile(m_deps.audio, card, call->name));
    }
    m_cardsSeen = std::move(present);
}

// Static, with the card and the profile name taken by value: the detached task keeps its own
// copies and needs nothing from this object, only the audio system.
QCoro::Task<> HeadsetControls::setProfile(AudioSystem &audio, Card card, QString profile)
{
    QCoro::Task<bool> switching = audio.setCardProfile(card, profile, QStringLiteral("the call mode its owner chose"));
    co_await switching;
}

QCoro::Task<> HeadsetControls::keepInHighQuality(DeviceRow row, bool keep)
{
    const HeadsetId headset = HeadsetId::fromAddress(row.address);
    // Only the stored choice is cleared; the card stays in the profile it has now.
    if (!keep) {
        qCInfo(lcSound).noquote() << row.name << "no longer kept in high quality (the user's choice)";
        m_deps.headsets.chooseMode(headset, HeadsetMode::Default);
        m_hooks.updateList();
        co_return;
    }
    qCInfo(lcSound).noquote() << row.name << "kept in high quality (the user's choice): calls use the built-in microphone";
    // A high-quality profile picked before stays the one kept.
    const QString picked = m_deps.headsets.chosenProfile(headset);
    // A picked call profile contradicts this mode, so an empty name is stored in its place.
    m_deps.headsets.chooseMode(headset, HeadsetMode::KeepHighQuality, isHighQuality(profileKind(picked)) ? picked : QString());
    m_hooks.updateList();
    // Its microphone goes first, then its call profile, unless something still records from it.
    m_hooks.enforceMicBlock();
    // The high-quality profile picked before, where the card offers it; else its first one.
    auto high = std::ranges::find_if(row.profiles, [&](const HeadsetProfile &profile) { return !picked.isEmpty() && profile.name == picked && isHighQuality(profileKind(picked)); });
    if (high == row.profiles.end())
        high = std::ranges::find_if(row.profiles, [](const HeadsetProfile &profile) { return isHighQuality(profileKind(profile.name)); });
    // Only a card in its call profile now needs switching; in any other profile the stored mode is
    // enough.
    const auto card = m_deps.audio.server().card(row.card);
    if (!card || card->activeKind() != ProfileKind::HeadsetHandsFree || high == row.profiles.end())
        co_return;
    if (const auto sink = m_deps.headsets.sink(headset); sink && m_deps.headsets.hasCall(*sink)) {
        qCInfo(lcSound).noquote() << row.name << "keeps its call profile while something records from it";
        co_return;
    }
    // The new mode is already stored, so if the switch is refused, chooseHeadsetProfile() goes
    // back to that mode and not to the one before this request.
    QCoro::Task<> choosing = chooseHeadsetProfile(row.card, high->name);
    co_await choosing;
}

QCoro::Task<> HeadsetControls::playOn(DeviceRow row)
{
    // The row is a snapshot from when the menu was shown, so its sink is looked up again and may
    // be gone.
    const auto sink = m_deps.audio.device(DeviceKind::Sink, row.sink);
    if (row.sink.isEmpty() || !sink) {
        qCWarning(lcSound).noquote() << row.name << "has no sound output to play on";
        co_return;
    }
    // Both servers move the streams that follow the default themselves (PulseAudio since 14,
    // WirePlumber's policy); a stream that chose its output stays there.
    QCoro::Task<bool> choosing = m_deps.audio.setDefaultSink(*sink, QStringLiteral("for %1, the user's choice").arg(row.name));
    co_await choosing;
}

QCoro::Task<> HeadsetControls::reconnectDevice(DeviceRow row)
{
    const Lifetime::Watch alive = m_lifetime.watch();
    qCInfo(lcBluetooth).noquote() << "reconnect" << row.name << "(the user's request)";
    // Held in a local until the coroutine ends, so the wait for the sound device is also within
    // this turn.
    QCoro::Task<BluetoothInterlock::Turn> waiting = m_deps.engine.interlock().take(QStringLiteral("reconnect ") + row.name, row.address);
    const BluetoothInterlock::Turn turn = co_await waiting;
    if (!alive)
        co_return;
    // Looked up only once the turn has come, since the pairing may have been removed during the
    // wait.
    const auto device = m_deps.bluetooth.pairedDevice(row.address);
    if (!device) {
        m_deps.history.record(FixOutcome::failed(withBluezReason(QStringLiteral("could not reconnect ") + row.name, BluezError::UnknownObject)));
        qCWarning(lcBluetooth).noquote() << row.name << "is not paired any more: nothing to reconnect";
        co_return;
    }
    m_deps.busyDevice.set(row.address);
    // The other devices connected at the start. With A and B connected and A reconnecting, this
    // holds only B; if B is missing at the end, the outcome is adjusted for it. A itself is judged
    // by `ok`.
    QSet<QString> before = m_deps.bluetooth.connectedAddresses();
    before.remove(row.address);
    QCoro::Task<BluezError> reconnecting = m_deps.bluetooth.reconnect(*device);
    const BluezError error = co_await reconnecting;
    if (!alive)
        co_return;
    bool ok = error == BluezError::None;
    qCInfo(lcBluetooth).noquote() << row.name << (ok ? "connected again" : "did not connect again");
    if (ok && BluetoothSystem::offersAudio(*device)) {
        // The condition captures these two instead of `this`, so it can still be evaluated if the
        // controls are destroyed during the wait.
        const Headsets *headsets = &m_deps.headsets;
        const HeadsetId headset = HeadsetId::fromAddress(row.address);
        QCoro::Task<bool> coming = waitUntil(&m_deps.audio.server(), &SoundServer::changed, m_deps.bluetooth.clock(), soundDeviceWait,
                                             [headsets, headset] { return headsets->sink(headset).has_value(); });
        ok = co_await coming;
        if (!alive)
            co_return;
        // `ok` is now false while `error` is still None: a headset without its sink counts as a
        // failed reconnect.
        if (!ok)
            qCWarning(lcSound).noquote() << row.name << "connected again without a sound device";
    }
    m_deps.usage.send(QStringLiteral("connect"), QStringLiteral("reconnect"), ok);
    const FixOutcome outcome = ok ? FixOutcome::fixed(row.name + QStringLiteral(" reconnected"))
                                  : FixOutcome::failed(withBluezReason(QStringLiteral("could not reconnect ") + row.name, error));
    qCInfo(lcBluetooth).noquote() << m_deps.history.record(outcome.unlessLost(m_deps.bluetooth.namesNotConnected(before)));
    m_deps.busyDevice.set(std::nullopt);
    m_hooks.refreshList();
}

} // namespace calmport
