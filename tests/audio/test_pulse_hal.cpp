// The audio layer against a real sound server with simulated devices (see sim.sh).
#include "support/sound_server.h"

#include "support/manual_clock.h"
#include "support/test_support.h"

#include "audio/audio_system.h"
#include "audio/pulse_hal.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "engine/settings_keys.h"
#include "rules/mic_codec_rule.h"
#include "rules/reselect_output_rule.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace calmport;
using namespace calmport::test;
using namespace std::chrono_literals;

namespace {

// Upper limit for the QTRY macros below, which poll and go on as soon as their condition holds; a
// larger value lengthens a run when a condition fails, not when it is met.
constexpr int settle = 5000; // ms a change may take to reach the layer through the server

// Counts the calls of listeners on the three system properties.
class Heard final : public QObject
{
public:
    // Keyed by selector. A selector without an entry has not been heard yet and reads as 0.
    QHash<quint32, int> calls;

    // The listener holds its own copy of selector, since the loop variable is gone by the time a
    // change arrives. Each call adds one, so a test can check that a change was announced exactly
    // once, not merely announced.
    void listen(Hal &hal)
    {
        for (const std::uint32_t selector : {HalSelector::defaultInput, HalSelector::defaultOutput, HalSelector::devices})
            hal.addPropertyListener(AudioSystem::system, AudioSystem::address(selector), this, [this, selector] { ++calls[selector]; });
    }
    // Goes through value(), which gives 0 for a missing key and inserts nothing, so a test may
    // poll it while waiting for the first call.
    int operator[](std::uint32_t selector) const { return calls.value(selector); }
};

// A uid is the server's name alone or, with a Bluetooth address, name/address. The slash in the
// prefix test keeps similar names apart: bt_headset finds "bt_headset/AA:BB:CC:DD:EE:01" but not
// "bt_headset_mic/AA:BB:CC:DD:EE:01", where an underscore follows. Inputs and outputs are searched
// alike, and the first match is returned.
std::optional<AudioDevice> byServerName(const AudioSystem &audio, const QString &name)
{
    for (const AudioDevice &device : audio.allDevices()) {
        if (device.uid == name || device.uid.startsWith(name + u'/'))
            return device;
    }
    return std::nullopt;
}

// pacat playing silence into a sink, or recording a source into nothing.
class Stream
{
public:
    // Returns once the pacat process runs, which is earlier than the moment the server has its
    // stream, so callers poll isRunning() afterwards. A failed start is not reported here; it
    // shows as a timeout in that poll.
    Stream(const QString &mode, const QString &device)
    {
        // /dev/zero never ends, so the playback lasts until stop(). A recording is sent to the
        // null device because its output would otherwise pile up in the buffer of QProcess, which
        // nobody reads.
        if (mode == u"playback"_qs)
            m_process.setStandardInputFile(u"/dev/zero"_qs);
        else
            m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(u"pacat"_qs, {u"--"_qs + mode, u"--device="_qs + device, u"--latency-msec=50"_qs});
        m_process.waitForStarted(5000);
    }
    ~Stream() { stop(); }
    // Kills pacat and waits for the process to end. The server may still take a moment to drop the
    // stream, so tests poll for that too.
    void stop()
    {
        // Lets the destructor call stop() again after a test has already done so, and covers a
        // pacat that never started.
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
};

} // namespace

// The tests share one PulseHal and one AudioSystem, made in initTestCase(). Qt Test runs the slots
// in the order of their declaration and calls cleanup() after each test and each data row. What
// carries over is the state of the server, above all its two defaults. Changes are either made
// from outside (pactl, TemporarySink, Stream) and awaited through m_audio, or made through m_audio
// and looked up on the server. The last two tests build a hal of their own, one without a server
// and one with a private server they can stop.
class PulseHalTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PulseHal> m_hal;
    // Built on *m_hal and therefore declared after it: members are destroyed in reverse order, so
    // this one goes first.
    std::unique_ptr<AudioSystem> m_audio;

    // Gives a default AudioDevice when nothing matches. Compared with an optional such as
    // defaultOutput() this still fails as it should: an empty optional equals no device, not even
    // a default one, so two missing devices do not pass for a match.
    AudioDevice device(const QString &serverName) const { return byServerName(*m_audio, serverName).value_or(AudioDevice()); }

private Q_SLOTS:
    // A failure here makes Qt Test skip the tests, which is why they use m_audio without checking
    // it.
    void initTestCase()
    {
        m_hal = std::make_unique<PulseHal>();
        QVERIFY(m_hal->waitUntilReady(10s));
        m_audio = std::make_unique<AudioSystem>(*m_hal);
    }

    // Puts the defaults back with pactl, not through the layer under test, and then waits until
    // the layer has seen it. Without the wait the next test could start on the defaults of this
    // one. It also runs after a test that failed halfway.
    void cleanup()
    {
        pactl({u"set-default-sink"_qs, u"builtin_speakers"_qs});
        pactl({u"set-default-source"_qs, u"builtin_mic"_qs});
        // A missing default becomes a device without a name, so the comparison is simply tried
        // again until the limit.
        QTRY_COMPARE_WITH_TIMEOUT(m_audio->defaultOutput().value_or(AudioDevice()).name, u"Built-in Speakers"_qs, settle);
        QTRY_COMPARE_WITH_TIMEOUT(m_audio->defaultInput().value_or(AudioDevice()).name, u"Built-in Microphone"_qs, settle);
    }

    // The AudioSystem refers to the hal and has to go before it.
    void cleanupTestCase()
    {
        m_audio.reset();
        m_hal.reset();
    }

    // One row for each of the six simulated devices;
    // listingLeavesOutMonitorsAndNumbersDevicesApart() counts the same six, so a device added to
    // the simulation needs a change in both. The headset and its microphone are two devices with
    // one address. An empty address means that the uid has no suffix.
    void listsTheSimulatedDevices_data()
    {
        QTest::addColumn<QString>("serverName");
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint32>("transport");
        QTest::addColumn<bool>("hasInput");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("address");

        QTest::newRow("headset") << "bt_headset" << "Headset" << HalTransport::bluetooth << false << 16000.0 << "AA:BB:CC:DD:EE:01";
        QTest::newRow("headset microphone") << "bt_headset_mic" << "Headset Microphone" << HalTransport::bluetooth << true << 16000.0 << "AA:BB:CC:DD:EE:01";
        QTest::newRow("Bluetooth speaker") << "bt_speaker" << "Bluetooth Speaker" << HalTransport::bluetooth << false << 48000.0 << "AA:BB:CC:DD:EE:02";
        QTest::newRow("built-in speakers") << "builtin_speakers" << "Built-in Speakers" << HalTransport::builtIn << false << 48000.0 << "";
        QTest::newRow("built-in microphone") << "builtin_mic" << "Built-in Microphone" << HalTransport::builtIn << true << 48000.0 << "";
        QTest::newRow("USB output") << "usb_output" << "USB Audio" << HalTransport::usb << false << 44100.0 << "";
    }

    // QTEST compares with the column of the given name, so name and transport are not fetched. The
    // columns that go into a calculation are.
    void listsTheSimulatedDevices()
    {
        QFETCH(QString, serverName);
        QFETCH(QString, address);
        QFETCH(bool, hasInput);
        QFETCH(double, rate);
        const auto found = byServerName(*m_audio, serverName);
        QVERIFY(found);
        QTEST(found->name, "name");
        // The cast gives the value the type of its column, which QTEST needs for the comparison.
        QTEST(quint32(found->transport), "transport");
        QCOMPARE(found->hasInput, hasInput);
        QCOMPARE(found->hasOutput, !hasInput);
        // bt_speaker becomes "bt_speaker/AA:BB:CC:DD:EE:02", while usb_output, having no address,
        // stays "usb_output".
        QCOMPARE(found->uid, address.isEmpty() ? serverName : serverName + u'/' + address);
        QCOMPARE(m_audio->sampleRate(*found), std::optional<double>(rate));
        // Two rates are offered, the device's own first. The second is 48000 unless that is the
        // own rate, then 44100: 16000 gives {16000, 48000}, 44100 gives {44100, 48000} and 48000
        // gives {48000, 44100}. The order counts in this comparison.
        QCOMPARE(m_audio->availableSampleRates(*found), (QList<double>{rate, rate == 48000 ? 44100.0 : 48000.0}));
        QCOMPARE(m_audio->device(found->id), found);
    }

    // The server gives each sink a monitor source named after it. The six devices are four sinks
    // and two microphones; with the monitors they would be ten.
    void listingLeavesOutMonitorsAndNumbersDevicesApart()
    {
        const auto devices = m_audio->allDevices();
        QCOMPARE(devices.size(), 6);
        // PulseAudio numbers sinks and sources separately, so a sink and a source may have the
        // same index there. The ids of the layer have to differ all the same, because device(id)
        // looks among both.
        QSet<AudioObjectID> ids;
        for (const AudioDevice &found : devices) {
            // The number of the system object is taken: the system properties are addressed to it,
            // so no device may have that one or a lower one.
            QVERIFY2(found.id > AudioSystem::system, qPrintable(found.uid));
            QVERIFY2(!found.uid.endsWith(u".monitor"_qs), qPrintable(found.uid));
            ids.insert(found.id);
        }
        QCOMPARE(ids.size(), devices.size());
        QCOMPARE(m_audio->builtInInput(), device(u"builtin_mic"_qs));
        QCOMPARE(m_audio->builtInOutput(), device(u"builtin_speakers"_qs));
    }

    // Each row is the property list of one temporary sink and what the layer should make of it.
    // The uid suffix is the slash and the address in capitals, or empty.
    void devicesThatComeAndGo_data()
    {
        QTest::addColumn<QString>("properties");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint32>("transport");
        QTest::addColumn<QString>("uidSuffix");

        // The bap profile is what sets this row apart from classic Bluetooth, and the address
        // given in small letters has to come out in capitals.
        QTest::newRow("LE audio earbuds") << "device.description='LE Buds' device.bus=bluetooth api.bluez5.profile=bap-sink api.bluez5.address=aa:bb:cc:dd:ee:03"
                                          << true << "LE Buds" << HalTransport::bluetoothLE << "/AA:BB:CC:DD:EE:03";
        QTest::newRow("bluez5 api, no bus") << "device.description='Old Headset' device.api=bluez5 device.string=AA:BB:CC:DD:EE:04" << true << "Old Headset"
                                            << HalTransport::bluetooth << "/AA:BB:CC:DD:EE:04";
        // An address that cannot be read costs the device its suffix, not its place in the list or
        // its transport.
        QTest::newRow("Bluetooth with a malformed address") << "device.description='Odd' device.bus=bluetooth device.string=not-an-address" << true << "Odd"
                                                            << HalTransport::bluetooth << "";
        // This row and the next have the same bus, pci; the profile name decides between hdmi and
        // builtIn.
        QTest::newRow("monitor on the graphics card") << "device.description='Monitor' device.bus=pci device.profile.name=hdmi-stereo-extra1"
                                                      << true << "Monitor" << HalTransport::hdmi << "";
        QTest::newRow("sound card's own speakers") << "device.description='Speakers' device.bus=pci device.profile.name=analog-stereo"
                                                   << true << "Speakers" << HalTransport::builtIn << "";
        // A bus the layer does not know gives transport 0, and the device is listed nevertheless.
        QTest::newRow("unknown bus") << "device.description='Firewire Box' device.bus=ieee1394" << true << "Firewire Box" << 0u << "";
        QTest::newRow("names beyond ASCII") << "device.description='Écouteurs ♫' device.bus=usb" << true << "Écouteurs ♫" << HalTransport::usb << "";
        // The columns after listed are not looked at in this row, because the test returns before
        // it reads them.
        QTest::newRow("no description") << "device.description='' device.bus=usb" << false << "" << 0u << "";
    }

    // The inner block sets the life of the sink: it is loaded at the top and unloaded at the
    // closing brace, after which the device has to disappear from the layer.
    void devicesThatComeAndGo()
    {
        QFETCH(QString, properties);
        QFETCH(bool, listed);
        const QString serverName = u"extra_device"_qs;
        const int before = m_audio->allDevices().size();
        {
            TemporarySink sink(serverName, properties);
            QVERIFY(sink.loaded());
            // Asks the server itself first, so that a sink the server never made is told apart
            // from one the layer failed to list.
            QTRY_VERIFY_WITH_TIMEOUT(serverIndex(u"sinks"_qs, serverName) >= 0, settle);
            if (!listed) {
                // Nothing to wait for: check that the layer is in step, then that the device is absent.
                TemporarySink marker(u"marker"_qs, u"device.description=Marker"_qs);
                // The marker is loaded after the extra sink. Once the layer lists it, the earlier
                // sink has been dealt with too, and its absence is a decision and not a delay.
                QTRY_VERIFY_WITH_TIMEOUT(byServerName(*m_audio, u"marker"_qs), settle);
                QVERIFY(!byServerName(*m_audio, serverName));
                return;
            }
            QTRY_VERIFY_WITH_TIMEOUT(byServerName(*m_audio, serverName), settle);
            const AudioDevice found = *byServerName(*m_audio, serverName);
            QTEST(found.name, "name");
            QTEST(quint32(found.transport), "transport");
            QFETCH(QString, uidSuffix);
            QCOMPARE(found.uid, serverName + uidSuffix);
            // Exactly one more, although the server has also gained the monitor of the new sink.
            QCOMPARE(m_audio->allDevices().size(), before + 1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!byServerName(*m_audio, serverName), settle);
        QCOMPARE(m_audio->allDevices().size(), before);
    }

    // The plain QCOMPARE after a write allows no delay: the layer has to show its own change at
    // once. The change made by pactl comes in through the event loop, hence the polling at the
    // end.
    void readsAndSetsTheDefaults()
    {
        QCOMPARE(m_audio->defaultOutput(), device(u"builtin_speakers"_qs));
        QCOMPARE(m_audio->defaultInput(), device(u"builtin_mic"_qs));

        // A read right after a write sees it, and so does the server.
        QVERIFY(m_audio->setDefaultOutput(device(u"bt_speaker"_qs)));
        QCOMPARE(m_audio->defaultOutput(), device(u"bt_speaker"_qs));
        QCOMPARE(defaultName(u"sink"_qs), u"bt_speaker"_qs);
        QVERIFY(m_audio->setDefaultInput(device(u"bt_headset_mic"_qs)));
        QCOMPARE(m_audio->defaultInput(), device(u"bt_headset_mic"_qs));
        QCOMPARE(defaultName(u"source"_qs), u"bt_headset_mic"_qs);

        // Changes made elsewhere arrive too.
        QVERIFY(pactl({u"set-default-sink"_qs, u"usb_output"_qs}));
        QTRY_COMPARE_WITH_TIMEOUT(m_audio->defaultOutput(), device(u"usb_output"_qs), settle);
    }

    // Every write here has to fail without a side effect; the two comparisons at the end check
    // that the default is the same in the layer and on the server.
    void refusedDefaultChanges()
    {
        const AudioDevice speakers = device(u"builtin_speakers"_qs);
        // An output is no input and an input no output; 0 and unknown numbers are nothing.
        QVERIFY(!m_audio->setDefaultInput(speakers));
        QVERIFY(!m_audio->setDefaultOutput(device(u"builtin_mic"_qs)));
        AudioDevice nothing;
        QVERIFY(!m_audio->setDefaultOutput(nothing));
        // A number that no device was given, as opposed to the 0 of a default AudioDevice tried
        // before.
        nothing.id = 0xfffffff0;
        QVERIFY(!m_audio->setDefaultOutput(nothing));
        const std::uint16_t half = 0;
        // Two bytes cannot hold a device number; 0xfffffff0 above needs four. The size has to be
        // checked before the value is read.
        QVERIFY(m_hal->setPropertyData(AudioSystem::system, AudioSystem::address(HalSelector::defaultOutput), sizeof(half), &half) != halNoError);
        // The device list can be read and listened to but not written.
        QVERIFY(m_hal->setPropertyData(AudioSystem::system, AudioSystem::address(HalSelector::devices), 0, nullptr) != halNoError);
        QCOMPARE(m_audio->defaultOutput(), speakers);
        QCOMPARE(defaultName(u"sink"_qs), u"builtin_speakers"_qs);
    }

    // Keeps a copy of the device beyond the life of its sink, as a caller does that remembers a
    // device while it is unplugged.
    void settingADeviceThatHasGone()
    {
        AudioDevice gone;
        {
            TemporarySink sink(u"short_lived"_qs, u"device.description='Short Lived' device.bus=usb"_qs);
            QTRY_VERIFY_WITH_TIMEOUT(byServerName(*m_audio, u"short_lived"_qs), settle);
            gone = *byServerName(*m_audio, u"short_lived"_qs);
        }
        // At once (the layer may not know yet, the server does) and once it is known.
        QVERIFY(!m_audio->setDefaultOutput(gone));
        // From here on the layer has forgotten the number, so the calls below are answered without
        // a device behind them: writes fail, isRunning() is false and the rate is empty.
        QTRY_VERIFY_WITH_TIMEOUT(!m_audio->device(gone.id), settle);
        QVERIFY(!m_audio->setDefaultOutput(gone));
        QVERIFY(!m_audio->setSampleRate(gone, 48000));
        QVERIFY(!m_audio->isRunning(gone));
        QVERIFY(!m_audio->sampleRate(gone));
        QCOMPARE(m_audio->defaultOutput(), device(u"builtin_speakers"_qs));
    }

    void runningWhileAStreamUsesTheDevice_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("serverName");
        QTest::newRow("playing") << "playback" << "bt_speaker";
        QTest::newRow("recording") << "record" << "builtin_mic";
    }

    // The device must be idle at the start, or the wait after the stream's start would prove
    // nothing. The copy in used stays valid throughout, since isRunning() looks up the current
    // state.
    void runningWhileAStreamUsesTheDevice()
    {
        QFETCH(QString, mode);
        QFETCH(QString, serverName);
        const AudioDevice used = device(serverName);
        QVERIFY(!m_audio->isRunning(used));
        Stream stream(mode, serverName);
        QTRY_VERIFY_WITH_TIMEOUT(m_audio->isRunning(used), settle);
        // The running state belongs to one device; a stream elsewhere must not set it.
        QVERIFY(!m_audio->isRunning(device(u"usb_output"_qs)));
        stream.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!m_audio->isRunning(used), settle);
    }

    // Writing the rate a device already has makes the layer suspend and resume it. As the rate is
    // the same before and after, the reopening is proved by the server's change events, counted
    // before and after the write.
    void aNewRateReopensTheDevice()
    {
        const AudioDevice speakers = device(u"builtin_speakers"_qs);
        // pactl subscribe names a sink by its number, not by its name.
        const int index = serverIndex(u"sinks"_qs, u"builtin_speakers"_qs);
        QVERIFY(index >= 0);
        Stream stream(u"playback"_qs, u"builtin_speakers"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(m_audio->isRunning(speakers), settle);

        // Watch the server's own events: the device must be suspended and resumed.
        QProcess events;
        events.start(u"pactl"_qs, {u"subscribe"_qs});
        QVERIFY(events.waitForStarted(5000));
        // Collects all output so far, because each read returns just what is new and may end in
        // the middle of a line. Counting over the whole text finds such a line once its rest has
        // come.
        QString seen;
        const auto count = [&](const QString &facility, int serverIndex) {
            seen += QString::fromUtf8(events.readAllStandardOutput());
            // The line break at the end of the pattern is needed: without it a search for "#1"
            // would also count "#12".
            return seen.count(u"'change' on %1 #%2\n"_qs.arg(facility).arg(serverIndex));
        };
        const auto sinkEvents = [&] { return count(u"sink"_qs, index); };
        // Two toggles make two change events and leave the mute state as it was. The wait below
        // calls this again at each poll, since events from before the subscription is live are
        // lost.
        const auto toggleMute = [](const QString &kind, const QString &name) {
            return pactl({u"set-"_qs + kind + u"-mute"_qs, name, u"toggle"_qs}) && pactl({u"set-"_qs + kind + u"-mute"_qs, name, u"toggle"_qs});
        };
        // The subscription is live once it reports changes of our making; the server reports
        // in order, so once a later marker is in, every earlier echo is too.
        QTRY_VERIFY_WITH_TIMEOUT(toggleMute(u"sink"_qs, u"builtin_speakers"_qs) && sinkEvents() > 0, settle);
        const int micIndex = serverIndex(u"sources"_qs, u"builtin_mic"_qs);
        QVERIFY(toggleMute(u"source"_qs, u"builtin_mic"_qs));
        // Both toggles of the microphone have to be in. They are source events and so do not add
        // to the number of sink events.
        QTRY_VERIFY_WITH_TIMEOUT(count(u"source"_qs, micIndex) >= 2, settle);
        // Taken after the marker. Read earlier, it could miss a late echo of the mute toggles,
        // which would then pass for the reopening.
        const int beforeReopen = sinkEvents();

        // 48000 is the rate the speakers have already, so this write is purely a reopening.
        QVERIFY(m_audio->setSampleRate(speakers, 48000.0));
        // Nothing else touches the sink now. The server may fold the suspend and the resume
        // into one report (PipeWire restarts a node that a stream drives at once).
        QTRY_VERIFY_WITH_TIMEOUT(sinkEvents() > beforeReopen, settle);
        // Resumed, not left suspended: the stream plays on.
        QTRY_COMPARE_WITH_TIMEOUT(serverState(u"sinks"_qs, u"builtin_speakers"_qs), u"RUNNING"_qs, settle);
        QTRY_VERIFY_WITH_TIMEOUT(m_audio->isRunning(speakers), settle);
        QCOMPARE(m_audio->sampleRate(speakers), std::optional<double>(48000.0));
        events.kill();
        events.waitForFinished(5000);

        // The other rate offered closes the device until its own rate is written again; rates
        // it does not offer are refused.
        QVERIFY(m_audio->setSampleRate(speakers, 44100.0));
        if (!onPipeWire()) // PipeWire restarts a node that a stream drives at once
            QTRY_COMPARE_WITH_TIMEOUT(serverState(u"sinks"_qs, u"builtin_speakers"_qs), u"SUSPENDED"_qs, settle);
        // The speakers offer 48000 and 44100, so 8000 is refused, and the refusal must not disturb
        // the state left by the write before.
        QVERIFY(!m_audio->setSampleRate(speakers, 8000.0));
        // Opens the device again, which also leaves it usable for the tests that follow.
        QVERIFY(m_audio->setSampleRate(speakers, 48000.0));
        QTRY_COMPARE_WITH_TIMEOUT(serverState(u"sinks"_qs, u"builtin_speakers"_qs), u"RUNNING"_qs, settle);
        QCOMPARE(m_audio->sampleRate(speakers), std::optional<double>(48000.0));
    }

    // The counts are exact, so a change announced twice fails the test as well as one not
    // announced at all.
    void listenersHearDevicesAndDefaults()
    {
        Heard heard;
        heard.listen(*m_hal);
        {
            TemporarySink sink(u"announced"_qs, u"device.description=Announced device.bus=usb"_qs);
            // One call for the new sink, although its monitor source appears on the server along
            // with it.
            QTRY_COMPARE_WITH_TIMEOUT(heard[HalSelector::devices], 1, settle);
            QVERIFY(byServerName(*m_audio, u"announced"_qs)); // in place when the listener runs
        }
        QTRY_COMPARE_WITH_TIMEOUT(heard[HalSelector::devices], 2, settle);
        QVERIFY(!byServerName(*m_audio, u"announced"_qs));

        QVERIFY(pactl({u"set-default-sink"_qs, u"bt_headset"_qs}));
        QTRY_COMPARE_WITH_TIMEOUT(heard[HalSelector::defaultOutput], 1, settle);
        QVERIFY(pactl({u"set-default-source"_qs, u"bt_headset_mic"_qs}));
        QTRY_COMPARE_WITH_TIMEOUT(heard[HalSelector::defaultInput], 1, settle);

        // Our own change is heard as well.
        QVERIFY(m_audio->setDefaultOutput(device(u"usb_output"_qs)));
        QTRY_COMPARE_WITH_TIMEOUT(heard[HalSelector::defaultOutput], 2, settle);
        // Delivers what is still queued, so that a surplus call is counted before the last
        // comparison. The two calls are the coming and going of the sink; changes of the defaults
        // must not add to them.
        QCoreApplication::processEvents();
        QCOMPARE(heard[HalSelector::devices], 2);
    }

    // With both defaults on the headset the rule detects its case, without any stream recording.
    // The fix moves the input and has to leave the output on the headset, after which there is
    // nothing left to detect.
    void micRuleMovesInputToTheBuiltInMic()
    {
        MicCodecRule rule(*m_audio);
        QVERIFY(!rule.detect());
        QVERIFY(m_audio->setDefaultOutput(device(u"bt_headset"_qs)));
        QVERIFY(m_audio->setDefaultInput(device(u"bt_headset_mic"_qs)));
        QVERIFY(rule.detect());

        auto task = rule.fix();
        QVERIFY(finish(task));
        QCOMPARE(QCoro::waitFor(task).message(), u"OK - input switched to Built-in Microphone"_qs);
        QCOMPARE(defaultName(u"source"_qs), u"builtin_mic"_qs);
        QCOMPARE(defaultName(u"sink"_qs), u"bt_headset"_qs);
        QVERIFY(!rule.detect());
    }

    // The pause in the fix runs on the manual clock and lasts until the test advances it. That
    // gives the test time to look at the state in the middle, with the speakers as default.
    void reselectRuleGoesThroughTheSpeakersAndBack()
    {
        ManualClock clock;
        ReselectOutputRule rule(*m_audio, clock);
        QVERIFY(m_audio->setDefaultOutput(device(u"bt_speaker"_qs)));

        auto task = rule.fix();
        // A pending sleep shows that the fix has reached its pause; the switch to the speakers is
        // done by then.
        QTRY_COMPARE_WITH_TIMEOUT(clock.pendingSleeps(), 1, settle);
        QCOMPARE(defaultName(u"sink"_qs), u"builtin_speakers"_qs);
        clock.advance(ReselectOutputRule::pause);
        QVERIFY(finish(task));
        QCOMPARE(QCoro::waitFor(task).message(), u"OK - output re-selected: Bluetooth Speaker"_qs);
        QCOMPARE(defaultName(u"sink"_qs), u"bt_speaker"_qs);
        QCOMPARE(m_audio->defaultOutput(), device(u"bt_speaker"_qs));

        // On the speakers themselves the rate path closes them for the pause and reopens them.
        QVERIFY(m_audio->setDefaultOutput(device(u"builtin_speakers"_qs)));
        auto again = rule.fix();
        QTRY_COMPARE_WITH_TIMEOUT(clock.pendingSleeps(), 1, settle);
        clock.advance(ReselectOutputRule::pause);
        QVERIFY(finish(again));
        QCOMPARE(QCoro::waitFor(again).message(), u"OK - sample rate reset on Built-in Speakers"_qs);
    }

    void engineFixesTheHeadsetMicOnItsOwn()
    {
        ManualClock clock;
        Settings settings;
        settings.setBool(SettingsKeys::autoFix, true);
        // Shared with the engine so that the test can ask the same rule directly.
        const auto mic = std::make_shared<MicCodecRule>(*m_audio);
        EngineDeps deps{settings, clock, {mic, std::make_shared<ReselectOutputRule>(*m_audio, clock)}};
        deps.audio = m_audio.get();
        auto engine = std::make_unique<Engine>(std::move(deps));
        QVERIFY(engine->issues().isEmpty());
        // The fix may finish before advance() returns, so the issue is seen as it is published.
        QList<QStringList> published;
        QObject::connect(engine.get(), &Engine::issuesChanged, engine.get(), [&] { published.append(engine->issues()); });

        // A headset takes over both directions, as when it connects; the changes reach the
        // engine through its listeners and it evaluates once they have settled.
        QVERIFY(pactl({u"set-default-sink"_qs, u"bt_headset"_qs}));
        QVERIFY(pactl({u"set-default-source"_qs, u"bt_headset_mic"_qs}));
        // Time must not be moved before the engine waits on the clock. By then both changes must
        // have arrived as well, which the plain detect() below checks.
        QTRY_VERIFY_WITH_TIMEOUT(clock.pendingSleeps() >= 2, settle);
        QVERIFY(mic->detect());
        clock.advance(Engine::settleDelay);
        QTRY_VERIFY_WITH_TIMEOUT(!engine->log().isEmpty(), settle);
        // Looks for a publication with this one issue and no other. By now the current list is
        // empty again, since the fix has ended.
        QVERIFY(published.contains(QStringList{u"mic-codec"_qs}));
        QCOMPARE(engine->log().constFirst().text, u"Bluetooth mic is lowering sound quality: OK - input switched to Built-in Microphone"_qs);
        QCOMPARE(defaultName(u"source"_qs), u"builtin_mic"_qs);
        QVERIFY(engine->issues().isEmpty());
        clock.drain();
        // Ends the engine while published still exists. The list is declared later and would
        // otherwise be destroyed before the engine whose signal fills it.
        engine.reset();
    }

    // The socket path lies in a new empty directory, so nothing can be listening there. All
    // questions then get an empty answer and writes fail.
    void noServerAtAll()
    {
        QTemporaryDir nowhere;
        PulseHal hal(u"unix:"_qs + nowhere.filePath(u"native"_qs));
        QElapsedTimer waited;
        waited.start();
        QVERIFY(!hal.waitUntilReady(60s));
        QVERIFY(waited.elapsed() < 30000); // a refused connection ends the wait
        AudioSystem audio(hal);
        QVERIFY(audio.allDevices().isEmpty());
        QVERIFY(!audio.defaultOutput());
        QVERIFY(!audio.defaultInput());
        QVERIFY(!audio.builtInInput());
        // The device is a real one from the shared server; it is refused because this hal has no
        // connection.
        QVERIFY(!audio.setDefaultOutput(device(u"builtin_speakers"_qs)));
        MicCodecRule rule(audio);
        QVERIFY(!rule.detect());
    }

    // Uses a private server, since stopping the shared one would take it from the other tests.
    void survivesTheServerGoingAndComingBack()
    {
        PrivateSoundServer server;
        QVERIFY(server.start());
        PulseHal hal(server.address());
        QVERIFY(hal.waitUntilReady(10s));
        AudioSystem audio(hal);
        Heard heard;
        heard.listen(hal);
        QVERIFY(!audio.allDevices().isEmpty());
        QVERIFY(audio.defaultOutput());
        // A copy, because the layer empties its list when the server goes.
        const AudioDevice before = *audio.defaultOutput();

        server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!hal.isReady(), settle);
        QVERIFY(audio.allDevices().isEmpty());
        QVERIFY(!audio.defaultOutput());
        QVERIFY(!audio.defaultInput());
        QVERIFY(!audio.setDefaultOutput(before));
        // At least one call, not exactly one: how many reports the loss is split into does not
        // matter.
        QTRY_VERIFY_WITH_TIMEOUT(heard[HalSelector::devices] >= 1 && heard[HalSelector::defaultOutput] >= 1, settle);

        QVERIFY(server.start());
        // Reconnecting happens in intervals, so the limit is three times longestRetry instead of
        // settle.
        QTRY_VERIFY_WITH_TIMEOUT(hal.isReady(), 3 * int(PulseHal::longestRetry.count()));
        QVERIFY(!audio.allDevices().isEmpty());
        const auto after = audio.defaultOutput();
        QVERIFY(after);
        // Compared by name and not as a whole device, since the restarted server need not lead to
        // the same number.
        QCOMPARE(after->name, before.name);
        QVERIFY(audio.setDefaultOutput(*after));
        // Everyone listening is told, once per listener.
        QTRY_VERIFY_WITH_TIMEOUT(heard[HalSelector::devices] >= 2 && heard[HalSelector::defaultOutput] >= 2, settle);

        // Starts from zero so that the counts can be exact again. Two calls are due, for the
        // coming and the going of the sink; listeners registered a second time on reconnecting
        // would make it four.
        heard.calls.clear();
        {
            TemporarySink sink(u"after_restart"_qs, u"device.description='After Restart'"_qs, server.address());
            QVERIFY(sink.loaded());
            QTRY_VERIFY_WITH_TIMEOUT(byServerName(audio, u"after_restart"_qs), settle);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!byServerName(audio, u"after_restart"_qs), settle);
        QTRY_COMPARE_WITH_TIMEOUT(heard[HalSelector::devices], 2, settle);
        QCoreApplication::processEvents();
        QCOMPARE(heard[HalSelector::devices], 2); // no listener registered twice
    }
};

QTEST_GUILESS_MAIN(PulseHalTest)
#include "test_pulse_hal.moc"
