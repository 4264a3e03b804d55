/*
 * Plays a sound server in memory by feeding the inherited mirror the updates a real one would
 * report. Set-up calls and accepted writes go through the same mirror updates, and changedBy
 * announces the ones that altered something. Writes log themselves first, so refused ones show up
 * in the log too, then check the refusal switches and the target before touching the mirror. Reads
 * are counted and passed to the base class; lookups made here go straight to the mirror and leave
 * the count alone.
 */
#include "fake_sound_server.h"

namespace calmport::test {

using namespace Qt::StringLiterals;

namespace {

// The prefix keeps a sink and a source of the same name apart, so each gets its own index.
QString key(DeviceKind kind, const QString &name)
{
    return (kind == DeviceKind::Sink ? u"sink:"_s : u"source:"_s) + name;
}

// Properties as PipeWire's pulse server reports them for such a device.
QHash<QString, QString> propertiesOf(AudioDevice::Transport transport, const QString &address)
{
    using Transport = AudioDevice::Transport;
    switch (transport) {
    case Transport::Bluetooth:
    case Transport::BluetoothLE: {
        QHash<QString, QString> bluetooth{{u"device.bus"_s, u"bluetooth"_s}, {u"device.api"_s, u"bluez5"_s}};
        bluetooth.insert(u"api.bluez5.profile"_s, transport == Transport::BluetoothLE ? u"bap-sink"_s : u"a2dp-sink"_s);
        // Without an address the property is absent rather than present and empty.
        if (!address.isEmpty())
            bluetooth.insert(u"api.bluez5.address"_s, address);
        return bluetooth;
    }
    case Transport::BuiltIn:
        return {{u"device.bus"_s, u"pci"_s}, {u"device.form_factor"_s, u"internal"_s}, {u"device.profile.name"_s, u"analog-stereo"_s}};
    case Transport::Usb:
        return {{u"device.bus"_s, u"usb"_s}};
    case Transport::Hdmi:
        return {{u"device.bus"_s, u"pci"_s}, {u"device.profile.name"_s, u"hdmi-stereo"_s}};
    case Transport::Unknown:
        break;
    }
    return {};
}

// Wraps a result that is already known. The write methods are plain functions that do their work
// before calling this, so their effect is in place when they return, even if the caller has not
// awaited the task.
QCoro::Task<bool> answer(bool ok)
{
    co_return ok;
}

} // namespace

FakeSoundServer::FakeSoundServer()
{
    m_ready = true;
}

SoundDevice FakeSoundServer::make(DeviceKind kind, const QString &name, const QString &description, AudioDevice::Transport transport,
                                  const QString &address)
{
    SoundDevice device;
    device.kind = kind;
    device.name = name;
    device.description = description;
    device.properties = propertiesOf(transport, address);
    device.rate = 48000;
    return device;
}

// Gives a device the same index for as long as it is known, assigning one on first use. Cards draw
// from the same counter, so a card and a device added in turn to a new server get 0 and 1.
quint32 FakeSoundServer::indexOf(DeviceKind kind, const QString &name)
{
    const QString k = key(kind, name);
    if (!m_indexes.contains(k))
        m_indexes.insert(k, m_nextIndex++);
    return m_indexes.value(k);
}

void FakeSoundServer::changedBy(const SoundMirror::Changes &changes)
{
    if (changes.any())
        announce();
}

void FakeSoundServer::add(const SoundDevice &device)
{
    // The card is matched by name, so it must have been added before its devices; otherwise the
    // device is stored without a card index.
    std::optional<quint32> card;
    if (!device.card.isEmpty() && m_cardIndexes.contains(device.card))
        card = m_cardIndexes.value(device.card);
    const quint32 index = indexOf(device.kind, device.name);
    if (device.kind == DeviceKind::Source)
        m_mirror.nameSource(index, device.name);
    changedBy(m_mirror.upsert(index, device, card));
    // Queued even when the mirror saw no difference, unlike changed(). When both are due,
    // changed() was queued first and arrives first.
    QMetaObject::invokeMethod(this, [this] { Q_EMIT deviceUpdated(); }, Qt::QueuedConnection);
}

void FakeSoundServer::remove(DeviceKind kind, const QString &name)
{
    const QString k = key(kind, name);
    if (!m_indexes.contains(k))
        return;
    // take() forgets the index, so a device added again under this name gets a new one, as a newly
    // appeared device.
    changedBy(m_mirror.remove(kind, m_indexes.take(k)));
}

void FakeSoundServer::addCard(const Card &card)
{
    if (!m_cardIndexes.contains(card.name))
        m_cardIndexes.insert(card.name, m_nextIndex++);
    changedBy(m_mirror.upsertCard(m_cardIndexes.value(card.name), card));
}

void FakeSoundServer::removeCard(const QString &name)
{
    if (m_cardIndexes.contains(name))
        changedBy(m_mirror.removeCard(m_cardIndexes.take(name)));
}

// The source need not exist yet: indexOf reserves an index for its name, and a later add() of that
// source uses the same one. Calling this again with a known stream index updates that stream,
// which is how moves are done.
void FakeSoundServer::addStream(quint32 index, const QString &source, std::optional<bool> followsDefault, bool measures)
{
    changedBy(m_mirror.upsertStream(RecordingStream{index, {}, followsDefault, measures}, indexOf(DeviceKind::Source, source)));
}

void FakeSoundServer::setSourceState(const QString &name, bool muted, bool available)
{
    auto found = m_mirror.device(DeviceKind::Source, name);
    if (!found)
        return;
    found->muted = muted;
    found->available = available;
    add(*found);
}

void FakeSoundServer::removeStream(quint32 index)
{
    changedBy(m_mirror.removeStream(index));
}

void FakeSoundServer::setDefaultSinkName(const QString &name)
{
    changedBy(m_mirror.setDefault(DeviceKind::Sink, name));
}

void FakeSoundServer::setDefaultSourceName(const QString &name)
{
    changedBy(m_mirror.setDefault(DeviceKind::Source, name));
}

// The counter is not reset, so devices that come back get indexes not used before. Readiness is
// left as it was; setReady changes it separately.
void FakeSoundServer::goAway()
{
    m_indexes.clear();
    m_cardIndexes.clear();
    changedBy(m_mirror.clear());
}

void FakeSoundServer::setReady(bool ready)
{
    m_ready = ready;
    announce();
}

// Queued on this object, so listeners run from the event loop after the current call has finished,
// and a test has to let events run to see the signal.
void FakeSoundServer::announce()
{
    QMetaObject::invokeMethod(this, [this] { Q_EMIT changed(); }, Qt::QueuedConnection);
}

QList<SoundDevice> FakeSoundServer::devices() const
{
    ++m_reads;
    return SoundServer::devices();
}

std::optional<SoundDevice> FakeSoundServer::device(DeviceKind kind, const QString &name) const
{
    ++m_reads;
    return SoundServer::device(kind, name);
}

QList<Card> FakeSoundServer::cards() const
{
    ++m_reads;
    return SoundServer::cards();
}

std::optional<Card> FakeSoundServer::card(const QString &name) const
{
    ++m_reads;
    return SoundServer::card(name);
}

QList<RecordingStream> FakeSoundServer::recordingStreams() const
{
    ++m_reads;
    return SoundServer::recordingStreams();
}

QString FakeSoundServer::defaultSink() const
{
    ++m_reads;
    return SoundServer::defaultSink();
}

QString FakeSoundServer::defaultSource() const
{
    ++m_reads;
    return SoundServer::defaultSource();
}

// Only a device the mirror knows can be chosen here, whereas setDefaultSinkName and
// setDefaultSourceName pass the name on unchecked.
bool FakeSoundServer::setDefault(DeviceKind kind, const QString &name)
{
    if (refuseDefaults || !m_mirror.device(kind, name))
        return false;
    changedBy(m_mirror.setDefault(kind, name));
    return true;
}

QCoro::Task<bool> FakeSoundServer::setDefaultSink(const QString &name, QString)
{
    writes.append(u"default-sink "_s + name);
    return answer(setDefault(DeviceKind::Sink, name));
}

QCoro::Task<bool> FakeSoundServer::setMomentaryDefaultSink(const QString &name, QString)
{
    writes.append(u"momentary-default-sink "_s + name);
    return answer(setDefault(DeviceKind::Sink, name));
}

QCoro::Task<bool> FakeSoundServer::setDefaultSource(const QString &name, QString)
{
    writes.append(u"default-source "_s + name);
    const bool accepted = setDefault(DeviceKind::Source, name);
    // Runs with the new default already in the mirror and before the caller has its answer, so the
    // hook can change the default again in between.
    if (accepted && onDefaultSourceSet)
        onDefaultSourceSet(name);
    return answer(accepted);
}

QCoro::Task<bool> FakeSoundServer::setCardProfile(const QString &cardName, const QString &profile, QString)
{
    writes.append(u"profile "_s + cardName + u' ' + profile);
    auto found = m_mirror.card(cardName);
    const auto wanted = found ? found->profile(profile) : std::nullopt;
    // An unknown card leaves `wanted` empty, so this one test covers a missing card, a missing
    // profile and one that is currently unavailable.
    if (refuseProfiles || !wanted || !wanted->available)
        return answer(false);
    found->activeProfile = profile;
    addCard(*found);
    // The card already shows the new profile here, and devices the hook swaps are in place before
    // the caller sees the answer.
    if (onProfileSwitched)
        onProfileSwitched(cardName, profile);
    return answer(true);
}

QCoro::Task<bool> FakeSoundServer::setSuspended(DeviceKind kind, const QString &name, bool suspended, QString)
{
    writes.append((suspended ? u"suspend "_s : u"resume "_s) + name);
    auto found = m_mirror.device(kind, name);
    if (!found)
        return answer(false);
    const bool refused = suspended ? refuseSuspend : refuseResume;
    // With refuseSuspend and suspendDespiteRefusal both set, a suspend changes the device yet
    // answers false. A refused resume leaves the device suspended.
    if (!refused || (suspended && suspendDespiteRefusal)) {
        found->suspended = suspended;
        add(*found);
    }
    return answer(!refused);
}

QCoro::Task<bool> FakeSoundServer::setMuted(DeviceKind kind, const QString &name, bool muted, QString)
{
    writes.append((muted ? u"mute "_s : u"unmute "_s) + name);
    auto found = m_mirror.device(kind, name);
    if (!found || (muted ? refuseMute : refuseUnmute))
        return answer(false);
    found->muted = muted;
    add(*found);
    return answer(true);
}

QCoro::Task<bool> FakeSoundServer::moveRecordingStream(quint32 stream, const QString &source, QString)
{
    writes.append(u"move "_s + QString::number(stream) + u' ' + source);
    if (refuseMoves || !m_mirror.device(DeviceKind::Source, source))
        return answer(false);
    const auto streams = m_mirror.recordingStreams();
    for (const RecordingStream &known : streams) {
        if (known.index != stream)
            continue;
        // Captures copies because the move may run from the event loop, after this function's
        // locals are gone. Only the source changes; the stream keeps its index and flags.
        const auto move = [this, known, source] { addStream(known.index, source, known.followsDefault, known.measures); };
        // When queued, the answer is true while the mirror still lists the stream on its old
        // source.
        if (reportMovesLater)
            QMetaObject::invokeMethod(this, move, Qt::QueuedConnection);
        else
            move();
        return answer(true);
    }
    return answer(false);
}

} // namespace calmport::test
