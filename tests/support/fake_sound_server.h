#pragma once

#include "audio/audio_device.h"
#include "audio/sound_server.h"

#include <QHash>
#include <QStringList>

#include <functional>

namespace calmport::test {

// An in-memory sound server. Set-up calls change it as the real server would and announce the
// change (queued, like the real one); writes can be refused, and each write is logged.
class FakeSoundServer final : public SoundServer
{
public:
    FakeSoundServer();

    // A device as the server would describe one of that transport (a Bluetooth one with
    // `address`, when given).
    static SoundDevice make(DeviceKind kind, const QString &name, const QString &description,
                              AudioDevice::Transport transport = AudioDevice::Transport::Unknown, const QString &address = {});

    // Adds a device, or replaces the one of that kind and name.
    void add(const SoundDevice &device);
    void remove(DeviceKind kind, const QString &name);
    void addCard(const Card &card);
    void removeCard(const QString &name);
    void addStream(quint32 index, const QString &source, std::optional<bool> followsDefault = std::nullopt, bool measures = false);
    void removeStream(quint32 index);
    // Defaults as the server would set them, whatever the refusals.
    void setDefaultSinkName(const QString &name);
    void setDefaultSourceName(const QString &name);
    // The server goes away: nothing is known until devices are added again.
    void goAway();
    // Connected to the server (true) or not, as announced; starts connected.
    void setReady(bool ready);
    void announce();

    bool refuseDefaults = false;
    bool refuseProfiles = false;
    bool switchesForCalls = false; // as WirePlumber 0.5 does
    bool refuseSuspend = false;
    bool refuseResume = false;
    bool refuseMoves = false;
    bool refuseMute = false;
    bool refuseUnmute = false;
    // A move is answered before the server reports the stream on its new source, as
    // PipeWire's pulse server does.
    bool reportMovesLater = false;
    // Describes a source's mute and port as the server would report them.
    void setSourceState(const QString &name, bool muted, bool available = true);
    // A refused suspend still closes the device, as one whose answer was lost.
    bool suspendDespiteRefusal = false;

    // Runs after an accepted profile switch, as the server would replace the card's devices.
    std::function<void(const QString &card, const QString &profile)> onProfileSwitched;
    // Runs after an accepted default input, as the user could act right then.
    std::function<void(const QString &source)> onDefaultSourceSet;

    // Every write asked for, in order: "default-sink NAME", "default-source NAME",
    // "momentary-default-sink NAME", "profile CARD PROFILE", "suspend NAME", "resume NAME", "mute NAME", "unmute NAME",
    // "move INDEX NAME".
    QStringList writes;
    // Reads answered so far.
    int reads() const { return m_reads; }

    QList<SoundDevice> devices() const override;
    std::optional<SoundDevice> device(DeviceKind kind, const QString &name) const override;
    QList<Card> cards() const override;
    std::optional<Card> card(const QString &name) const override;
    QList<RecordingStream> recordingStreams() const override;
    QString defaultSink() const override;
    QString defaultSource() const override;

    QCoro::Task<bool> setDefaultSink(const QString &name, QString why) override;
    QCoro::Task<bool> setMomentaryDefaultSink(const QString &name, QString why) override;
    QCoro::Task<bool> setDefaultSource(const QString &name, QString why) override;
    QCoro::Task<bool> setCardProfile(const QString &card, const QString &profile, QString why) override;
    QCoro::Task<bool> setSuspended(DeviceKind kind, const QString &name, bool suspended, QString why) override;
    QCoro::Task<bool> setMuted(DeviceKind kind, const QString &name, bool muted, QString why) override;
    QCoro::Task<bool> switchesHeadsetsForCalls() override { co_return switchesForCalls; }
    QCoro::Task<bool> moveRecordingStream(quint32 stream, const QString &source, QString why) override;

private:
    quint32 indexOf(DeviceKind kind, const QString &name);
    void changedBy(const SoundMirror::Changes &changes);
    bool setDefault(DeviceKind kind, const QString &name);

    QHash<QString, quint32> m_indexes; // by kind and name
    QHash<QString, quint32> m_cardIndexes;
    quint32 m_nextIndex = 0;
    mutable int m_reads = 0;
};

} // namespace calmport::test
