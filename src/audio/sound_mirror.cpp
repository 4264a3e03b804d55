/*
 * Applies the sound server's reports, which go by index, to a local copy and answers reads by
 * name. Devices sit in two lists kept in step, m_devices and m_keys, so a kind and index found in
 * one give the position in the other. Source names are held apart from the devices, since a stream
 * may record from a source that is not listed as a device. Apart from nameSource(), each mutator
 * returns which groups changed. Those that can alter a default run through changing() or compare
 * defaultName() themselves, because a default counts only while its device is listed.
 */
#include "sound_mirror.h"

#include <algorithm>
#include <utility>

namespace calmport {
namespace {
// Stands in a stream's linked field until the stream is seen on a named source. It relies on
// m_sources holding no entry under this index, as linked is looked up there.
constexpr quint32 noSource = ~0u;
} // namespace

SoundMirror::Changes &SoundMirror::Changes::operator|=(const Changes &other)
{
    devices = devices || other.devices;
    defaults = defaults || other.defaults;
    cards = cards || other.cards;
    streams = streams || other.streams;
    return *this;
}

// Takes the update's result as the devices flag and works out the defaults flag by comparing the
// effective names before and after. If the default sink is set to "x" while no such sink is
// listed, defaultName() gives an empty string; the upsert that adds sink "x" then reports both
// devices and defaults.
template<typename Update>
SoundMirror::Changes SoundMirror::changing(Update update)
{
    const QString sink = defaultName(DeviceKind::Sink);
    const QString source = defaultName(DeviceKind::Source);
    Changes changes;
    changes.devices = update();
    changes.defaults = defaultName(DeviceKind::Sink) != sink || defaultName(DeviceKind::Source) != source;
    return changes;
}

qsizetype SoundMirror::position(DeviceKind kind, quint32 index) const
{
    for (qsizetype i = 0; i < m_keys.size(); ++i) {
        if (m_keys[i].kind == kind && m_keys[i].index == index)
            return i;
    }
    return -1;
}

SoundMirror::Changes SoundMirror::upsert(quint32 index, SoundDevice device, std::optional<quint32> cardIndex)
{
    return changing([&] {
        if (cardIndex) {
            const auto card = m_cards.find(*cardIndex);
            // The card may not be known yet, which leaves the name empty here. The index stored in
            // the key lets upsertCard() fill it in later.
            device.card = card == m_cards.end() ? QString() : card->second.name;
        }
        const qsizetype at = position(device.kind, index);
        if (at >= 0) {
            // Any change is news, whoever reads it: a rule that reads a new field is woken by
            // it without a word here. (PipeWire first reports a node that replaces another at a
            // default rate and tells its own rate in a later change.)
            const bool changed = m_devices[at] != device;
            m_devices[at] = std::move(device);
            m_keys[at].card = cardIndex;
            return changed;
        }
        m_devices.append(std::move(device));
        // The device was moved from on the line above, so its kind is read back from the stored
        // copy.
        m_keys.append(Key{m_devices.constLast().kind, index, cardIndex});
        return true;
    });
}

SoundMirror::Changes SoundMirror::remove(DeviceKind kind, quint32 index)
{
    // Done before the device lookup, because a named source such as a monitor need not be in
    // m_devices, and its name must go all the same.
    if (kind == DeviceKind::Source)
        m_sources.erase(index);
    return changing([&] {
        const qsizetype at = position(kind, index);
        if (at < 0)
            return false;
        m_devices.removeAt(at);
        m_keys.removeAt(at);
        return true;
    });
}

void SoundMirror::nameSource(quint32 index, const QString &name)
{
    m_sources.insert_or_assign(index, name);
}

SoundMirror::Changes SoundMirror::upsertCard(quint32 index, Card card)
{
    for (qsizetype i = 0; i < m_keys.size(); ++i) {
        // An empty optional never equals an index, so devices without a card keep their empty
        // name.
        if (m_keys[i].card == index)
            m_devices[i].card = card.name;
    }
    const auto known = m_cards.find(index);
    Changes changes;
    changes.cards = known == m_cards.end() || known->second != card;
    // Has to read the card before it is moved into the map below. The entry is keyed by name and
    // is left in place by removeCard() and clear(), so it outlives the card itself.
    if (card.activeKind() == ProfileKind::A2dp)
        m_a2dpProfiles.insert_or_assign(card.name, card.activeProfile);
    m_cards.insert_or_assign(index, std::move(card));
    return changes;
}

SoundMirror::Changes SoundMirror::removeCard(quint32 index)
{
    Changes changes;
    changes.cards = m_cards.erase(index) > 0;
    return changes;
}

RecordingStream SoundMirror::described(const Stream &entry)
{
    RecordingStream stream = entry.stream;
    // This asks whether the optional holds a value, not whether that value is true: an answer the
    // server never gave stays absent, and a given one becomes false.
    if (entry.movedAway && stream.followsDefault)
        stream.followsDefault = false;
    return stream;
}

// Tells a deliberate move from other changes of source. Say "mic" is source 5 and the default, and
// "usb" is source 7. A stream first seen on 5 gets linked = 5. A report with source 7 finds 5
// still named and "usb" not the default, so movedAway becomes true; a later report with 5 clears
// it. Had source 5 been removed before the report with 7, movedAway would have kept its earlier
// value.
SoundMirror::Changes SoundMirror::upsertStream(RecordingStream stream, quint32 sourceIndex)
{
    // Copied now because the stream is moved into the entry below, while the index is still needed
    // as the map key.
    const quint32 index = stream.index;
    const auto known = m_streams.find(index);
    const auto to = m_sources.find(sourceIndex);
    Stream entry{std::move(stream), sourceIndex, to != m_sources.end() ? sourceIndex : noSource};
    if (known != m_streams.end()) {
        const Stream &before = known->second;
        entry.movedAway = before.movedAway;
        if (to == m_sources.end())
            entry.linked = before.linked; // between two sources while it is moved
        else if (to->second == defaultName(DeviceKind::Source))
            entry.movedAway = false;
        else if (before.linked != sourceIndex && m_sources.contains(before.linked))
            entry.movedAway = true;
    }
    Changes changes;
    // Entries are compared as readers see them, after movedAway is applied. The source index is
    // compared as well, since the source's name is only looked up on reading.
    changes.streams = known == m_streams.end() || known->second.source != sourceIndex || described(known->second) != described(entry);
    m_streams.insert_or_assign(index, std::move(entry));
    return changes;
}

SoundMirror::Changes SoundMirror::removeStream(quint32 index)
{
    Changes changes;
    changes.streams = m_streams.erase(index) > 0;
    return changes;
}

SoundMirror::Changes SoundMirror::setDefault(DeviceKind kind, const QString &name)
{
    return changing([&] {
        (kind == DeviceKind::Sink ? m_defaultSink : m_defaultSource) = name;
        // No device changes here. A name that matches no listed device is still kept, and takes
        // effect once upsert() adds that device.
        return false;
    });
}

SoundMirror::Changes SoundMirror::clear()
{
    // Both are noted before the update empties the maps. m_a2dpProfiles is not cleared, so
    // lastA2dpProfile() still answers afterwards.
    const bool hadCards = !m_cards.empty();
    const bool hadStreams = !m_streams.empty();
    Changes changes = changing([&] {
        const bool hadDevices = !m_devices.isEmpty();
        m_devices.clear();
        m_keys.clear();
        m_cards.clear();
        m_sources.clear();
        m_streams.clear();
        m_defaultSink.clear();
        m_defaultSource.clear();
        return hadDevices;
    });
    changes.cards = hadCards;
    changes.streams = hadStreams;
    return changes;
}

SoundMirror::Changes SoundMirror::replaceWith(SoundMirror fresh)
{
    // Two readings list devices in their own order: compared whole, sorted.
    const auto sorted = [](QList<SoundDevice> devices) {
        std::ranges::sort(devices, {}, [](const SoundDevice &device) { return std::pair(int(device.kind), device.name); });
        return devices;
    };
    // A move seen before is not in the fresh reading's view.
    for (auto &[index, entry] : fresh.m_streams) {
        // The stream is matched by its index but its source by name, as a source can have another
        // index in the fresh reading. A stream now on a differently named source does not inherit
        // the mark.
        const auto known = m_streams.find(index);
        if (known != m_streams.end() && known->second.movedAway && sourceName(known->second.source) == fresh.sourceName(entry.source))
            entry.movedAway = true;
    }
    Changes changes;
    changes.devices = sorted(m_devices) != sorted(fresh.m_devices);
    changes.defaults = defaultName(DeviceKind::Sink) != fresh.defaultName(DeviceKind::Sink)
                       || defaultName(DeviceKind::Source) != fresh.defaultName(DeviceKind::Source);
    changes.cards = cards() != fresh.cards();
    changes.streams = recordingStreams() != fresh.recordingStreams();
    // merge() brings over only the cards the fresh map lacks, and must run before the assignment
    // below replaces the old map.
    fresh.m_a2dpProfiles.merge(m_a2dpProfiles); // the fresh reading's win
    *this = std::move(fresh);
    return changes;
}

std::optional<SoundDevice> SoundMirror::device(DeviceKind kind, const QString &name) const
{
    if (name.isEmpty())
        return std::nullopt;
    for (const SoundDevice &device : m_devices) {
        if (device.kind == kind && device.name == name)
            return device;
    }
    return std::nullopt;
}

QList<Card> SoundMirror::cards() const
{
    QList<Card> result;
    for (const auto &[index, card] : m_cards)
        result.append(card);
    return result;
}

std::optional<Card> SoundMirror::card(const QString &name) const
{
    if (name.isEmpty())
        return std::nullopt;
    for (const auto &[index, card] : m_cards) {
        if (card.name == name)
            return card;
    }
    return std::nullopt;
}

QList<RecordingStream> SoundMirror::recordingStreams() const
{
    QList<RecordingStream> result;
    for (const auto &[index, entry] : m_streams) {
        RecordingStream stream = described(entry);
        stream.source = sourceName(entry.source);
        result.append(stream);
    }
    return result;
}

QString SoundMirror::sourceName(quint32 index) const
{
    const auto found = m_sources.find(index);
    return found == m_sources.end() ? QString() : found->second;
}

QString SoundMirror::defaultName(DeviceKind kind) const
{
    // The stored name stays even while its device is missing, so the default returns with the
    // device, without another setDefault().
    const QString &name = kind == DeviceKind::Sink ? m_defaultSink : m_defaultSource;
    for (const SoundDevice &device : m_devices) {
        if (device.kind == kind && device.name == name)
            return name;
    }
    return {};
}

QString SoundMirror::lastA2dpProfile(const QString &card) const
{
    const auto found = m_a2dpProfiles.find(card);
    return found == m_a2dpProfiles.end() ? QString() : found->second;
}

} // namespace calmport
