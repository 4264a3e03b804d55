// The sound server backend against a real sound server with simulated devices (see sim.sh).
#include "support/engine_doubles.h"
#include "support/sound_server.h"
#include "support/fake_bluetooth.h"

#include "support/manual_clock.h"
#include "support/pactl_watch.h"
#include "support/test_support.h"

#include "audio/audio_system.h"
#include "audio/microphone_fallback.h"
#include "audio/pulse_sound_server.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/headsets.h"
#include "core/history_log.h"
#include "engine/engine.h"
#include "core/settings.h"
#include "core/settings_keys.h"
#include "rules/mic_codec_rule.h"
#include "rules/reselect_output_rule.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace calmport;
using namespace calmport::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

using Transport = AudioDevice::Transport;
// Lets the two types be columns of test data and be fetched again. The macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(calmport::AudioDevice::Transport)
Q_DECLARE_METATYPE(calmport::DeviceKind)

namespace {

constexpr int settle = calmport::test::eventBoundMs; // ms a change may take to reach us through the server
constexpr auto sink = DeviceKind::Sink;
constexpr auto source = DeviceKind::Source;

// Whether the server lists a recording from the source `name`.
bool serverRecordsFrom(const QString &name)
{
    const int index = serverIndex(u"sources"_s, name);
    const QJsonArray streams = pactlList(u"source-outputs"_s);
    // A stream without a source number reads as -1, and an unknown name gives a negative index
    // too. Without the check for index >= 0 the two would match and report a recording that is not
    // there.
    return std::any_of(streams.begin(), streams.end(), [&](const QJsonValue &stream) { return index >= 0 && stream.toObject().value(u"source").toInt(-1) == index; });
}

} // namespace

class PulseSoundServerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PulseSoundServer> m_server;
    // Works on *m_server, so it is declared after it and goes first when the members are
    // destroyed.
    std::unique_ptr<AudioSystem> m_audio;

    // A device that is not there gives an empty AudioDevice, so a comparison fails with a readable
    // difference instead of reading an empty optional.
    AudioDevice device(DeviceKind kind, const QString &serverName) const { return m_audio->device(kind, serverName).value_or(AudioDevice()); }
    AudioDevice output(const QString &serverName) const { return device(sink, serverName); }
    AudioDevice input(const QString &serverName) const { return device(source, serverName); }

private Q_SLOTS:
    // One connection serves the tests of this class, apart from those that make their own server
    // object. It is made in the background: isReady() turns true only while the event loop runs,
    // hence the wait before AudioSystem is built on it.
    void initTestCase()
    {
        m_server = std::make_unique<PulseSoundServer>();
        QTRY_VERIFY_WITH_TIMEOUT(m_server->isReady(), calmport::test::eventBoundMs);
        m_audio = std::make_unique<AudioSystem>(*m_server);
    }

    // Runs after each test function and after each row of its data. Tests begin with the built-in
    // pair as defaults and count on it. The waits matter as much as the commands: pactl changes
    // the server, and the next test must not start before our own view has followed.
    void cleanup()
    {
        pactl({u"set-default-sink"_s, u"builtin_speakers"_s});
        pactl({u"set-default-source"_s, u"builtin_mic"_s});
        QTRY_COMPARE_WITH_TIMEOUT(m_audio->defaultSink().value_or(AudioDevice()).description, u"Built-in Speakers"_s, settle);
        QTRY_COMPARE_WITH_TIMEOUT(m_audio->defaultSource().value_or(AudioDevice()).description, u"Built-in Microphone"_s, settle);
    }

    void cleanupTestCase()
    {
        // The audio system refers to the server, so it has to go first.
        m_audio.reset();
        m_server.reset();
    }

    void listsTheSimulatedDevices_data()
    {
        QTest::addColumn<DeviceKind>("kind");
        QTest::addColumn<QString>("serverName");
        QTest::addColumn<QString>("description");
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("address");

        // The headset's output and microphone share one address, which marks them as one piece of
        // hardware; the speaker has another.
        QTest::newRow("headset") << sink << "bt_headset" << "Headset" << Transport::Bluetooth << 16000.0 << "AA:BB:CC:DD:EE:01";
        QTest::newRow("headset microphone") << source << "bt_headset_mic" << "Headset Microphone" << Transport::Bluetooth << 16000.0 << "AA:BB:CC:DD:EE:01";
        QTest::newRow("Bluetooth speaker") << sink << "bt_speaker" << "Bluetooth Speaker" << Transport::Bluetooth << 48000.0 << "AA:BB:CC:DD:EE:02";
        QTest::newRow("built-in speakers") << sink << "builtin_speakers" << "Built-in Speakers" << Transport::BuiltIn << 48000.0 << "";
        QTest::newRow("built-in microphone") << source << "builtin_mic" << "Built-in Microphone" << Transport::BuiltIn << 48000.0 << "";
        QTest::newRow("USB output") << sink << "usb_output" << "USB Audio" << Transport::Usb << 44100.0 << "";
    }

    void listsTheSimulatedDevices()
    {
        QFETCH(DeviceKind, kind);
        QFETCH(QString, serverName);
        QFETCH(QString, address);
        QFETCH(double, rate);
        const auto found = m_audio->device(kind, serverName);
        QVERIFY(found);
        // QTEST compares with the row's column of that name, so these two columns need no fetch.
        QTEST(found->description, "description");
        QTEST(found->transport, "transport");
        QCOMPARE(found->kind, std::optional(kind));
        QCOMPARE(found->bluetoothAddress, address);
        // The expected value is wrapped in an optional of double because QCOMPARE takes two values
        // of the same type. A device without a known rate then fails the comparison too.
        QCOMPARE(m_audio->sampleRate(*found), std::optional<double>(rate));
        QVERIFY(m_audio->allDevices().contains(*found));
    }

    void listingLeavesOutMonitors()
    {
        const auto devices = m_audio->allDevices();
        // Four outputs and two microphones. A monitor let through would raise the count, and the
        // loop below would give its name.
        QCOMPARE(devices.size(), 6);
        QSet<QString> names;
        for (const AudioDevice &found : devices) {
            QVERIFY2(!found.name.endsWith(u".monitor"_s), qPrintable(found.name));
            names.insert(found.name);
        }
        // A set drops repeats, so equal sizes mean that no name is listed twice.
        QCOMPARE(names.size(), devices.size());
        // Of the two microphones the headset's own is passed over: it would be no way out when the
        // headset is the problem.
        QCOMPARE(MicrophoneFallback(*m_audio).candidate(), input(u"builtin_mic"_s));
        QCOMPARE(m_audio->builtInSink(), output(u"builtin_speakers"_s));
        // Null sinks belong to no card.
        QVERIFY(output(u"bt_headset"_s).card.isEmpty());
    }

    void devicesThatComeAndGo_data()
    {
        QTest::addColumn<QString>("properties");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("description");
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<QString>("address");

        // The profile bap-sink makes it LE audio rather than classic Bluetooth, and the lower-case
        // address comes out in upper case.
        QTest::newRow("LE audio earbuds") << "device.description='LE Buds' device.bus=bluetooth api.bluez5.profile=bap-sink api.bluez5.address=aa:bb:cc:dd:ee:03"
                                          << true << "LE Buds" << Transport::BluetoothLE << "AA:BB:CC:DD:EE:03";
        QTest::newRow("PulseAudio's Bluetooth properties")
            << "device.description='Old Headset' device.api=bluez device.string=AA:BB:CC:DD:EE:04 bluez.path=/org/bluez/hci0/dev_AA_BB_CC_DD_EE_04" << true
            << "Old Headset" << Transport::Bluetooth << "AA:BB:CC:DD:EE:04";
        // With no device.string the address is read from the end of the path:
        // dev_AA_BB_CC_DD_EE_05 gives AA:BB:CC:DD:EE:05.
        QTest::newRow("address only in bluez.path") << "device.description='Path Only' device.api=bluez bluez.path=/org/bluez/hci0/dev_AA_BB_CC_DD_EE_05"
                                                    << true << "Path Only" << Transport::Bluetooth << "AA:BB:CC:DD:EE:05";
        // A string that is no address costs the device its address, not its place in the list or
        // its transport.
        QTest::newRow("Bluetooth with a malformed address") << "device.description='Odd' device.bus=bluetooth device.string=not-an-address" << true << "Odd"
                                                            << Transport::Bluetooth << "";
        QTest::newRow("address on a wired device is not taken") << "device.description='Dock' device.bus=usb device.string=AA:BB:CC:DD:EE:06" << true
                                                                << "Dock" << Transport::Usb << "";
        // This row and the next share the bus pci, so the profile name has to tell them apart:
        // hdmi-stereo-extra1 gives Hdmi, analog-stereo gives BuiltIn.
        QTest::newRow("monitor on the graphics card") << "device.description='Monitor' device.bus=pci device.profile.name=hdmi-stereo-extra1" << true
                                                      << "Monitor" << Transport::Hdmi << "";
        QTest::newRow("sound card's own speakers") << "device.description='Speakers' device.bus=pci device.profile.name=analog-stereo" << true
                                                   << "Speakers" << Transport::BuiltIn << "";
        QTest::newRow("unknown bus") << "device.description='Firewire Box' device.bus=ieee1394" << true << "Firewire Box" << Transport::Unknown << "";
        QTest::newRow("names beyond ASCII") << "device.description='Écouteurs ♫' device.bus=usb" << true << "Écouteurs ♫" << Transport::Usb << "";
        // The only row that is not listed. Its empty description and unknown transport are not
        // compared, since the test returns early.
        QTest::newRow("no description") << "device.description='' device.bus=usb" << false << "" << Transport::Unknown << "";
    }

    // Each row loads a null sink with the given properties, looks at what AudioSystem makes of it,
    // and unloads it again by leaving the inner scope. The sink has the same name each time, so a
    // row may end only once it is gone from our list.
    void devicesThatComeAndGo()
    {
        QFETCH(QString, properties);
        QFETCH(bool, listed);
        const QString serverName = u"extra_device"_s;
        const int before = m_audio->allDevices().size();
        {
            TemporarySink extra(serverName, properties);
            QVERIFY(extra.loaded());
            // First the server itself must list the sink; after that, a device missing from our
            // side is a matter of our reading, not of a module that is slow to load.
            QTRY_VERIFY_WITH_TIMEOUT(serverIndex(u"sinks"_s, serverName) >= 0, settle);
            if (!listed) {
                // Nothing to wait for: check that we are in step, then that the device is absent.
                TemporarySink marker(u"marker"_s, u"device.description=Marker"_s);
                QTRY_VERIFY_WITH_TIMEOUT(m_audio->device(sink, u"marker"_s), settle);
                // The two layers differ on purpose: the server object reports the sink, and
                // AudioSystem leaves it out for want of a description.
                QVERIFY(m_server->device(sink, serverName));
                QVERIFY(!m_audio->device(sink, serverName));
                return;
            }
            QTRY_VERIFY_WITH_TIMEOUT(m_audio->device(sink, serverName), settle);
            const AudioDevice found = output(serverName);
            QTEST(found.description, "description");
            QTEST(found.transport, "transport");
            QTEST(found.bluetoothAddress, "address");
            QCOMPARE(m_audio->allDevices().size(), before + 1);
        }
        // The destructor has unloaded the sink, but the news of it takes a turn through the event
        // loop, so this has to wait.
        QTRY_VERIFY_WITH_TIMEOUT(!m_audio->device(sink, serverName), settle);
        QCOMPARE(m_audio->allDevices().size(), before);
    }

    void readsAndSetsTheDefaults()
    {
        QCOMPARE(m_audio->defaultSink(), output(u"builtin_speakers"_s));
        QCOMPARE(m_audio->defaultSource(), input(u"builtin_mic"_s));

        // A read right after a write sees it, and so does the server.
        QCOMPARE(resultOf(m_audio->setDefaultSink(output(u"bt_speaker"_s), {})), std::optional(true));
        QCOMPARE(m_audio->defaultSink(), output(u"bt_speaker"_s));
        QCOMPARE(defaultName(u"sink"_s), u"bt_speaker"_s);
        QCOMPARE(resultOf(m_audio->setDefaultSource(input(u"bt_headset_mic"_s), {})), std::optional(true));
        QCOMPARE(m_audio->defaultSource(), input(u"bt_headset_mic"_s));
        QCOMPARE(defaultName(u"source"_s), u"bt_headset_mic"_s);

        // Changes made elsewhere arrive too.
        QVERIFY(pactl({u"set-default-sink"_s, u"usb_output"_s}));
        // Nobody here asked for this change, so it arrives as an event of the server and needs the
        // wait that the writes above do without.
        QTRY_COMPARE_WITH_TIMEOUT(m_audio->defaultSink(), output(u"usb_output"_s), settle);
    }

    void refusedWrites()
    {
        // Names the server does not know, and a card that does not exist.
        QCOMPARE(resultOf(m_server->setDefaultSink(u"no_such_sink"_s, {})), std::optional(false));
        QCOMPARE(resultOf(m_server->setDefaultSource(u"no_such_source"_s, {})), std::optional(false));
        QCOMPARE(resultOf(m_server->setSuspended(sink, u"no_such_sink"_s, true, {})), std::optional(false));
        // The server's refusal is logged where it is answered, with libpulse's name for it and
        // the reason the write was made, in one line.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^card no_such_card profile a2dp-sink: \\S.* \\(the user's choice\\)$"_s));
        QCOMPARE(resultOf(m_server->setCardProfile(u"no_such_card"_s, u"a2dp-sink"_s, u"the user's choice"_s)), std::optional(false));
        // An index far above those in use, yet not PA_INVALID_INDEX, which has a meaning of its
        // own.
        QCOMPARE(resultOf(m_server->moveRecordingStream(0xfffffff0, u"builtin_mic"_s, {})), std::optional(false));
        // A refused write must leave no trace: neither our state nor the server may show one of
        // the names tried above.
        QCOMPARE(m_audio->defaultSink(), output(u"builtin_speakers"_s));
        QCOMPARE(defaultName(u"sink"_s), u"builtin_speakers"_s);
    }

    void settingADeviceThatHasGone()
    {
        // Kept outside the scope so that the description of the device outlives the sink itself.
        AudioDevice gone;
        {
            TemporarySink shortLived(u"short_lived"_s, u"device.description='Short Lived' device.bus=usb"_s);
            QTRY_VERIFY_WITH_TIMEOUT(m_audio->device(sink, u"short_lived"_s), settle);
            gone = output(u"short_lived"_s);
        }
        // At once (we may not know yet, the server does) and once it is known. pipewire-pulse
        // keeps a view for each client, and ours may still hold the sink for a moment.
        if (!onPipeWire())
            QCOMPARE(resultOf(m_audio->setDefaultSink(gone, {})), std::optional(false));
        QTRY_VERIFY_WITH_TIMEOUT(!m_audio->device(sink, gone.name), settle);
        QCOMPARE(resultOf(m_audio->setDefaultSink(gone, {})), std::optional(false));
        QCOMPARE(resultOf(m_audio->suspend(gone, {})), std::optional(false));
        // A device we no longer know is not running and has no sample rate; asking about it is
        // allowed and gives these answers rather than an error.
        QVERIFY(!m_audio->isRunning(gone));
        QVERIFY(!m_audio->sampleRate(gone));
        // The server may have made the short-lived sink its default; it picks the next in its own time.
        QTRY_COMPARE_WITH_TIMEOUT(m_audio->defaultSink(), output(u"builtin_speakers"_s), settle);
    }

    void runningWhileAStreamUsesTheDevice_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<DeviceKind>("kind");
        QTest::addColumn<QString>("serverName");
        QTest::newRow("playing") << "playback" << sink << "bt_speaker";
        // Not the built-in microphone: on PipeWire 1.4 it never suspends (tests/audio/null_devices.sh).
        QTest::newRow("recording") << "record" << source << "bt_headset_mic";
    }

    void runningWhileAStreamUsesTheDevice()
    {
        QFETCH(QString, mode);
        QFETCH(DeviceKind, kind);
        QFETCH(QString, serverName);
        const AudioDevice used = device(kind, serverName);
        // The device must be idle first. Were it running already, the stream would cause no change
        // and the wait below would time out.
        QVERIFY(!m_audio->isRunning(used));
        // The rules read the running state: each change of it is announced, no device came or
        // went for it.
        bool announcedRunning = false;
        // The state is read inside the handler, so the flag turns only if the signal comes and the
        // new state is in place at that moment. Polling isRunning() would pass without any signal.
        const auto watch = connect(m_server.get(), &SoundServer::changed, this, [&] { announcedRunning = m_audio->isRunning(used); });
        PacatStream stream(mode, serverName);
        QTRY_VERIFY_WITH_TIMEOUT(announcedRunning, settle);
        // Only the device in use changes; an output nobody plays to stays idle.
        QVERIFY(!m_audio->isRunning(output(u"usb_output"_s)));
        stream.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!announcedRunning, settle);
        // The handler writes to a local variable, while its context object lives on after this
        // function. The connection has to end before the variable does.
        disconnect(watch);
    }

    // The stream plays throughout, so the state of the device follows from the suspend and the
    // resume and not from a lack of use.
    void suspendClosesAndResumeReopens()
    {
        const AudioDevice speakers = output(u"builtin_speakers"_s);
        PacatStream stream(u"playback"_s, u"builtin_speakers"_s);
        QTRY_VERIFY_WITH_TIMEOUT(m_audio->isRunning(speakers), settle);

        // Acceptance is checked on both servers; the state that follows only on PulseAudio, where
        // the sink stays closed although a stream is attached.
        QCOMPARE(resultOf(m_audio->suspend(speakers, {})), std::optional(true));
        if (!onPipeWire()) { // PipeWire restarts a node that a stream drives at once
            QTRY_COMPARE_WITH_TIMEOUT(serverState(u"sinks"_s, u"builtin_speakers"_s), u"SUSPENDED"_s, settle);
            QTRY_VERIFY_WITH_TIMEOUT(m_server->device(sink, u"builtin_speakers"_s)->suspended, settle);
            QVERIFY(!m_audio->isRunning(speakers));
        }
        QCOMPARE(resultOf(m_audio->resume(speakers, {})), std::optional(true));
        // Open again: the stream plays on.
        QTRY_COMPARE_WITH_TIMEOUT(serverState(u"sinks"_s, u"builtin_speakers"_s), u"RUNNING"_s, settle);
        // The server's own list comes first and our view second, since our view follows by events.
        QTRY_VERIFY_WITH_TIMEOUT(m_audio->isRunning(speakers), settle);
        QVERIFY(!m_server->device(sink, u"builtin_speakers"_s)->suspended);
        QCOMPARE(m_audio->sampleRate(speakers), std::optional<double>(48000.0));
    }

    void recordingStreamsAndMovingThem()
    {
        // Counts the recordings on one source. The checks compare with an earlier count instead of
        // zero, so a stream that was already there does no harm.
        const auto on = [this](const QString &sourceName) {
            int count = 0;
            for (const RecordingStream &stream : m_server->recordingStreams())
                count += stream.source == sourceName ? 1 : 0;
            return count;
        };
        const int before = on(u"builtin_mic"_s);
        PacatStream recording(u"record"_s, u"builtin_mic"_s);
        QTRY_COMPARE_WITH_TIMEOUT(on(u"builtin_mic"_s), before + 1, settle);
        quint32 index = 0;
        for (const RecordingStream &stream : m_server->recordingStreams()) {
            if (stream.source == u"builtin_mic"_s)
                index = stream.index;
        }
        // PipeWire tells a stream that asked for its source from one that follows the default.
        const QList<RecordingStream> streams = m_server->recordingStreams();
        // Searched in a list held by a local variable, because the iterator must stay valid for
        // the check below.
        const auto asked = std::find_if(streams.cbegin(), streams.cend(), [&](const RecordingStream &stream) { return stream.index == index; });
        QVERIFY(asked != streams.cend());
        // Here pacat was given its source by name. PipeWire can tell, so the answer is false;
        // PulseAudio cannot, so it is no value at all.
        QCOMPARE(asked->followsDefault, onPipeWire() ? std::optional<bool>(false) : std::nullopt);
        {
            PacatStream following(u"record"_s, QString());
            QTRY_COMPARE_WITH_TIMEOUT(on(u"builtin_mic"_s), before + 2, settle);
            const QList<RecordingStream> now = m_server->recordingStreams();
            // An optional without a value is not equal to true. On PulseAudio the count is
            // therefore 0 although this stream does follow the default.
            const auto follows = std::count_if(now.cbegin(), now.cend(), [](const RecordingStream &stream) { return stream.followsDefault == true; });
            QCOMPARE(follows, onPipeWire() ? 1 : 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(on(u"builtin_mic"_s), before + 1, settle);

        const int onHeadset = on(u"bt_headset_mic"_s);
        // The stream is moved by its number and keeps it. It joins the headset's microphone and
        // leaves the built-in one in a single step, so the count there is checked without a second
        // wait.
        QCOMPARE(resultOf(m_server->moveRecordingStream(index, u"bt_headset_mic"_s, {})), std::optional(true));
        QTRY_COMPARE_WITH_TIMEOUT(on(u"bt_headset_mic"_s), onHeadset + 1, settle);
        QCOMPARE(on(u"builtin_mic"_s), before);
        recording.stop();
        // The stream ends on the source it was moved to, so the count falls there.
        QTRY_COMPARE_WITH_TIMEOUT(on(u"bt_headset_mic"_s), onHeadset, settle);
    }

    void oneSignalForDevicesAndDefaults()
    {
        QSignalSpy changed(m_server.get(), &SoundServer::changed);
        {
            TemporarySink announced(u"announced"_s, u"device.description=Announced device.bus=usb"_s);
            QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, settle);
            QVERIFY(m_audio->device(sink, u"announced"_s)); // in place when the signal comes
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m_audio->device(sink, u"announced"_s), settle);
        // At least one signal for the arrival and one for the departure. More are allowed, as the
        // server may report further changes on the way.
        QVERIFY(changed.count() >= 2);

        // Cleared before each step so that signals of the step before cannot satisfy the next
        // wait.
        changed.clear();
        QVERIFY(pactl({u"set-default-sink"_s, u"bt_headset"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, settle);
        QCOMPARE(m_audio->defaultSink(), output(u"bt_headset"_s));
        changed.clear();
        QVERIFY(pactl({u"set-default-source"_s, u"bt_headset_mic"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, settle);
        QCOMPARE(m_audio->defaultSource(), input(u"bt_headset_mic"_s));

        // Our own change is announced as well.
        changed.clear();
        QCOMPARE(resultOf(m_audio->setDefaultSink(output(u"usb_output"_s), {})), std::optional(true));
        // Checked without a wait: the signal has to have come by the time the write has ended.
        QVERIFY(changed.count() >= 1);
    }

    // The rule works on the real server while Bluetooth and time are doubles. It needs three
    // things together before it reports anything: the headset as output, its microphone as input,
    // and a recording that uses that microphone. They are set up one after the other, with a look
    // at the rule in between.
    void micRuleMovesInputToTheBuiltInMic()
    {
        ManualClock clock;
        FakeBluetooth noHeadsets(clock);
        BluetoothSystem bluetooth(noHeadsets, clock);
        Settings settings;
        Headsets headsets(*m_audio, bluetooth, clock, settings);
        MicCodecRule rule(*m_audio, headsets, clock);
        QVERIFY(!rule.detect());
        QCOMPARE(resultOf(m_audio->setDefaultSink(output(u"bt_headset"_s), {})), std::optional(true));
        QCOMPARE(resultOf(m_audio->setDefaultSource(input(u"bt_headset_mic"_s), {})), std::optional(true));
        QVERIFY(!rule.detect()); // idle, it costs nothing
        PacatStream recording(u"record"_s, QString()); // follows the default
        // The stream is started by another process and reaches us through the server, so the rule
        // sees it only after a while.
        QTRY_VERIFY_WITH_TIMEOUT(rule.detect(), settle);

        // A fix that does not finish in time counts as failed with an empty message, so the
        // comparison shows the difference instead of reading an empty optional.
        QCOMPARE(resultOf(rule.fix()).value_or(FixOutcome::failed({})).message(), u"OK - input switched to Built-in Microphone"_s);
        QCOMPARE(defaultName(u"source"_s), u"builtin_mic"_s);
        // The output stays on the headset. Only the input moves, which is what ends the recording
        // from its microphone.
        QCOMPARE(defaultName(u"sink"_s), u"bt_headset"_s);
        QVERIFY(!rule.detect());
    }

    // A default for a moment: on PipeWire the applied one, leaving the configured default as
    // it was; without PipeWire's tool, and on PulseAudio, the configured one.
    void momentaryDefaultSink_data()
    {
        QTest::addColumn<bool>("withTool");
        QTest::newRow("pw-metadata at hand") << true;
        QTest::newRow("no pw-metadata") << false;
    }

    void momentaryDefaultSink()
    {
        QFETCH(bool, withTool);
        QCOMPARE(resultOf(m_audio->setDefaultSink(output(u"bt_speaker"_s), {})), std::optional(true));
        QTRY_COMPARE_WITH_TIMEOUT(defaultName(u"sink"_s), u"bt_speaker"_s, settle);
        // The path is changed for the whole process, so it is put back before the first check. A
        // failing check returns from the function at once and would leave the later tests without
        // pactl. That is why the three outcomes are kept in variables and compared only
        // afterwards.
        const QByteArray path = qgetenv("PATH");
        if (!withTool)
            qputenv("PATH", QByteArray("/nonexistent"));
        const auto away = resultOf(m_audio->setMomentaryDefaultSink(output(u"builtin_speakers"_s), {}));
        // Waits like the QTRY macros, but hands back a bool instead of leaving the function, so
        // the second write and the restored path still follow.
        const bool awaySeen = QTest::qWaitFor([&] { return m_server->defaultSink() == u"builtin_speakers"_s; }, settle);
        const auto back = resultOf(m_audio->setMomentaryDefaultSink(output(u"bt_speaker"_s), {}));
        qputenv("PATH", path);
        QCOMPARE(away, std::optional(true));
        QVERIFY(awaySeen);
        QCOMPARE(back, std::optional(true));
        // Both the server's own answer and our view have to return to the speaker, with the tool
        // and without it.
        QTRY_COMPARE_WITH_TIMEOUT(defaultName(u"sink"_s), u"bt_speaker"_s, settle);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->defaultSink(), u"bt_speaker"_s, settle);
    }

    // The first half starts on another output: the rule makes the muted speakers the default,
    // pauses, and goes back. The second half starts on the speakers themselves, where there is no
    // other output to go through, and they are suspended and resumed instead. The manual clock
    // holds the rule inside its pause for as long as the checks there need.
    void reselectRuleGoesThroughTheSpeakersAndBack()
    {
        ManualClock clock;
        Settings settings;
        ReselectOutputRule rule(*m_audio, clock, settings);
        QCOMPARE(resultOf(m_audio->setDefaultSink(output(u"bt_speaker"_s), {})), std::optional(true));
        const AudioDevice speakers = output(u"builtin_speakers"_s);
        // A stream that follows the default plays all along; every report of the speakers is
        // looked at: they never play unmuted.
        PacatStream playing(u"playback"_s, QString());
        QTRY_COMPARE_WITH_TIMEOUT(serverState(u"sinks"_s, u"bt_speaker"_s), u"RUNNING"_s, settle);
        // An unknown mute state counts as muted here, so the check passes only if the speakers are
        // known to be unmuted. Further down value_or(false) does the reverse, where they must be
        // known to be muted.
        QVERIFY(!m_audio->isMuted(speakers).value_or(true));
        int heard = 0;
        int reports = 0;
        const auto watch = connect(m_server.get(), &SoundServer::deviceUpdated, this, [&] {
            // Counted to show that the handler was called at all; otherwise no unmuted playback
            // being heard would mean nothing.
            ++reports;
            if (m_audio->isRunning(speakers) && !m_audio->isMuted(speakers).value_or(true))
                ++heard;
        });

        ScopedTask task = rule.fix();
        // One pending sleep means that the rule has made its first switch and waits in the pause.
        // The state during the pause can be looked at from here until the clock is advanced.
        QTRY_COMPARE_WITH_TIMEOUT(clock.pendingSleeps(), 1, settle);
        QCOMPARE(defaultName(u"sink"_s), u"builtin_speakers"_s);
        // The stream is moved to the speakers, muted.
        QTRY_VERIFY_WITH_TIMEOUT(m_audio->isRunning(speakers), settle);
        QVERIFY(m_audio->isMuted(speakers).value_or(false));
        // Ends the pause without real time passing. What follows depends on the server, so it is
        // waited for in real time.
        clock.advance(ReselectOutputRule::pause);
        // Unmuted once the server reported the stream gone from the speakers, not at a deadline.
        QVERIFY(finish(task));
        QCOMPARE(QCoro::waitFor(*task).message(), u"OK - output re-selected: Bluetooth Speaker"_s);
        QCOMPARE(defaultName(u"sink"_s), u"bt_speaker"_s);
        QCOMPARE(m_audio->defaultSink(), output(u"bt_speaker"_s));
        QTRY_COMPARE_WITH_TIMEOUT(serverState(u"sinks"_s, u"bt_speaker"_s), u"RUNNING"_s, settle);
        QVERIFY(!m_audio->isMuted(speakers).value_or(true));
        disconnect(watch);
        QVERIFY(reports > 0);
        QCOMPARE(heard, 0);
        // Stopped before the second half, which closes the speakers: PipeWire would open them
        // again at once for a stream that plays.
        playing.stop();

        // On the speakers themselves they are closed for the pause and opened again.
        QCOMPARE(resultOf(m_audio->setDefaultSink(output(u"builtin_speakers"_s), {})), std::optional(true));
        ScopedTask again = rule.fix();
        QTRY_COMPARE_WITH_TIMEOUT(clock.pendingSleeps(), 1, settle);
        // The speakers were the default from the start, so the default says nothing about the
        // pause; the closed sink does.
        QTRY_COMPARE_WITH_TIMEOUT(serverState(u"sinks"_s, u"builtin_speakers"_s), u"SUSPENDED"_s, settle);
        clock.advance(ReselectOutputRule::pause);
        QVERIFY(finish(again));
        QCOMPARE(QCoro::waitFor(*again).message(), u"OK - output reopened: Built-in Speakers"_s);
        // Opened: a stream plays into it at once.
        PacatStream stream(u"playback"_s, u"builtin_speakers"_s);
        QTRY_COMPARE_WITH_TIMEOUT(serverState(u"sinks"_s, u"builtin_speakers"_s), u"RUNNING"_s, settle);
    }

    // The whole path on a real server: pactl changes the defaults, the server object signals it,
    // the engine waits for the settle delay on the manual clock, evaluates the rules and applies
    // the fix, and the history gets its line. Nothing here calls the rule's fix() directly.
    void engineFixesTheHeadsetMicOnItsOwn()
    {
        ManualClock clock;
        Settings settings;
        // Without this setting the engine would not be expected to act on its own, and the wait
        // for the history line would run out.
        settings.setBool(SettingsKeys::autoFix, true);
        EngineDoubles quiet(clock); // no headsets
        Headsets headsets(*m_audio, quiet.bluetooth, clock, settings);
        const auto mic = std::make_shared<MicCodecRule>(*m_audio, headsets, clock);
        HistoryLog history(settings, clock);
        RecordingNotifier notifier;
        RecordingUsageEvents usage;
        // The engine is given its surroundings from outside and is made last. It is reset by hand
        // at the end, while the things it was given still exist.
        auto engine = std::make_unique<Engine>(EngineDeps{.settings = settings,
                                                          .clock = clock,
                                                          .audio = *m_audio,
                                                          .bluetooth = quiet.bluetooth,
                                                          .interlock = quiet.interlock,
                                                          .session = quiet.session,
                                                          .history = history,
                                                          .notifier = notifier,
                                                          .usage = usage,
                                                          .rules = {mic, std::make_shared<ReselectOutputRule>(*m_audio, clock, settings)}});
        QVERIFY(engine->issues().isEmpty());
        // The fix may finish before advance() returns, so the issue is seen as it is published.
        QList<QStringList> published;
        // Keeps a copy of the issues at each signal. A fix that follows quickly would have emptied
        // the list before a check afterwards could see it.
        QObject::connect(engine.get(), &Engine::issuesChanged, engine.get(), [&] { published.append(engine->issues()); });

        // A headset takes over both directions, as when it connects; the changes reach the
        // engine and it evaluates once they have settled.
        QVERIFY(pactl({u"set-default-sink"_s, u"bt_headset"_s}));
        QVERIFY(pactl({u"set-default-source"_s, u"bt_headset_mic"_s}));
        // Both defaults have to be in place before the recording starts, since it goes to whatever
        // source is the default then.
        QTRY_COMPARE_WITH_TIMEOUT(defaultName(u"source"_s), u"bt_headset_mic"_s, settle);
        PacatStream recording(u"record"_s, QString()); // follows the default
        // pacat takes a while to start on a busy machine: the server sees it first.
        QTRY_VERIFY_WITH_TIMEOUT(serverRecordsFrom(u"bt_headset_mic"_s), 4 * settle);
        // After the server, our own view has to know of the stream. Only then would an evaluation
        // by the engine find the issue, so the clock must not be advanced earlier.
        QTRY_VERIFY_WITH_TIMEOUT(mic->detect(), settle);
        // A pending sleep means that the engine has noticed the changes and waits for them to
        // settle. Advancing the clock before that would not shorten a sleep that starts later.
        QTRY_VERIFY_WITH_TIMEOUT(clock.pendingSleeps() >= 1, settle);
        clock.advance(Engine::settleDelay);
        // The history line is written with the outcome of the fix, so it serves as the sign that
        // the fix is over and its result can be checked.
        QTRY_VERIFY_WITH_TIMEOUT(!history.log().isEmpty(), settle);
        QVERIFY(published.contains(QStringList{u"mic-codec"_s}));
        QCOMPARE(history.log().constFirst().text, u"Bluetooth mic is lowering sound quality: OK - input switched to Built-in Microphone"_s);
        QCOMPARE(defaultName(u"source"_s), u"builtin_mic"_s);
        QVERIFY(engine->issues().isEmpty());
        clock.drain();
        engine.reset();
    }

    void aFreshReadingTakesOverWithoutAGap()
    {
        const QList<int> before = calmportClients();
        // The shared server object is expected to be the only client of ours at this point. An
        // earlier test that left a connection open would make the counts below meaningless.
        QCOMPARE(before.size(), 1);
        const QList<SoundDevice> devices = m_server->devices();
        const QString defaultSink = m_server->defaultSink();
        const quint64 sent = m_server->requestsSent();
        {
            // Whoever reads on a change sees the whole state throughout.
            bool gap = false;
            // Its lifetime ends the connection: when the scope is left, the handler and the locals
            // it refers to go together.
            QObject watcher;
            connect(m_server.get(), &SoundServer::changed, &watcher, [&] {
                // Once set, the flag stays set, so a gap at any one signal is remembered even if
                // the following signals find everything in place.
                gap = gap || !m_server->isReady() || m_server->devices().size() < devices.size() || m_server->defaultSink().isEmpty();
            });
            QSignalSpy updated(m_server.get(), &SoundServer::deviceUpdated);
            m_server->refresh();
            // The new connection replaces the old one, which is let go once its writes could be answered.
            QTRY_VERIFY_WITH_TIMEOUT(calmportClients().size() == 1 && calmportClients() != before, 2 * int(SoundServer::writeTimeout.count()) + settle);
            QVERIFY(m_server->requestsSent() >= sent + 5); // it listed everything
            QVERIFY(!gap);
            QVERIFY(updated.count() >= 1); // views redraw what the new reading says
        }
        QCOMPARE(m_server->devices().size(), devices.size());
        QCOMPARE(m_server->defaultSink(), defaultSink);

        // The new connection is followed, and takes writes.
        {
            TemporarySink extra(u"after_refresh"_s, u"device.description='After Refresh'"_s);
            QVERIFY(extra.loaded());
            QTRY_VERIFY_WITH_TIMEOUT(m_audio->device(sink, u"after_refresh"_s), settle);
            // Shows that writes go through the new connection as well as events. The new sink
            // becomes the default here and then goes away, leaving the server to choose another
            // until cleanup() sets the usual one.
            QCOMPARE(resultOf(m_audio->setDefaultSink(output(u"after_refresh"_s), {})), std::optional(true));
            QCOMPARE(pactl({u"get-default-sink"_s}).value_or(QString()).trimmed(), u"after_refresh"_s);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m_audio->device(sink, u"after_refresh"_s), settle);
    }

    // A switch noticed while a reading is under way may be newer than what that reading saw:
    // the refresh it asks for comes once the reading is over, never dropped.
    void aRefreshAskedDuringAReadingFollowsIt()
    {
        const quint64 sent = m_server->requestsSent();
        const QList<SoundDevice> devices = m_server->devices();
        m_server->refresh();
        // No event loop runs between the two calls, so the first reading cannot be over when the
        // second is asked for.
        m_server->refresh();
        // Two readings, each subscribing and listing everything.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requestsSent() >= sent + 12, 2 * settle);
        QTRY_VERIFY_WITH_TIMEOUT(calmportClients().size() == 1, 2 * int(SoundServer::writeTimeout.count()) + settle);
        QCOMPARE(m_server->devices().size(), devices.size());
        QVERIFY(m_server->isReady());
    }

    void noServerAtAll()
    {
        QTemporaryDir nowhere;
        // The address names a socket in a new, empty directory, so nothing can be listening there.
        PulseSoundServer server(u"unix:"_s + nowhere.filePath(u"native"_s));
        AudioSystem audio(server);
        QVERIFY(!server.isReady());
        QVERIFY(audio.allDevices().isEmpty());
        QVERIFY(!audio.defaultSink());
        QVERIFY(!audio.defaultSource());
        QVERIFY(!MicrophoneFallback(audio).candidate());
        // Refused at once: nothing to wait for.
        auto write = audio.setDefaultSink(output(u"builtin_speakers"_s), {});
        // Ready before any event loop has run, so the refusal is immediate and not the result of a
        // time limit.
        QVERIFY(write.isReady());
        QVERIFY(!QCoro::waitFor(write));
        ManualClock clock;
        FakeBluetooth noHeadsets(clock);
        BluetoothSystem bluetooth(noHeadsets, clock);
        Settings settings;
        Headsets headsets(audio, bluetooth, clock, settings);
        MicCodecRule rule(audio, headsets, clock);
        // The rule has to cope with an audio system that has no devices and no defaults, and finds
        // nothing to report.
        QVERIFY(!rule.detect());
    }

    void aServerThatStopsAnsweringFailsTheWrite()
    {
        // A server of its own, since freezing the shared one would stall the later tests and pactl
        // with it.
        PrivateSoundServer other;
        QVERIFY(other.start());
        PulseSoundServer server(other.address());
        QTRY_VERIFY_WITH_TIMEOUT(server.isReady(), calmport::test::eventBoundMs);
        const QString name = server.defaultSink();
        QVERIFY(!name.isEmpty());

        other.setFrozen(true);
        // Writes the name that is the default already. The outcome then depends only on whether
        // the server answers, and the write that succeeds later changes nothing.
        auto write = server.setDefaultSink(name, {});
        // Still open right after the call: the server counts as connected, so the write is sent
        // and waits, unlike the immediate refusal without a server.
        QVERIFY(!write.isReady());
        // Bounded: the write ends with false once its time is up.
        QVERIFY(finish(write, 5 * int(SoundServer::writeTimeout.count())));
        QVERIFY(!QCoro::waitFor(write));
        other.setFrozen(false);
        // The same server object has to take writes again once the server answers. It gets a
        // longer limit than usual, as it may need time to recover first.
        QCOMPARE(resultOf(server.setDefaultSink(name, {}), 5 * int(SoundServer::writeTimeout.count())), std::optional(true));
    }

    void survivesTheServerGoingAndComingBack()
    {
        PrivateSoundServer other;
        QVERIFY(other.start());
        PulseSoundServer server(other.address());
        QTRY_VERIFY_WITH_TIMEOUT(server.isReady(), calmport::test::eventBoundMs);
        AudioSystem audio(server);
        QSignalSpy changed(&server, &SoundServer::changed);
        QVERIFY(!audio.allDevices().isEmpty());
        QVERIFY(audio.defaultSink());
        // A copy of the device, used after the server has gone both for a write that must be
        // refused and for comparing names once it is back.
        const AudioDevice before = *audio.defaultSink();

        other.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!server.isReady(), settle);
        // Losing the server is announced like any other change, so whoever draws the devices
        // learns that they are gone.
        QVERIFY(changed.count() >= 1);
        QVERIFY(audio.allDevices().isEmpty());
        QVERIFY(!audio.defaultSink());
        QVERIFY(!audio.defaultSource());
        QCOMPARE(resultOf(audio.setDefaultSink(before, {})), std::optional(false));

        changed.clear();
        QVERIFY(other.start());
        // The object connects again on its own; nobody calls refresh() here. Its attempts may lie
        // as far apart as the longest retry interval, so the limit allows for three of them.
        QTRY_VERIFY_WITH_TIMEOUT(server.isReady(), 3 * int(PulseSoundServer::longestRetry.count()));
        QVERIFY(changed.count() >= 1);
        QVERIFY(!audio.allDevices().isEmpty());
        const auto after = audio.defaultSink();
        QVERIFY(after);
        // Compared by name: the simulated devices are made afresh with the server, and the name is
        // what stays the same.
        QCOMPARE(after->name, before.name);
        QCOMPARE(resultOf(audio.setDefaultSink(*after, {})), std::optional(true));

        changed.clear();
        {
            // The address puts the sink on the private server. Its arrival shows that the new
            // connection also receives events, beyond the first listing.
            TemporarySink extra(u"after_restart"_s, u"device.description='After Restart'"_s, other.address());
            QVERIFY(extra.loaded());
            QTRY_VERIFY_WITH_TIMEOUT(audio.device(sink, u"after_restart"_s), settle);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!audio.device(sink, u"after_restart"_s), settle);
        // One change for the sink's arrival and one for its departure, counted since the clear
        // above.
        QVERIFY(changed.count() >= 2);
    }
};

QTEST_GUILESS_MAIN(PulseSoundServerTest)
#include "test_pulse_sound_server.moc"
