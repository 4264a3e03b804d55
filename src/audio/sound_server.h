#pragma once

#include "sound_mirror.h"

#include <QObject>

#include <QCoroTask>

#include <chrono>

namespace calmport {

// The sound server as Calmport sees it: its sinks, non-monitor sources, cards, recording
// streams and defaults, and the few changes Calmport makes to them.
//
// Reads answer at once from a copy of the server's state that its change events keep
// current: no round trip. Writes are sent to the server and complete with its answer on this
// object's thread (call them from there); a write the server does not answer within
// writeTimeout, or one made while no server is connected, completes with false.
// `changed` is emitted on this object's thread when devices come or go, a default device
// changes, a card's profiles change or a recording stream comes, goes or moves, and when the
// server goes away and when it is back.
class SoundServer : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds writeTimeout = std::chrono::seconds{2};

    using QObject::QObject;

    // Whether the server's state has been read and is being followed.
    bool isReady() const { return m_ready; }

    virtual QList<SoundDevice> devices() const { return m_mirror.devices(); }
    virtual std::optional<SoundDevice> device(DeviceKind kind, const QString &name) const { return m_mirror.device(kind, name); }
    virtual QList<Card> cards() const { return m_mirror.cards(); }
    virtual std::optional<Card> card(const QString &name) const { return m_mirror.card(name); }
    virtual QList<RecordingStream> recordingStreams() const { return m_mirror.recordingStreams(); }
    // The default sink and source by name; empty when there is none.
    virtual QString defaultSink() const { return m_mirror.defaultName(DeviceKind::Sink); }
    virtual QString defaultSource() const { return m_mirror.defaultName(DeviceKind::Source); }
    // The A2DP profile the card last had (the user's choice, or the server's); empty
    // when it never had one while followed.
    QString lastA2dpProfile(const QString &card) const { return m_mirror.lastA2dpProfile(card); }

    // Each write is logged once, with its answer and `why` it is made (empty: no reason given).
    virtual QCoro::Task<bool> setDefaultSink(const QString &name, QString why) = 0;
    // The default sink for a moment, not taken for the user's choice where the server keeps
    // one apart (PipeWire's session manager); elsewhere as setDefaultSink.
    virtual QCoro::Task<bool> setMomentaryDefaultSink(const QString &name, QString why) { return setDefaultSink(name, why); }
    virtual QCoro::Task<bool> setDefaultSource(const QString &name, QString why) = 0;
    virtual QCoro::Task<bool> setCardProfile(const QString &card, const QString &profile, QString why) = 0;
    // Suspending closes the device; resuming opens it again.
    virtual QCoro::Task<bool> setSuspended(DeviceKind kind, const QString &name, bool suspended, QString why) = 0;
    virtual QCoro::Task<bool> setMuted(DeviceKind kind, const QString &name, bool muted, QString why) = 0;
    virtual QCoro::Task<bool> moveRecordingStream(quint32 stream, const QString &source, QString why) = 0;
    // Whether the server's session manager puts a headset in its call profile itself while
    // something records from its microphone, and takes it back after the last recording.
    virtual QCoro::Task<bool> switchesHeadsetsForCalls() { co_return false; }

Q_SIGNALS:
    void changed();
    // A device's report was applied, whatever it changed (its state or mute included).
    void deviceUpdated();

protected:
    SoundMirror m_mirror;
    bool m_ready = false;
};

} // namespace calmport
