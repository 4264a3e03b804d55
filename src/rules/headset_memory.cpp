/*
 * Keeps the state of each headset under its card's Bluetooth address. update() runs at
 * construction and on every server change; it rebuilds the map from the cards present and compares
 * each with its previous entry to notice calls ending and call profiles returning. Between
 * updates, callers report fixes and user picks, which change the same entries, and the query
 * methods read them.
 */
#include "headset_memory.h"

#include "audio/audio_system.h"
#include "bluetooth/headset_modes.h"

#include "core/clock.h"
#include "core/log.h"

namespace calmport {
namespace {

// The headset behind a card, as the audio system describes its devices.
AudioDevice headsetOf(const Card &card)
{
    // Only these three fields are filled in, so hasCall() is asked without a device name.
    AudioDevice headset;
    headset.transport = AudioDevice::Transport::Bluetooth;
    headset.card = card.name;
    headset.bluetoothAddress = card.bluetoothAddress;
    return headset;
}

} // namespace

HeadsetMemory::~HeadsetMemory() = default;

HeadsetMemory::HeadsetMemory(AudioSystem &audio, Clock &clock, std::shared_ptr<const HeadsetModes> modes)
    : m_audio(audio), m_clock(clock), m_modes(modes ? std::move(modes) : std::make_shared<HeadsetModes>())
{
    connect(&audio.server(), &SoundServer::changed, this, &HeadsetMemory::update);
    update();
}

void HeadsetMemory::update()
{
    QHash<QString, Headset> present;
    const auto cards = m_audio.server().cards();
    for (const Card &card : cards) {
        if (card.bluetoothAddress.isEmpty())
            continue;
        // A copy of the old entry, or a default one for a new card; a headset already recording at
        // first sight is therefore logged as entering a call.
        Headset headset = m_headsets.value(card.bluetoothAddress);
        const bool inCall = m_audio.hasCall(headsetOf(card));
        if (headset.inCall && !inCall) {
            headset.callEnded = m_clock.now();
            qCInfo(lcRules).noquote() << card.name << "- the call ended: the server may bring high quality back itself";
        } else if (!headset.inCall && inCall) {
            qCInfo(lcRules).noquote() << card.name << "- something records from the headset: a call, left alone while it lasts";
        }
        // Set before followProfile(), which reads it to tell a call from a choice.
        headset.inCall = inCall;
        followProfile(card, headset);
        // Any difference in the list lifts the failure, such as a profile going from unavailable
        // to available.
        if (headset.failedOn && headset.failedOn != profilesOf(card.bluetoothAddress))
            headset.failedOn.reset();
        present.insert(card.bluetoothAddress, headset);
    }
    // A headset whose card went away was disconnected: what failed before may work now.
    m_headsets = std::move(present);
}

void HeadsetMemory::followProfile(const Card &card, Headset &headset)
{
    const bool inHandsFree = card.activeKind() == ProfileKind::HeadsetHandsFree;
    // Only the step into the call profile counts, not staying in it. After a fix at 10:00:00, a
    // return at 10:01:30 is a choice (90000 < 120000 ms), one at 10:02:00 is not.
    if (inHandsFree && !headset.inHandsFree && headset.leftHandsFree.isValid()) {
        const qint64 after = headset.leftHandsFree.msecsTo(m_clock.now());
        if (!headset.inCall && after < std::chrono::milliseconds(choiceWindow).count()) {
            headset.chosen = true;
            qCInfo(lcRules).noquote() << card.name << "is back in its call profile" << after / 1000
                                      << "s after a fix, with nothing recording: someone chose it, it stays while connected";
        }
        // The first return uses up the window, whether or not it counted as a choice.
        headset.leftHandsFree = QDateTime();
    }
    headset.inHandsFree = inHandsFree;
}

std::optional<Card> HeadsetMemory::cardAt(const QString &address) const
{
    const auto cards = m_audio.server().cards();
    for (const Card &card : cards) {
        // Without the test for empty, an empty address could match a card that has none.
        if (!address.isEmpty() && HeadsetModes::key(card.bluetoothAddress) == HeadsetModes::key(address))
            return card;
    }
    return std::nullopt;
}

std::optional<QStringList> HeadsetMemory::profilesOf(const QString &address) const
{
    const auto card = cardAt(address);
    if (!card)
        return std::nullopt;
    QStringList profiles;
    // Availability becomes part of the text: a profile named x gives "x+" when available and "x-"
    // when not, so one list comparison covers both.
    for (const CardProfile &profile : card->profiles)
        profiles.append(profile.name + QChar(profile.available ? u'+' : u'-'));
    return profiles;
}

bool HeadsetMemory::callEndedWithin(const AudioDevice &headset, std::chrono::milliseconds within) const
{
    // An unknown headset, or one whose call has not ended yet, has an invalid time and gives
    // false.
    const QDateTime ended = m_headsets.value(headset.bluetoothAddress).callEnded;
    return ended.isValid() && ended.msecsTo(m_clock.now()) < within.count();
}

void HeadsetMemory::fixFailed(const AudioDevice &headset)
{
    // Nothing is recorded when the card is already gone, as there are no profiles to tie the
    // failure to.
    if (const auto profiles = profilesOf(headset.bluetoothAddress))
        m_headsets[headset.bluetoothAddress].failedOn = profiles;
}

void HeadsetMemory::fixSucceeded(const AudioDevice &headset)
{
    const auto found = m_headsets.find(headset.bluetoothAddress);
    if (found == m_headsets.end())
        return;
    found->failedOn.reset();
    // Success also opens the window in which a return to the call profile counts as a choice.
    fixLeftHandsFree(headset);
}

void HeadsetMemory::fixLeftHandsFree(const AudioDevice &headset)
{
    const auto found = m_headsets.find(headset.bluetoothAddress);
    if (found == m_headsets.end())
        return;
    // Asked for by a fix: whatever was chosen before, a return from now on is a new choice.
    found->chosen = false;
    // To be called once the card has left the call profile: an update that still finds it there
    // would take that for a return and mark it as chosen.
    found->inHandsFree = false;
    found->leftHandsFree = m_clock.now();
}

void HeadsetMemory::noteUserChoice(const QString &card)
{
    const auto found = m_audio.server().card(card);
    if (!found || found->bluetoothAddress.isEmpty())
        return;
    Headset &headset = m_headsets[found->bluetoothAddress];
    headset.chosen = true;
    // Matches the entry to the card as it is now, so the next update does not see a fresh step
    // into the call profile.
    headset.inHandsFree = found->activeKind() == ProfileKind::HeadsetHandsFree;
    qCInfo(lcRules).noquote() << card << "call profile picked by the user: it stays while connected";
}

void HeadsetMemory::noteA2dpChoice(const QString &card)
{
    // Testing contains() first keeps the lookup with [] from adding an entry for an unknown
    // headset.
    const auto found = m_audio.server().card(card);
    if (!found || !m_headsets.contains(found->bluetoothAddress) || !m_headsets[found->bluetoothAddress].chosen)
        return;
    m_headsets[found->bluetoothAddress].chosen = false;
    qCInfo(lcRules).noquote() << card << "high quality picked by the user: the call profile is no longer their choice";
}

bool HeadsetMemory::handsFreeChosen(const AudioDevice &headset) const
{
    return m_headsets.value(headset.bluetoothAddress).chosen;
}

bool HeadsetMemory::inChosenCallMode(const AudioDevice &headset, const QString &rule)
{
    // WirePlumber's loopback microphone belongs to no card: the headset's card is found by address.
    const auto card = cardAt(headset.bluetoothAddress);
    // Names the rule and the headset's key, so each pair is logged and hushed on its own.
    const QString told = QStringLiteral("%1 leaves %2 alone: its owner chose the call mode it is in").arg(rule, HeadsetModes::key(headset.bluetoothAddress));
    // The stored mode decides here, not the chosen flag, and only while the card really is in its
    // call profile.
    if (!card || card->activeKind() != ProfileKind::HeadsetHandsFree || m_modes->mode(headset.bluetoothAddress) != HeadsetMode::CallMode) {
        m_toldChosen.hush(told);
        return false;
    }
    if (m_toldChosen.isNews(told))
        qCInfo(lcRules).noquote() << rule << "leaves" << headset.description << "alone: its owner chose the call mode it is in";
    return true;
}

bool HeadsetMemory::hasFailed(const AudioDevice &headset) const
{
    const auto found = m_headsets.constFind(headset.bluetoothAddress);
    // Compared with the profiles as they are now, so a change counts even before update() has run;
    // with the card gone there is no list and the answer is false.
    return found != m_headsets.cend() && found->failedOn && found->failedOn == profilesOf(headset.bluetoothAddress);
}

} // namespace calmport
