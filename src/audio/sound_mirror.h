#pragma once

#include "sound_types.h"

#include <map>

namespace calmport {

// A copy of the sound server's state, kept by applying the server's reports in the order they
// come. Reports name things by the server's index; reads go by name. Devices stay in order of
// appearance. Not thread-safe: one thread applies and reads.
class SoundMirror
{
public:
    // What a report changed among the things that `SoundServer::changed` announces.
    struct Changes
    {
        bool devices = false; // a device came, went, or differs in anything from what was known
        bool defaults = false;
        bool cards = false; // a card came or went, or its profiles or active profile changed
        bool streams = false; // a recording stream came, went, moved to another source or was described anew

        Changes &operator|=(const Changes &other);
        bool any() const { return devices || defaults || cards || streams; }
    };

    // Adds a device or refreshes it; `cardIndex`, when given, names the owning card.
    Changes upsert(quint32 index, SoundDevice device, std::optional<quint32> cardIndex = {});
    Changes remove(DeviceKind kind, quint32 index);
    // Names a source of any sort, monitors included, for the streams recording from it.
    void nameSource(quint32 index, const QString &name);
    Changes upsertCard(quint32 index, Card card);
    Changes removeCard(quint32 index);
    // A stream the server says follows the default no longer does once it was moved from a
    // source that is still there to one that is not the default (a sound settings page's move,
    // which PipeWire keeps where a pulse client cannot read it), until it is moved to the default.
    Changes upsertStream(RecordingStream stream, quint32 sourceIndex);
    Changes removeStream(quint32 index);
    Changes setDefault(DeviceKind kind, const QString &name);
    // Forgets everything (the server went away).
    Changes clear();
    // Takes a fresh reading's state, keeping the A2DP profiles remembered before it.
    Changes replaceWith(SoundMirror fresh);

    QList<SoundDevice> devices() const { return m_devices; }
    std::optional<SoundDevice> device(DeviceKind kind, const QString &name) const;
    QList<Card> cards() const;
    std::optional<Card> card(const QString &name) const;
    QList<RecordingStream> recordingStreams() const;
    // The default device's name when that device is known; empty otherwise.
    QString defaultName(DeviceKind kind) const;
    // The A2DP profile the card was last seen in, even while it is in another one or
    // gone; empty when it never was.
    QString lastA2dpProfile(const QString &card) const;

private:
    struct Key
    {
        DeviceKind kind;
        quint32 index;
        std::optional<quint32> card;
    };
    struct Stream
    {
        RecordingStream stream; // followsDefault as the server said, before movedAway
        quint32 source;
        quint32 linked; // the last source it was seen on that the mirror knew
        bool movedAway = false;
    };

    template<typename Update>
    Changes changing(Update update);
    static RecordingStream described(const Stream &entry);
    QString sourceName(quint32 index) const; // empty when unknown
    qsizetype position(DeviceKind kind, quint32 index) const;

    QList<SoundDevice> m_devices;
    QList<Key> m_keys; // m_devices' server indexes, position by position
    std::map<quint32, Card> m_cards;
    std::map<quint32, QString> m_sources;
    std::map<quint32, Stream> m_streams;
    std::map<QString, QString> m_a2dpProfiles; // by card name
    QString m_defaultSink;
    QString m_defaultSource;
};

} // namespace calmport
