// Debian 13's PipeWire and WirePlumber against the simulated LE Audio headsets the harness
// connected: the card the server makes of each, its streams both ways, and what Calmport reads
// of it. PipeWire 1.4 lists one LE Audio profile, named for the streams BlueZ configured; a
// recording switches nothing.
#include "support/bluetooth_audio_rig.h"
#include "support/sound_server.h"

#include "audio/audio_system.h"
#include "audio/microphone_fallback.h"
#include "audio/headset_mode.h"
#include "audio/pulse_sound_server.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/bluez_backend.h"
#include "bluetooth/headsets.h"
#include "core/settings.h"
#include "core/clock.h"
#include "rules/mic_codec_rule.h"

#include <QTest>

#include <memory>

namespace calmport::test {
namespace {

using namespace Qt::StringLiterals;

// Connected by the harness (LE_AUDIO in tests/bluetooth/CMakeLists.txt).
const QString buds = QStringLiteral("00:1B:66:1E:A0:01");   // takes every LC3 rate
const QString narrow = QStringLiteral("00:1B:66:1E:A0:02"); // its output takes 16 and 24 kHz
const QString dual = QStringLiteral("00:1B:66:1E:A0:04");   // A2DP beside LE Audio
constexpr int serverEvent = 30000;                          // ms; the real server on a loaded machine

QStringList profileNames(const Card &card)
{
    QStringList names;
    for (const CardProfile &profile : card.profiles)
        names.append(profile.name);
    return names;
}

} // namespace

class LeAudioStackTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_server = std::make_unique<PulseSoundServer>();
        m_audio = std::make_unique<AudioSystem>(*m_server);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->isReady(), serverEvent);
        for (const QString &address : {buds, narrow, dual}) {
            BluetoothAudioRig rig(address);
            QVERIFY(rig.waitFor([](const auto &state) { return state.le == QStringList{u"sink"_s, u"source"_s}; }, serverEvent));
        }
    }

    void twoWayCardKeepsTheOutputsRate()
    {
        QTRY_VERIFY_WITH_TIMEOUT(device(buds, DeviceKind::Source), serverEvent);
        const Card card = *cardOf(buds);
        QCOMPARE(card.activeProfile, u"bap-duplex"_s);
        QCOMPARE(card.activeKind(), ProfileKind::LeAudio);
        QCOMPARE(profileNames(card), (QStringList{u"off"_s, u"bap-duplex"_s}));

        const SoundDevice sink = *device(buds, DeviceKind::Sink);
        QCOMPARE(sink.codec, u"lc3"_s);
        QCOMPARE(sink.rate, 48000u);
        QCOMPARE(device(buds, DeviceKind::Source)->rate, 16000u);
        const auto described = m_audio->device(DeviceKind::Sink, sink.name);
        QVERIFY(described);
        QCOMPARE(described->transport, AudioDevice::Transport::BluetoothLE);
        QCOMPARE(described->bluetoothAddress, buds);

        const HeadsetAudio audio = headsetAudio(*m_server, *cardOf(buds));
        QCOMPARE(audio.mode, u"High quality · LC3 · 48 kHz"_s);
        QCOMPARE(audio.profiles.value(0), (HeadsetProfile{u"bap-duplex"_s, u"High quality · LC3"_s, true}));
    }

    // The headset's output allows no more than the call rate: the two-way profile is the call mode.
    void narrowOutputIsTheCallMode()
    {
        QTRY_COMPARE_WITH_TIMEOUT(device(narrow, DeviceKind::Sink).value_or(SoundDevice{}).rate, 24000u, serverEvent);
        QCOMPARE(cardOf(narrow)->activeProfile, u"bap-duplex"_s);
        QCOMPARE(headsetAudio(*m_server, *cardOf(narrow)).mode, u"Call mode · LC3 · 24 kHz"_s);
    }

    // Output only while the headset has no microphone stream; two-way again once it has. Before
    // anything plays: once streams had played, PipeWire 1.4's Bluetooth support (in WirePlumber)
    // was seen under load to leave the ended stream's ClearConfiguration unanswered.
    void profileFollowsTheHeadsetsStreams()
    {
        BluetoothAudioRig rig(buds);
        QVERIFY(rig.setLeStream(u"source"_s, false));
        QTRY_COMPARE_WITH_TIMEOUT(cardOf(buds).value_or(Card{}).activeProfile, u"bap-sink"_s, serverEvent);
        QCOMPARE(profileNames(*cardOf(buds)), (QStringList{u"off"_s, u"bap-sink"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(!device(buds, DeviceKind::Source) && device(buds, DeviceKind::Sink), serverEvent);
        QCOMPARE(headsetAudio(*m_server, *cardOf(buds)).mode, u"High quality · LC3 · 48 kHz"_s);

        QVERIFY(rig.setLeStream(u"source"_s, true));
        QTRY_COMPARE_WITH_TIMEOUT(cardOf(buds).value_or(Card{}).activeProfile, u"bap-duplex"_s, serverEvent);
        QTRY_VERIFY_WITH_TIMEOUT(device(buds, DeviceKind::Source), serverEvent);
    }

    void playsAndRecordsInTheSameProfile()
    {
        QTRY_VERIFY_WITH_TIMEOUT(device(buds, DeviceKind::Source), serverEvent);
        const QString sink = device(buds, DeviceKind::Sink)->name;
        const QString source = device(buds, DeviceKind::Source)->name;
        PacatStream playing(u"playback"_s, sink);
        QTRY_VERIFY_WITH_TIMEOUT(device(buds, DeviceKind::Sink).value_or(SoundDevice{}).running, serverEvent);
        PacatStream recording(u"record"_s, source);
        QTRY_VERIFY_WITH_TIMEOUT(device(buds, DeviceKind::Source).value_or(SoundDevice{}).running, serverEvent);
        // Both ways at once, the card as it was: WirePlumber has no profile to switch to.
        QCOMPARE(cardOf(buds)->activeProfile, u"bap-duplex"_s);
        QCOMPARE(device(buds, DeviceKind::Sink)->rate, 48000u);
        QVERIFY(device(buds, DeviceKind::Sink)->running);
    }

    // Recording from an LE Audio microphone, with A2DP on the same card: moving the recording
    // to the built-in microphone would leave the LE Audio profile as it is.
    void leMicrophoneInUseIsNoMicrophoneCase()
    {
        QTRY_VERIFY_WITH_TIMEOUT(device(dual, DeviceKind::Source), serverEvent);
        const Card card = *cardOf(dual);
        QCOMPARE(card.activeProfile, u"bap-duplex"_s);
        QVERIFY(card.profile(u"a2dp-sink"_s) || card.profile(u"a2dp-sink-sbc"_s));
        const QString sink = device(dual, DeviceKind::Sink)->name;
        const QString source = device(dual, DeviceKind::Source)->name;
        QVERIFY(pactl({u"set-default-sink"_s, sink}));
        QVERIFY(pactl({u"set-default-source"_s, source}));
        PacatStream recording(u"record"_s, source);
        QTRY_VERIFY_WITH_TIMEOUT(m_audio->defaultSource() && m_audio->defaultSource()->name == source && m_audio->isRecordedFrom(*m_audio->defaultSource()),
                                 serverEvent);
        QTRY_VERIFY_WITH_TIMEOUT(m_audio->defaultSink() && m_audio->defaultSink()->name == sink, serverEvent);
        QVERIFY(MicrophoneFallback(*m_audio).candidate());

        BluezBackend bluez;
        BluetoothSystem bluetooth{bluez, Clock::system()};
        QTRY_VERIFY_WITH_TIMEOUT(bluetooth.pairedDevice(dual), serverEvent);
        Settings settings;
        Headsets headsets(*m_audio, bluetooth, Clock::system(), settings);
        const MicCodecRule rule(*m_audio, headsets, Clock::system());
        QVERIFY(!rule.detect());
    }

private:
    std::optional<Card> cardOf(const QString &address) const
    {
        for (const Card &card : m_server->cards()) {
            if (card.bluetoothAddress == address)
                return card;
        }
        return std::nullopt;
    }

    std::optional<SoundDevice> device(const QString &address, DeviceKind kind) const
    {
        const auto card = cardOf(address);
        for (const SoundDevice &found : m_server->devices()) {
            if (card && found.kind == kind && found.card == card->name)
                return found;
        }
        return std::nullopt;
    }

    std::unique_ptr<PulseSoundServer> m_server;
    std::unique_ptr<AudioSystem> m_audio;
};

} // namespace calmport::test

QTEST_GUILESS_MAIN(calmport::test::LeAudioStackTest)
#include "test_le_audio_stack.moc"
