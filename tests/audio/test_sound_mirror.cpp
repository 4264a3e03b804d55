/*
 * Checks how SoundMirror merges the reports of a sound server into one state, and whether each
 * call tells rightly what changed. The tests play the server by hand: they pass devices, cards,
 * streams and source names under numeric indexes, then read the state back, mostly by name. The
 * returned change has separate flags for devices, defaults, cards and streams, and any() covers
 * them together, so a repeated report must come back with nothing set. Several tests deliver
 * reports out of order, since a default, a device's card or a stream's source may be named before
 * the thing itself is known. replaceWith() is tested as the second way in, where a whole fresh
 * mirror takes the place of the old one.
 */
#include "audio/sound_mirror.h"

#include <QTest>

#include <functional>

using namespace calmport;
using namespace Qt::StringLiterals;

namespace {

// Fields not set here keep the defaults of SoundDevice, so two calls with the same arguments give
// equal devices. The refresh checks depend on that, and a test that wants a difference changes one
// field of the result.
SoundDevice device(DeviceKind kind, const QString &name, const QString &description = u"Device"_s)
{
    SoundDevice made;
    made.kind = kind;
    made.name = name;
    made.description = description;
    made.rate = 48000;
    return made;
}

// Keeps the mirror's own order, so comparing the result checks the order of the devices as well as
// which ones are there.
QStringList names(const SoundMirror &mirror)
{
    QStringList result;
    for (const SoundDevice &found : mirror.devices())
        result.append(found.name);
    return result;
}

// The profile given becomes the active one, while the list of profiles stays empty. Tests that
// expect a profile kind from such a card therefore rely on it being found from the profile's name
// alone.
Card card(const QString &name, const QString &profile)
{
    return Card{name, {}, profile, {}};
}

} // namespace

// Qt Test runs each private slot as a test of its own; a slot ending in _data supplies the rows
// for the slot of the same name. Every test builds its own mirrors, so none depends on what
// another left behind.
class SoundMirrorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void devicesAreKeptByKindAndIndexInOrderOfAppearance()
    {
        SoundMirror mirror;
        // Sinks and sources are numbered apart by the server: index 0 twice.
        QVERIFY(mirror.upsert(0, device(DeviceKind::Sink, u"speakers"_s)).devices);
        // Index 0 again, but for a source: it must be added beside the sink and not replace it, as
        // the list of three names below shows.
        QVERIFY(mirror.upsert(0, device(DeviceKind::Source, u"mic"_s)).devices);
        QVERIFY(mirror.upsert(7, device(DeviceKind::Sink, u"usb"_s)).devices);
        QCOMPARE(names(mirror), (QStringList{u"speakers"_s, u"mic"_s, u"usb"_s}));

        // A refresh that changes nothing is no news; any change is, also of what no rule reads.
        QVERIFY(!mirror.upsert(0, device(DeviceKind::Sink, u"speakers"_s)).any());
        QVERIFY(mirror.upsert(0, device(DeviceKind::Sink, u"speakers"_s, u"Renamed"_s)).devices);
        QCOMPARE(mirror.device(DeviceKind::Sink, u"speakers"_s)->description, u"Renamed"_s);
        // From here each device is a copy of the one before with one more field changed, so each
        // report differs from the stored state in just that field: first muted, then rate, then
        // running.
        SoundDevice muted = device(DeviceKind::Sink, u"speakers"_s, u"Renamed"_s);
        muted.muted = true;
        QVERIFY(mirror.upsert(0, muted).devices);
        SoundDevice slower = muted;
        slower.rate = 8000;
        QVERIFY(mirror.upsert(0, slower).devices);
        SoundDevice playing = slower;
        playing.running = true;
        QVERIFY(mirror.upsert(0, playing).devices);
        QVERIFY(!mirror.upsert(0, playing).any());
        // Index 7 was "usb". A new name under a known index updates that entry in place, so the
        // list at the end holds "usb2" and no "usb".
        QVERIFY(mirror.upsert(7, device(DeviceKind::Sink, u"usb2"_s)).devices);

        QVERIFY(mirror.remove(DeviceKind::Sink, 0).devices);
        // Removing an index that is already gone is allowed and reports no change.
        QVERIFY(!mirror.remove(DeviceKind::Sink, 0).devices);
        QVERIFY(mirror.device(DeviceKind::Source, u"mic"_s));
        // The name exists, but as a source; a lookup must match kind and name together.
        QVERIFY(!mirror.device(DeviceKind::Sink, u"mic"_s));
        QCOMPARE(names(mirror), (QStringList{u"mic"_s, u"usb2"_s}));
    }

    // A profile switch on PipeWire keeps the sink's name under a new index; names are the key.
    void aProfileSwitchKeepsTheNameAndTheDefault()
    {
        SoundMirror mirror;
        mirror.upsertCard(3, card(u"bluez_card.00_1B_66_AA_BB_CC"_s, u"a2dp-sink"_s));
        // The last argument is the index of the card the sink belongs to, here the card added just
        // above as 3.
        mirror.upsert(40, device(DeviceKind::Sink, u"bluez_output.00_1B_66_AA_BB_CC.1"_s), 3u);
        QVERIFY(mirror.setDefault(DeviceKind::Sink, u"bluez_output.00_1B_66_AA_BB_CC.1"_s).defaults);

        // The card and its sink come back under new indexes, the sink before its card.
        mirror.removeCard(3);
        // Taking away the default sink changes two things at once: the device list, and the
        // default, which then reads as empty.
        const auto gone = mirror.remove(DeviceKind::Sink, 40);
        QVERIFY(gone.devices && gone.defaults);
        QCOMPARE(mirror.defaultName(DeviceKind::Sink), QString());
        // No second setDefault() is made. The mirror must have kept the wanted name while no sink
        // bore it, so the default returns with the sink, even under index 41 instead of 40.
        const auto back = mirror.upsert(41, device(DeviceKind::Sink, u"bluez_output.00_1B_66_AA_BB_CC.1"_s), 4u);
        QVERIFY(back.devices && back.defaults);
        QCOMPARE(mirror.defaultName(DeviceKind::Sink), u"bluez_output.00_1B_66_AA_BB_CC.1"_s);
        QCOMPARE(mirror.devices().constFirst().card, QString()); // its card is not known yet
        // The sink was stored with card index 4 before that card was known. The card's arrival
        // must fill in the name on the sink already held, without the sink being reported again.
        mirror.upsertCard(4, card(u"bluez_card.00_1B_66_AA_BB_CC"_s, u"headset-head-unit-cvsd"_s));
        QCOMPARE(mirror.devices().constFirst().card, u"bluez_card.00_1B_66_AA_BB_CC"_s);
        QCOMPARE(mirror.card(u"bluez_card.00_1B_66_AA_BB_CC"_s)->activeKind(), ProfileKind::HeadsetHandsFree);
        QCOMPARE(mirror.cards().size(), 1);
    }

    void cardChangesAreReported()
    {
        SoundMirror mirror;
        Card headset = card(u"bluez_card.00_1B_66_AA_BB_CC"_s, u"a2dp-sink"_s);
        headset.profiles = {{u"a2dp-sink"_s, u"A2DP"_s, 40, true, ProfileKind::A2dp}};
        QVERIFY(mirror.upsertCard(3, headset).cards);
        QVERIFY(!mirror.upsertCard(3, headset).any()); // a refresh
        // The active profile stays the same; a change in whether a listed profile is available is
        // enough to be reported.
        headset.profiles.first().available = false;
        QVERIFY(mirror.upsertCard(3, headset).cards);
        // "off" becomes the active profile, yet lastA2dpProfile() must go on answering
        // "a2dp-sink", also after the card is removed below.
        headset.activeProfile = u"off"_s;
        QVERIFY(mirror.upsertCard(3, headset).cards);
        QCOMPARE(mirror.card(headset.name), headset);
        // The high-quality profile it had is kept through other profiles and its going.
        QCOMPARE(mirror.lastA2dpProfile(headset.name), u"a2dp-sink"_s);
        QVERIFY(mirror.removeCard(3).cards);
        QVERIFY(!mirror.removeCard(3).any());
        QCOMPARE(mirror.lastA2dpProfile(headset.name), u"a2dp-sink"_s);
        // Puts a card back so that clear() has one to drop and to report.
        mirror.upsertCard(4, headset);
        QVERIFY(mirror.clear().cards);
        QVERIFY(mirror.cards().isEmpty());
    }

    void defaultsFollowNamesAndKinds()
    {
        SoundMirror mirror;
        mirror.upsert(1, device(DeviceKind::Sink, u"same"_s, u"Speakers"_s));

        // The default source names a device that is not (yet) known: none.
        QVERIFY(!mirror.setDefault(DeviceKind::Source, u"same"_s).any());
        QCOMPARE(mirror.defaultName(DeviceKind::Source), QString());

        const auto source = mirror.upsert(1, device(DeviceKind::Source, u"same"_s, u"Microphone"_s));
        QVERIFY(source.devices && source.defaults);
        QCOMPARE(mirror.defaultName(DeviceKind::Source), u"same"_s);

        QVERIFY(mirror.setDefault(DeviceKind::Sink, u"same"_s).defaults);
        QVERIFY(!mirror.setDefault(DeviceKind::Sink, u"same"_s).any());

        // Sink and source share both index 1 and the name "same". Only the sink and its default
        // may go; the source's default has to survive.
        const auto removed = mirror.remove(DeviceKind::Sink, 1);
        QVERIFY(removed.devices && removed.defaults);
        QCOMPARE(mirror.defaultName(DeviceKind::Sink), QString());
        QCOMPARE(mirror.defaultName(DeviceKind::Source), u"same"_s);

        const auto cleared = mirror.clear();
        QVERIFY(cleared.devices && cleared.defaults);
        QVERIFY(mirror.devices().isEmpty());
        QCOMPARE(mirror.defaultName(DeviceKind::Source), QString());
        // An already empty mirror has nothing to lose, so clearing it again is no change.
        QVERIFY(!mirror.clear().any());
    }

    void streamsNameTheirSource()
    {
        SoundMirror mirror;
        // The second argument is the index of the source being recorded. Neither 2 nor 9 has a
        // name yet, and the streams are accepted all the same; nameSource() fills in their source
        // names afterwards.
        QVERIFY(mirror.upsertStream(RecordingStream{5, {}, std::nullopt}, 2).streams);
        QVERIFY(mirror.upsertStream(RecordingStream{6, {}, true}, 9).streams);
        QVERIFY(!mirror.upsertStream(RecordingStream{6, {}, true}, 9).any()); // a refresh (corked, uncorked)
        mirror.nameSource(2, u"bluez_input.00_1B_66_AA_BB_CC.0"_s);
        mirror.nameSource(9, u"speakers.monitor"_s); // monitors are sources too, though no devices
        QCOMPARE(mirror.recordingStreams(), (QList<RecordingStream>{{5, u"bluez_input.00_1B_66_AA_BB_CC.0"_s, std::nullopt}, {6, u"speakers.monitor"_s, true}}));
        QVERIFY(mirror.devices().isEmpty());

        // Moved to another source, then ended.
        QVERIFY(mirror.upsertStream(RecordingStream{5, {}, std::nullopt}, 9).streams);
        QVERIFY(mirror.removeStream(6).streams);
        QVERIFY(!mirror.removeStream(6).any());
        QCOMPARE(mirror.recordingStreams(), (QList<RecordingStream>{{5, u"speakers.monitor"_s, std::nullopt}}));
        QVERIFY(mirror.clear().streams);
        QVERIFY(mirror.recordingStreams().isEmpty());
    }

    // What PipeWire keeps of a sound settings page's move (its metadata) a pulse client cannot
    // read: a stream that follows the default, moved from a source still there to one that is
    // not the default, chose it; moved to the default it follows again.
    void aStreamMovedOffTheDefaultChoseItsSource_data()
    {
        // Each row gives a path of source indexes, the server's word on whether the stream follows
        // the default, and the answer expected at the end. An invalid QVariant stands for a server
        // that says nothing.
        QTest::addColumn<QList<int>>("moves"); // the sources it is reported on, in turn: 1 the default, 2 another, 3 one removed first, 0 between two
        QTest::addColumn<QVariant>("follows"); // what the server says
        QTest::addColumn<QVariant>("followsAfter");
        QTest::newRow("stays on the default") << QList<int>{1, 1} << QVariant(true) << QVariant(true);
        QTest::newRow("moved to another source") << QList<int>{1, 2} << QVariant(true) << QVariant(false);
        QTest::newRow("moved there through no source") << QList<int>{1, 0, 2} << QVariant(true) << QVariant(false);
        QTest::newRow("moved back to the default") << QList<int>{1, 2, 1} << QVariant(true) << QVariant(true);
        // No move was seen, only a stream that sits on source 2, so the server's word stands.
        QTest::newRow("first seen on another source") << QList<int>{2} << QVariant(true) << QVariant(true);
        // Source 3 is removed while the stream is on it. The later report on 2 then counts as the
        // server's doing and not as a choice, so the stream still follows the default.
        QTest::newRow("its source went away: rescued") << QList<int>{3, 2} << QVariant(true) << QVariant(true);
        QTest::newRow("a target of its own") << QList<int>{1, 2, 1} << QVariant(false) << QVariant(false);
        QTest::newRow("the server does not tell") << QList<int>{1, 2} << QVariant() << QVariant();
    }

    void aStreamMovedOffTheDefaultChoseItsSource()
    {
        QFETCH(QList<int>, moves);
        QFETCH(QVariant, follows);
        SoundMirror mirror;
        for (const quint32 index : {1u, 2u, 3u}) {
            mirror.upsert(index, device(DeviceKind::Source, u"source%1"_s.arg(index)));
            mirror.nameSource(index, u"source%1"_s.arg(index));
        }
        // Set before the first stream report, so that every move is judged against source1 as the
        // default.
        mirror.setDefault(DeviceKind::Source, u"source1"_s);
        const std::optional<bool> said = follows.isValid() ? std::optional<bool>(follows.toBool()) : std::nullopt;
        for (const int source : moves) {
            // For 0 the stream is reported on index 77, which is never added or named, so for that
            // step it has no known source.
            mirror.upsertStream(RecordingStream{5, {}, said}, source == 0 ? 77 : quint32(source));
            // Removed only after the stream was reported there, so the mirror sees the source
            // vanish beneath it.
            if (source == 3)
                mirror.remove(DeviceKind::Source, 3);
        }
        QFETCH(QVariant, followsAfter);
        const auto after = mirror.recordingStreams().constFirst().followsDefault;
        // Compared first, so that "not told" is kept apart from false and the value is read only
        // when there is one.
        QCOMPARE(after.has_value(), followsAfter.isValid());
        if (after)
            QCOMPARE(*after, followsAfter.toBool());
        // A fresh reading, which saw no move, keeps what was seen.
        SoundMirror fresh;
        for (const quint32 index : {1u, 2u}) {
            fresh.upsert(index, device(DeviceKind::Source, u"source%1"_s.arg(index)));
            fresh.nameSource(index, u"source%1"_s.arg(index));
        }
        fresh.setDefault(DeviceKind::Source, u"source1"_s);
        // The fresh mirror gets only the last position. For the moves 1, 2 with true it would by
        // itself answer true, as in the row "first seen on another source"; after replaceWith()
        // the answer must still be the false worked out from the move.
        fresh.upsertStream(RecordingStream{5, {}, said}, moves.constLast() == 0 ? 77 : quint32(moves.constLast()));
        mirror.replaceWith(std::move(fresh));
        QCOMPARE(mirror.recordingStreams().constFirst().followsDefault, after);
    }

    // A microphone muted or unplugged is news to the rules, and so is a sink's mute.
    void aSourcesMuteAndPortAreNews()
    {
        SoundMirror mirror;
        SoundDevice mic = device(DeviceKind::Source, u"mic"_s);
        SoundDevice speakers = device(DeviceKind::Sink, u"speakers"_s);
        mirror.upsert(1, mic);
        mirror.upsert(2, speakers);
        mic.muted = true;
        QVERIFY(mirror.upsert(1, mic).devices);
        mic.available = false;
        QVERIFY(mirror.upsert(1, mic).devices);
        QVERIFY(!mirror.upsert(1, mic).any());
        speakers.muted = true;
        QVERIFY(mirror.upsert(2, speakers).devices);
        QVERIFY(!mirror.upsert(2, speakers).any());
        QVERIFY(mirror.device(DeviceKind::Source, u"mic"_s)->muted);
        QVERIFY(!mirror.device(DeviceKind::Source, u"mic"_s)->available);
    }

    // Whatever field of a device changes is announced, in a report and in a fresh reading alike:
    // a rule that comes to read it is woken by it.
    void anyFieldOfADeviceIsNews_data()
    {
        // Each row changes one field through a function, so the test body stays the same for all
        // of them. A field added to SoundDevice can be covered by one more row; rate and running
        // are covered by the first test.
        QTest::addColumn<std::function<void(SoundDevice &)>>("change");
        QTest::newRow("description") << std::function<void(SoundDevice &)>([](SoundDevice &d) { d.description = u"Renamed"_s; });
        QTest::newRow("a property") << std::function<void(SoundDevice &)>([](SoundDevice &d) { d.properties.insert(u"device.bus"_s, u"usb"_s); });
        QTest::newRow("suspended") << std::function<void(SoundDevice &)>([](SoundDevice &d) { d.suspended = true; });
        QTest::newRow("a sink's mute") << std::function<void(SoundDevice &)>([](SoundDevice &d) { d.muted = true; });
        QTest::newRow("codec") << std::function<void(SoundDevice &)>([](SoundDevice &d) { d.codec = u"aac"_s; });
        QTest::newRow("port") << std::function<void(SoundDevice &)>([](SoundDevice &d) { d.available = false; });
    }

    void anyFieldOfADeviceIsNews()
    {
        QFETCH(std::function<void(SoundDevice &)>, change);
        const SoundDevice before = device(DeviceKind::Sink, u"headphones"_s);
        SoundDevice after = before;
        change(after);

        SoundMirror reported;
        reported.upsert(4, before);
        const auto changes = reported.upsert(4, after);
        // The other three flags must stay unset: a change within a device is not a change of
        // default, card or stream.
        QVERIFY(changes.devices && !changes.defaults && !changes.cards && !changes.streams);
        QCOMPARE(reported.device(DeviceKind::Sink, u"headphones"_s), std::optional(after));

        // The same change again, this time arriving in a whole new reading instead of a single
        // report.
        SoundMirror followed;
        followed.upsert(4, before);
        SoundMirror fresh;
        fresh.upsert(9, after);
        QVERIFY(followed.replaceWith(std::move(fresh)).devices);
    }

    void aFreshReadingReplacesTheState()
    {
        // The same state read again, listed in another order: nothing to announce.
        const auto reading = [](bool reversed) {
            SoundMirror mirror;
            mirror.upsertCard(3, card(u"bluez_card.00_1B_66_AA_BB_CC"_s, u"a2dp-sink"_s));
            QList<std::pair<quint32, SoundDevice>> sinks{{1, device(DeviceKind::Sink, u"speakers"_s)},
                                                         {40, device(DeviceKind::Sink, u"bluez_output.00_1B_66_AA_BB_CC.1"_s)}};
            if (reversed)
                std::reverse(sinks.begin(), sinks.end());
            for (const auto &[index, sink] : sinks)
                mirror.upsert(index, sink, index == 40 ? std::optional<quint32>(3) : std::nullopt);
            mirror.setDefault(DeviceKind::Sink, u"bluez_output.00_1B_66_AA_BB_CC.1"_s);
            mirror.nameSource(7, u"speakers.monitor"_s);
            mirror.upsertStream(RecordingStream{5, {}, true}, 7);
            return mirror;
        };
        SoundMirror mirror = reading(false);
        QVERIFY(!mirror.replaceWith(reading(true)).any());
        // Though nothing was announced, the order of the new reading is taken over: "speakers"
        // came first before, and the reversed reading puts the Bluetooth sink first.
        QCOMPARE(mirror.devices().constFirst().name, u"bluez_output.00_1B_66_AA_BB_CC.1"_s);
        QCOMPARE(mirror.devices().constFirst().card, u"bluez_card.00_1B_66_AA_BB_CC"_s);

        // What an older view had wrong: the default, the card's profile, a stream's source.
        SoundMirror stale = reading(false);
        stale.setDefault(DeviceKind::Sink, u"speakers"_s);
        stale.upsertCard(3, card(u"bluez_card.00_1B_66_AA_BB_CC"_s, u"headset-head-unit"_s));
        // Source index 1 has no name in this mirror, as only 7 was named, so the stream's source
        // differs from the one in the fresh reading.
        stale.upsertStream(RecordingStream{5, {}, true}, 1);
        const auto changes = stale.replaceWith(reading(false));
        // The sinks themselves are equal in both mirrors, so devices must stay unset while the
        // other three flags are set.
        QVERIFY(changes.defaults && changes.cards && changes.streams && !changes.devices);
        QCOMPARE(stale.defaultName(DeviceKind::Sink), u"bluez_output.00_1B_66_AA_BB_CC.1"_s);
        QCOMPARE(stale.recordingStreams().constFirst().source, u"speakers.monitor"_s);

        // A device's rate is news; the high-quality profile seen before is still remembered.
        SoundMirror before;
        before.upsertCard(2, card(u"bluez_card.00_1B_66_AA_BB_DD"_s, u"a2dp-sink-sbc_xq"_s));
        SoundMirror fresh = reading(false);
        SoundDevice slow = device(DeviceKind::Sink, u"speakers"_s);
        slow.rate = 8000;
        fresh.upsert(1, slow);
        QVERIFY(before.replaceWith(fresh).devices);
        // This card is missing from the new reading and leaves the list of cards, but its
        // remembered profile is kept. The profile remembered by the new reading for the other card
        // is added to it, so both answers are there with one card listed.
        QCOMPARE(before.lastA2dpProfile(u"bluez_card.00_1B_66_AA_BB_DD"_s), u"a2dp-sink-sbc_xq"_s);
        QCOMPARE(before.lastA2dpProfile(u"bluez_card.00_1B_66_AA_BB_CC"_s), u"a2dp-sink"_s);
        QCOMPARE(before.cards().size(), 1);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(SoundMirrorTest)
#include "test_sound_mirror.moc"
