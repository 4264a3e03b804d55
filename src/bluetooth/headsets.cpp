/*
 * Joins the sound server's cards and devices, the paired Bluetooth devices and the stored modes
 * into one view of each headset, and remembers what happened to it while connected. Every change
 * of the sound server rebuilds the records, noticing calls that end, call profiles that return and
 * a microphone that becomes the default again. Fixes report their outcome here, leaving times and
 * profile snapshots that later updates and queries compare with the clock and the card. Records
 * are keyed by HeadsetId, so different spellings of an address meet in one record.
 */
#include "headsets.h"

#include "bluetooth_system.h"

#include "audio/audio_system.h"
#include "audio/classification.h"
#include "core/clock.h"
#include "core/log.h"

#include <algorithm>

namespace calmport {
namespace {

// The headset behind a card, as the audio system describes its devices.
AudioDevice headsetOf(const Card &card)
{
    // Kind and name stay unset, so the result serves comparisons by HeadsetId; card() would find
    // nothing for it.
    AudioDevice headset;
    headset.transport = AudioDevice::Transport::Bluetooth;
    headset.card = card.name;
    headset.bluetoothAddress = card.bluetoothAddress;
    return headset;
}

// The limit itself is outside: with a window of 5000 ms, 4999 ms counts and 5000 ms does not. A
// time that was never set is not within any window.
bool within(const QDateTime &since, const QDateTime &now, std::chrono::milliseconds window)
{
    return since.isValid() && since.msecsTo(now) < window.count();
}

} // namespace

Headsets::Headsets(AudioSystem &audio, BluetoothSystem &bluetooth, Clock &clock, Settings &settings)
    : m_audio(audio), m_bluetooth(bluetooth), m_clock(clock), m_modes(settings)
{
    connect(&audio.server(), &SoundServer::changed, this, &Headsets::update);
    // Cards already there get their records now instead of at the server's next change.
    update();
}

Headsets::~Headsets() = default;

bool Headsets::same(const AudioDevice &device, const AudioDevice &headset)
{
    // Two devices that are not Bluetooth both have an empty id and would compare equal, so the id
    // must be valid first.
    const HeadsetId id = HeadsetId::of(headset);
    return id.isValid() && HeadsetId::of(device) == id;
}

// Tries the address first, the device's own or one inside its name. Comparing the paired name with
// the description is the last resort, as two headsets can share a name; it also runs when an
// address was found but no paired device has it.
std::optional<PairedDevice> Headsets::pairedDevice(const AudioDevice &audio) const
{
    const auto devices = m_bluetooth.pairedDevices();
    HeadsetId id = HeadsetId::fromAddress(audio.bluetoothAddress);
    if (!id.isValid())
        id = HeadsetId::fromAddress(Classification::addressInName(audio.name).value_or(QString()));
    if (id.isValid()) {
        for (const auto &device : devices) {
            if (HeadsetId::fromAddress(device.address) == id)
                return device;
        }
    }
    for (const auto &device : devices) {
        if (!device.name.isEmpty() && device.name == audio.description)
            return device;
    }
    return std::nullopt;
}

std::optional<Card> Headsets::card(const AudioDevice &device) const
{
    // A device the server no longer lists gets no card, even if its card name or address would
    // still match one.
    if (!device.kind || !m_audio.server().device(*device.kind, device.name))
        return std::nullopt;
    if (auto owner = m_audio.server().card(device.card))
        return owner;
    // WirePlumber's loopback source of a headset belongs to no card: its address tells.
    return card(HeadsetId::fromAddress(device.bluetoothAddress));
}

std::optional<Card> Headsets::card(const HeadsetId &headset) const
{
    // Cards are identified by address alone, so an id made from a card or device name cannot match
    // any.
    if (headset.address().isEmpty())
        return std::nullopt;
    const auto cards = m_audio.server().cards();
    for (const Card &candidate : cards) {
        if (HeadsetId::of(candidate) == headset)
            return candidate;
    }
    return std::nullopt;
}

std::optional<AudioDevice> Headsets::sink(const HeadsetId &headset) const
{
    if (!headset.isValid())
        return std::nullopt;
    for (const AudioDevice &device : m_audio.allDevices()) {
        if (device.isSink() && HeadsetId::of(device) == headset)
            return device;
    }
    return std::nullopt;
}

HeadsetAudio Headsets::audio(const HeadsetId &headset) const
{
    const auto found = card(headset);
    return found ? headsetAudio(m_audio.server(), *found) : HeadsetAudio{};
}

bool Headsets::hasCall(const AudioDevice &headset) const
{
    const auto streams = m_audio.server().recordingStreams();
    // Streams flagged as measuring are no call. The source is compared by id, so recording from a
    // loopback source that has no card counts too, as long as its address matches.
    return std::ranges::any_of(streams, [&](const RecordingStream &stream) {
        const auto source = stream.measures ? std::nullopt : m_audio.device(DeviceKind::Source, stream.source);
        return source && same(*source, headset);
    });
}

bool Headsets::offersA2dp(const AudioDevice &headset) const
{
    const auto found = pairedDevice(headset);
    return found && BluetoothSystem::offersA2dp(*found);
}

// Either side is enough: a card listing no A2DP profile still counts when the paired device offers
// it. Whether a listed profile is available now is not asked.
bool Headsets::hasA2dp(const AudioDevice &headset, const Card &card) const
{
    const bool onCard = std::ranges::any_of(card.profiles, [](const CardProfile &profile) { return profile.kind == ProfileKind::A2dp; });
    return onCard || offersA2dp(headset);
}

void Headsets::chooseMode(const HeadsetId &headset, HeadsetMode mode, const QString &profile)
{
    // A headset known only by card or device name has an empty address here, and choose then
    // stores nothing.
    m_modes.choose(headset.address(), mode, profile);
}

void Headsets::noteProfileChoice(const QString &card, const QString &profile)
{
    const auto found = m_audio.server().card(card);
    const ProfileKind kind = profileKind(profile);
    if (found) {
        const HeadsetId headset = HeadsetId::of(*found);
        // A call profile gives CallMode. A high-quality one gives HighQuality, but leaves
        // KeepHighQuality in place, so changing between such profiles does not give the microphone
        // back. Any other kind stays Default, which forgets the stored mode.
        HeadsetMode mode = HeadsetMode::Default;
        if (kind == ProfileKind::HeadsetHandsFree)
            mode = HeadsetMode::CallMode;
        else if (isHighQuality(kind))
            mode = this->mode(headset) == HeadsetMode::KeepHighQuality ? HeadsetMode::KeepHighQuality : HeadsetMode::HighQuality;
        chooseMode(headset, mode, profile);
    }
    // The mode above is stored in the settings; this marks the pick only in the record of the
    // present connection.
    notePick(card, profile);
}

// Kinds other than these two leave the record as it is.
void Headsets::notePick(const QString &card, const QString &profile)
{
    const ProfileKind kind = profileKind(profile);
    if (kind == ProfileKind::HeadsetHandsFree)
        noteUserChoice(card);
    else if (kind == ProfileKind::A2dp)
        noteA2dpChoice(card);
}

void Headsets::noteUserChoice(const QString &card)
{
    const auto found = m_audio.server().card(card);
    const HeadsetId id = found ? HeadsetId::of(*found) : HeadsetId();
    if (!id.isValid())
        return;
    // Creates the record if no update has seen this headset yet.
    Headset &headset = m_headsets[id];
    headset.callModeChosen = true;
    headset.inHandsFree = found->activeKind() == ProfileKind::HeadsetHandsFree;
    qCInfo(lcRules).noquote() << card << "call profile picked by the user: it stays while connected";
}

void Headsets::noteA2dpChoice(const QString &card)
{
    // Looks up without creating: a headset with no record has no earlier choice to take back.
    const auto found = m_audio.server().card(card);
    const auto headset = found ? m_headsets.find(HeadsetId::of(*found)) : m_headsets.end();
    if (headset == m_headsets.end() || !headset->callModeChosen)
        return;
    headset->callModeChosen = false;
    qCInfo(lcRules).noquote() << card << "high quality picked by the user: the call profile is no longer their choice";
}

bool Headsets::handsFreeChosen(const AudioDevice &headset) const
{
    return m_headsets.value(HeadsetId::of(headset)).callModeChosen;
}

// The stored mode alone is not enough: the card must also be in its call profile now, so a headset
// that chose call mode but currently plays in high quality is not left alone.
bool Headsets::inChosenCallMode(const AudioDevice &headset, const QString &rule)
{
    // WirePlumber's loopback microphone belongs to no card: the headset's card is found by address.
    const HeadsetId id = HeadsetId::of(headset);
    const auto found = card(id);
    const QString told = QStringLiteral("%1 leaves %2 alone: its owner chose the call mode it is in").arg(rule, id.key());
    if (!found || found->activeKind() != ProfileKind::HeadsetHandsFree || mode(id) != HeadsetMode::CallMode) {
        m_toldChosen.hush(told);
        return false;
    }
    if (m_toldChosen.isNews(told))
        qCInfo(lcRules).noquote() << rule << "leaves" << headset.description << "alone: its owner chose the call mode it is in";
    return true;
}

bool Headsets::microphoneChosen(const AudioDevice &headset) const
{
    return m_headsets.value(HeadsetId::of(headset)).microphoneChosen;
}

bool Headsets::callEndedWithin(const AudioDevice &headset, std::chrono::milliseconds window) const
{
    return within(m_headsets.value(HeadsetId::of(headset)).callEnded, m_clock.now(), window);
}

// Keeps the card's profile list as it stood, not a mere flag, so the failure counts only while
// that list is unchanged. Without a card there is nothing to compare later, and nothing is noted.
void Headsets::fixFailed(const AudioDevice &headset)
{
    const HeadsetId id = HeadsetId::of(headset);
    if (const auto profiles = profilesOf(id))
        m_headsets[id].failedOn = profiles;
}

void Headsets::fixSucceeded(const AudioDevice &headset)
{
    const auto found = m_headsets.find(HeadsetId::of(headset));
    if (found == m_headsets.end())
        return;
    found->failedOn.reset();
    fixLeftHandsFree(headset);
}

bool Headsets::hasFailed(const AudioDevice &headset) const
{
    const HeadsetId id = HeadsetId::of(headset);
    const auto found = m_headsets.constFind(id);
    // The check that failedOn holds something is needed: with no failure noted and no card found,
    // two empty optionals would compare equal and read as a failure.
    return found != m_headsets.cend() && found->failedOn && found->failedOn == profilesOf(id);
}

void Headsets::fixLeftHandsFree(const AudioDevice &headset)
{
    const auto found = m_headsets.find(HeadsetId::of(headset));
    if (found == m_headsets.end())
        return;
    // Asked for by a fix: whatever was chosen before, a return from now on is a new choice.
    found->callModeChosen = false;
    // followProfile reacts only to a change from false to true, so this must be cleared even if no
    // update has run since the fix.
    found->inHandsFree = false;
    found->leftHandsFree = m_clock.now();
}

// Starts the period in which followDefaultSource reads this microphone's return as the user's
// choice, and drops any earlier choice.
void Headsets::microphoneSwitchedAway(const AudioDevice &microphone)
{
    const HeadsetId id = HeadsetId::of(microphone);
    if (!id.isValid())
        return;
    Headset &headset = m_headsets[id];
    headset.microphoneLeft = m_clock.now();
    headset.microphoneChosen = false;
}

void Headsets::update()
{
    // Built apart and swapped in at the end: records not carried over are forgotten, and hasCall
    // and profilesOf work from the server meanwhile, not from this half-filled map.
    QHash<HeadsetId, Headset> present;
    const auto cards = m_audio.server().cards();
    for (const Card &card : cards) {
        const HeadsetId id = HeadsetId::of(card);
        if (!id.isValid())
            continue;
        Headset headset = m_headsets.value(id);
        const bool inCall = hasCall(headsetOf(card));
        if (headset.inCall && !inCall) {
            headset.callEnded = m_clock.now();
            qCInfo(lcRules).noquote() << card.name << "- the call ended: the server may bring high quality back itself";
        } else if (!headset.inCall && inCall) {
            qCInfo(lcRules).noquote() << card.name << "- something records from the headset: a call, left alone while it lasts";
        }
        headset.inCall = inCall;
        // Needs the new inCall but the old inHandsFree, so it runs after the line above and sets
        // inHandsFree itself.
        followProfile(card, headset);
        // Cleared for good once the list differs. Otherwise a profile going from unavailable to
        // available and back would revive the old failure.
        if (headset.failedOn && headset.failedOn != profilesOf(id))
            headset.failedOn.reset();
        present.insert(id, headset);
    }
    // A headset whose card went away was disconnected: what failed before may work now. Only the
    // microphone choice stays, while some device of the headset is there.
    for (auto it = m_headsets.cbegin(); it != m_headsets.cend(); ++it) {
        if (present.contains(it.key()))
            continue;
        if (!isConnected(it.key())) {
            if (it->microphoneChosen)
                qCInfo(lcRules).noquote() << "microphone of" << it.key().key() << "no longer the user's choice: the headset went away";
            continue;
        }
        Headset kept;
        // The time is kept along with the choice, so the microphone can still be picked back
        // within the window while the card is gone.
        kept.microphoneLeft = it->microphoneLeft;
        kept.microphoneChosen = it->microphoneChosen;
        present.insert(it.key(), kept);
    }
    m_headsets = std::move(present);
    // Works on the stored records, so it must follow the swap.
    followDefaultSource();
}

// Tells a user's return to the call profile from one caused by a call. If a fix left it at
// 10:00:00 and it is back at 10:01:30, after is 90000 ms; below choiceWindow and with nothing
// recording, that is a choice.
void Headsets::followProfile(const Card &card, Headset &headset)
{
    const bool inHandsFree = card.activeKind() == ProfileKind::HeadsetHandsFree;
    if (inHandsFree && !headset.inHandsFree && headset.leftHandsFree.isValid()) {
        const qint64 after = headset.leftHandsFree.msecsTo(m_clock.now());
        if (!headset.inCall && after < std::chrono::milliseconds(choiceWindow).count()) {
            headset.callModeChosen = true;
            qCInfo(lcRules).noquote() << card.name << "is back in its call profile" << after / 1000
                                      << "s after a fix, with nothing recording: someone chose it, it stays while connected";
        }
        // Spent by the first return, whether or not it counted as a choice; a later one needs
        // another fix before it.
        headset.leftHandsFree = QDateTime();
    }
    headset.inHandsFree = inHandsFree;
}

void Headsets::followDefaultSource()
{
    // Expired times are cleared first, so a time still valid below means the window is open.
    for (Headset &headset : m_headsets) {
        if (!within(headset.microphoneLeft, m_clock.now(), choiceWindow))
            headset.microphoneLeft = QDateTime();
    }
    const auto source = m_audio.defaultSource();
    const auto found = source ? m_headsets.find(HeadsetId::of(*source)) : m_headsets.end();
    if (found == m_headsets.end() || !found->microphoneLeft.isValid())
        return;
    // Cleared so that one return is noted and logged once, not at every later update.
    found->microphoneLeft = QDateTime();
    found->microphoneChosen = true;
    qCInfo(lcRules).noquote() << source->description << "is the default input again less than 2 minutes after the microphone fix:"
                              << "the user's choice, not switched automatically while it stays connected";
}

bool Headsets::isConnected(const HeadsetId &headset) const
{
    const auto devices = m_audio.allDevices();
    return std::ranges::any_of(devices, [&](const AudioDevice &device) { return HeadsetId::of(device) == headset; });
}

// Lists each profile with its availability, in the card's order: "x" available and "y" not give
// "x+", "y-". A profile added, removed, reordered or changing availability therefore makes a
// different list.
std::optional<QStringList> Headsets::profilesOf(const HeadsetId &headset) const
{
    const auto found = card(headset);
    if (!found)
        return std::nullopt;
    QStringList profiles;
    for (const CardProfile &profile : found->profiles)
        profiles.append(profile.name + QChar(profile.available ? u'+' : u'-'));
    return profiles;
}

} // namespace calmport
