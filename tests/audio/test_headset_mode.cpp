// What a headset's card offers, in people's words, from the profiles as each server reports
// them (names and descriptions as PulseAudio 16, PipeWire 0.3.65 and PipeWire 1.4 list them).
#include "support/fake_sound_server.h"

#include "audio/headset_mode.h"

#include <QTest>

using namespace calmport;
using namespace calmport::test;
using namespace Qt::StringLiterals;

namespace {

const QString address = QStringLiteral("00:1B:66:AA:BB:CC");
// The same address as above, with underscores for the colons. Keep the two in step.
const QString cardName = QStringLiteral("bluez_card.00_1B_66_AA_BB_CC");

using Listed = QList<std::pair<QString, QString>>; // name, description

// Builds a card from a server's listing. Profiles are available unless named in the last argument,
// and their kinds come from profileKind(), so a change there shows in this test too.
Card card(const Listed &listed, const QString &active, const QStringList &unavailable = {})
{
    Card made{cardName, address, active, {}};
    // Falls by one per profile in listed order: in the four-entry PulseAudio list, a2dp_sink gets
    // 100 and off gets 97. The PipeWire lists begin with off, which therefore has the highest
    // priority and must still be shown last.
    quint32 priority = 100;
    for (const auto &[name, description] : listed)
        made.profiles.append({name, description, priority--, !unavailable.contains(name), profileKind(name)});
    return made;
}

// Puts a star before the active profile, so that one string list checks labels, order and the
// active mark together.
QStringList labels(const QList<HeadsetProfile> &profiles)
{
    QStringList shown;
    for (const HeadsetProfile &profile : profiles)
        shown.append(profile.active ? u"* "_s + profile.label : profile.label);
    return shown;
}

} // namespace

Q_DECLARE_METATYPE(Card)

class HeadsetModeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // "shown" is the full list of choices in order, as labels() writes it; "mode" describes the
    // active profile and may add the sink's rate.
    void profiles_data()
    {
        QTest::addColumn<Card>("card");
        QTest::addColumn<QString>("sinkCodec");
        QTest::addColumn<int>("sinkRate"); // 0: the rate's words are the stack test's
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("mode");

        const Listed pulse = {{u"a2dp_sink"_s, u"High Fidelity Playback (A2DP Sink)"_s},
                              {u"handsfree_head_unit"_s, u"Handsfree Head Unit (HFP)"_s},
                              {u"headset_head_unit"_s, u"Headset Head Unit (HSP)"_s},
                              {u"off"_s, u"Off"_s}};
        // The unavailable headset_head_unit is left out. One call profile remains, with no codec
        // in its description, so it is plain "Call mode". The active profile takes its codec from
        // the sink: "sbc" is shown as SBC.
        QTest::newRow("PulseAudio, A2DP") << card(pulse, u"a2dp_sink"_s, {u"headset_head_unit"_s}) << u"sbc"_s << 0
                                          << QStringList{u"* High quality · SBC"_s, u"Call mode"_s, u"Off"_s}
                                          << u"High quality · SBC"_s;
        // Now both call profiles are offered and have to be told apart. The active one has mSBC
        // from the sink; the HSP one is shown with CVSD, though its description names no codec.
        // The inactive A2DP profile stays without one.
        QTest::newRow("PulseAudio, HFP with mSBC") << card(pulse, u"handsfree_head_unit"_s) << u"mSBC"_s << 0
                                                   << QStringList{u"High quality"_s, u"* Call mode · mSBC"_s, u"Call mode · CVSD"_s, u"Off"_s}
                                                   << u"Call mode · mSBC"_s;

        // a2dp-sink and headset-head-unit name no codec here; the profiles with a codec in their
        // name stand beside them.
        const Listed pipewire03 = {{u"off"_s, u"Off"_s},
                                   {u"a2dp-sink"_s, u"High Fidelity Playback (A2DP Sink)"_s},
                                   {u"headset-head-unit"_s, u"Headset Head Unit (HSP/HFP)"_s},
                                   {u"a2dp-sink-sbc"_s, u"High Fidelity Playback (A2DP Sink, codec SBC)"_s},
                                   {u"a2dp-sink-sbc_xq"_s, u"High Fidelity Playback (A2DP Sink, codec SBC-XQ)"_s},
                                   {u"a2dp-sink-aac"_s, u"High Fidelity Playback (A2DP Sink, codec AAC)"_s},
                                   {u"headset-head-unit-cvsd"_s, u"Headset Head Unit (HSP/HFP, codec CVSD)"_s},
                                   {u"headset-head-unit-msbc"_s, u"Headset Head Unit (HSP/HFP, codec mSBC)"_s}};
        // Eight profiles give six labels: the two without a codec are dropped, since those with
        // one cover the same choices.
        QTest::newRow("PipeWire 0.3, SBC-XQ") << card(pipewire03, u"a2dp-sink-sbc_xq"_s) << u"sbc_xq"_s << 0
                                              << QStringList{u"High quality · SBC"_s, u"* High quality · SBC-XQ"_s, u"High quality · AAC"_s,
                                                             u"Call mode · CVSD"_s, u"Call mode · mSBC"_s, u"Off"_s}
                                              << u"High quality · SBC-XQ"_s;
        // The profile without a codec is active, so it has to stay and takes mSBC from the sink.
        // headset-head-unit-msbc would then bear the same label and is dropped. The active profile
        // is listed before the CVSD one and so comes first. The unavailable AAC profile is gone.
        QTest::newRow("PipeWire 0.3, call profile left to the server")
            << card(pipewire03, u"headset-head-unit"_s, {u"a2dp-sink-aac"_s}) << u"msbc"_s << 0
            << QStringList{u"High quality · SBC"_s, u"High quality · SBC-XQ"_s, u"* Call mode · mSBC"_s, u"Call mode · CVSD"_s, u"Off"_s}
            << u"Call mode · mSBC"_s;

        // Here the short names do state a codec in their descriptions: a2dp-sink is SBC and
        // headset-head-unit is mSBC. They must therefore be kept, unlike the short names in the
        // list above.
        const Listed pipewire14 = {{u"off"_s, u"Off"_s},
                                   {u"a2dp-sink"_s, u"High Fidelity Playback (A2DP Sink, codec SBC)"_s},
                                   {u"a2dp-sink-sbc_xq"_s, u"High Fidelity Playback (A2DP Sink, codec SBC-XQ)"_s},
                                   {u"headset-head-unit-cvsd"_s, u"Headset Head Unit (HSP/HFP, codec CVSD)"_s},
                                   {u"headset-head-unit"_s, u"Headset Head Unit (HSP/HFP, codec mSBC)"_s}};
        // With the card off there is no sink to take a codec or rate from, so the mode is the bare
        // word "Off". Labels for the other profiles come from their descriptions.
        QTest::newRow("PipeWire 1.4, off") << card(pipewire14, u"off"_s) << QString() << 0
                                           << QStringList{u"High quality · SBC"_s, u"High quality · SBC-XQ"_s, u"Call mode · CVSD"_s,
                                                          u"Call mode · mSBC"_s, u"* Off"_s}
                                           << u"Off"_s;

        // LE Audio, as PipeWire 1.4 lists it: one profile, named for the streams BlueZ configured,
        // whose output keeps its rate unless the headset allows no more.
        const std::pair<QString, QString> off{u"off"_s, u"Off"_s};
        const std::pair<QString, QString> duplex{u"bap-duplex"_s, u"High Fidelity Duplex (BAP Source/Sink, codec LC3)"_s};
        const std::pair<QString, QString> sinkOnly{u"bap-sink"_s, u"High Fidelity Playback (BAP Sink, codec LC3)"_s};
        QTest::newRow("two-way at 48 kHz") << card({off, duplex}, duplex.first) << u"lc3"_s << 48000 << QStringList{u"* High quality · LC3"_s, u"Off"_s}
                                           << u"High quality · LC3 · 48 kHz"_s;
        // The same profile as in the row above; the rate alone makes the difference. A two-way
        // stream at 48000 counts as high quality, at 24000 as call mode.
        QTest::newRow("two-way at 24 kHz") << card({off, duplex}, duplex.first) << u"lc3"_s << 24000 << QStringList{u"* Call mode · LC3"_s, u"Off"_s}
                                           << u"Call mode · LC3 · 24 kHz"_s;
        QTest::newRow("output only at 48 kHz") << card({off, sinkOnly}, sinkOnly.first) << u"lc3"_s << 48000
                                               << QStringList{u"* High quality · LC3"_s, u"Off"_s} << u"High quality · LC3 · 48 kHz"_s;
        // Without a microphone stream the lower rate does not turn it into call mode: it stays
        // high quality, and the mode shows the 24 kHz.
        QTest::newRow("output only at 24 kHz") << card({off, sinkOnly}, sinkOnly.first) << u"lc3"_s << 24000
                                               << QStringList{u"* High quality · LC3"_s, u"Off"_s} << u"High quality · LC3 · 24 kHz"_s;
        const Listed dualMode = {off,
                                 {u"a2dp-sink-sbc"_s, u"High Fidelity Playback (A2DP Sink, codec SBC)"_s},
                                 {u"a2dp-sink-sbc_xq"_s, u"High Fidelity Playback (A2DP Sink, codec SBC-XQ)"_s},
                                 {u"headset-head-unit"_s, u"Headset Head Unit (HSP/HFP, codec CVSD)"_s},
                                 duplex};
        // The duplex profile is listed last but shown third: high quality comes before call mode
        // whatever the server's order, and Off comes at the end.
        QTest::newRow("classic and LE Audio") << card(dualMode, duplex.first) << u"lc3"_s << 48000
                                              << QStringList{u"High quality · SBC"_s, u"High quality · SBC-XQ"_s, u"* High quality · LC3"_s,
                                                             u"Call mode · CVSD"_s, u"Off"_s}
                                              << u"High quality · LC3 · 48 kHz"_s;
        // The sink's codec and rate belong to the active profile, so 44100 appears as 44.1 kHz in
        // the mode only. The inactive LC3 profile has no rate to be judged by and is shown as high
        // quality.
        QTest::newRow("classic chosen beside LE Audio") << card(dualMode, u"a2dp-sink-sbc"_s) << u"sbc"_s << 44100
                                                        << QStringList{u"* High quality · SBC"_s, u"High quality · SBC-XQ"_s, u"High quality · LC3"_s,
                                                                       u"Call mode · CVSD"_s, u"Off"_s}
                                                        << u"High quality · SBC · 44.1 kHz"_s;
    }

    void profiles()
    {
        QFETCH(Card, card);
        QFETCH(QString, sinkCodec);
        QFETCH(int, sinkRate);
        FakeSoundServer server;
        server.addCard(card);
        // A card that is switched off has no sink, so none is added and the server has no default
        // sink.
        if (card.activeProfile != u"off") {
            SoundDevice sink = FakeSoundServer::make(DeviceKind::Sink, u"bluez_output.1"_s, u"Headset"_s, AudioDevice::Transport::Bluetooth, address);
            // Ties the sink to the card; its codec and rate are meant to be found through this
            // name.
            sink.card = cardName;
            sink.codec = sinkCodec;
            sink.rate = quint32(sinkRate);
            server.add(sink);
            server.setDefaultSinkName(sink.name);
        }
        const HeadsetAudio audio = headsetAudio(server, card);
        QCOMPARE(audio.card, cardName);
        QTEST(labels(audio.profiles), "shown");
        QTEST(audio.mode, "mode");
        // Both checks follow from the setup above: the sink exists and is the default exactly when
        // the profile is not off.
        QCOMPARE(audio.isDefaultSink, card.activeProfile != u"off");
        QCOMPARE(audio.sink.isEmpty(), card.activeProfile == u"off");
        // The server's names are what a choice switches to.
        for (const HeadsetProfile &profile : audio.profiles)
            QVERIFY(card.profile(profile.name));
    }

};

QTEST_GUILESS_MAIN(HeadsetModeTest)
#include "test_headset_mode.moc"
