/*
 * Fills libpulse's info structures by hand and checks the reports that the conversion functions
 * make of them, without connecting to a server. libpulse has to be loaded first, which
 * initTestCase() does, because the property lists are made with its functions. The structures only
 * borrow their strings, lists and ports, so whatever they point to must be a literal or a local
 * that outlives the conversion. Tests with a matching _data function run once for each row. The
 * info structures start zeroed: a field left alone reads as null, zero or an empty list.
 */
#include "audio/classification.h"
#include "audio/pulse_conversion.h"
#include "audio/pulse_library.h"

#include <QTest>

#include <initializer_list>
#include <utility>

using namespace calmport;
using namespace Qt::StringLiterals;

namespace {

// A property list as the server hands one over, made by the loaded libpulse (the conversions
// read it through the same functions).
class Proplist
{
public:
    // Needs the library loaded, so a Proplist can be made from initTestCase() on but not as a
    // static object. Setting a key twice would leave the later value.
    Proplist(std::initializer_list<std::pair<const char *, const char *>> entries) : m_list(calmport::pa_proplist_new())
    {
        for (const auto &[key, value] : entries)
            calmport::pa_proplist_sets(m_list, key, value);
    }
    ~Proplist() { calmport::pa_proplist_free(m_list); }
    // The destructor frees the list; a copy would hold the same pointer and free it a second time.
    Proplist(const Proplist &) = delete;
    Proplist &operator=(const Proplist &) = delete;

    // Lends the pointer without giving up ownership. The Proplist has to outlive each info
    // structure that holds it.
    pa_proplist *get() const { return m_list; }

private:
    pa_proplist *m_list;
};

} // namespace

class PulseConversionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before the other slots, and Qt Test skips them if it fails. An empty string means the
    // library was loaded; anything else shows up as the difference in the comparison.
    void initTestCase() { QCOMPARE(loadPulseLibrary(), QString()); }

    // As each server's Bluetooth code describes a headset's playback device.
    void bluetoothSinks_data()
    {
        QTest::addColumn<bool>("pipewire");
        QTest::addColumn<QString>("codec");
        QTest::newRow("PipeWire") << true << "aac";
        QTest::newRow("PulseAudio") << false << "sbc";
    }
    void bluetoothSinks()
    {
        QFETCH(bool, pipewire);
        QFETCH(QString, codec);
        // Both lists are built for each row and the row picks one. They live to the end of the
        // function because the structure holds a bare pointer to the list.
        const Proplist pipewireList{{"device.api", "bluez5"}, {"api.bluez5.address", "00:1B:66:AA:BB:CC"}, {"api.bluez5.codec", "aac"},
                                    {"media.class", "Audio/Sink"}};
        // The address is in lower case here, yet the check below expects 00:1B:66:AA:BB:CC for
        // both servers: reading it has to bring it to upper case.
        const Proplist pulseList{{"device.api", "bluez"}, {"device.bus", "bluetooth"}, {"device.string", "00:1b:66:aa:bb:cc"},
                                 {"bluetooth.codec", "sbc"}, {"bluetooth.protocol", "a2dp_sink"}};
        pa_sink_info info{};
        info.index = 42;
        info.name = "bluez_output.00_1B_66_AA_BB_CC.1";
        info.description = "Test Headset";
        info.proplist = pipewire ? pipewireList.get() : pulseList.get();
        info.sample_spec.rate = 48000;
        info.state = PA_SINK_RUNNING;
        info.card = 7;

        const SinkReport report = sinkReport(info);
        QCOMPARE(report.index, 42u);
        QCOMPARE(report.card, std::optional<quint32>(7));
        const SoundDevice &device = report.device;
        QCOMPARE(device.kind, DeviceKind::Sink);
        QCOMPARE(device.name, u"bluez_output.00_1B_66_AA_BB_CC.1"_s);
        QCOMPARE(device.description, u"Test Headset"_s);
        QCOMPARE(device.rate, 48000u);
        QVERIFY(device.running);
        QVERIFY(!device.suspended);
        QVERIFY(!device.muted);
        QCOMPARE(device.codec, codec);
        QVERIFY(Classification::isBluetooth(device.properties));
        QCOMPARE(Classification::bluetoothAddress(device.properties), std::optional<QString>(u"00:1B:66:AA:BB:CC"_s));
        // Only the keys Classification reads are kept.
        QVERIFY(!device.properties.contains(u"media.class"_s));
        // The codec reaches the report through its own field, checked above; the property it came
        // from is not carried along.
        QVERIFY(!device.properties.contains(u"bluetooth.codec"_s));
    }

    void sinkWithoutCardOrProperties()
    {
        // The property list and the description stay null here. The conversion has to turn them
        // into an empty map and an empty string rather than read through them.
        pa_sink_info info{};
        info.name = "null";
        info.state = PA_SINK_SUSPENDED;
        info.mute = 1;
        // libpulse's mark for "belongs to no card". It must become an empty optional, not card
        // number 4294967295.
        info.card = PA_INVALID_INDEX;
        const SinkReport report = sinkReport(info);
        QCOMPARE(report.card, std::nullopt);
        QVERIFY(report.device.suspended);
        QVERIFY(!report.device.running);
        QVERIFY(report.device.muted);
        QVERIFY(report.device.properties.isEmpty());
        QCOMPARE(report.device.codec, QString());
        QCOMPARE(report.device.description, QString());
    }

    // A monitor is named (streams may record from it) but is no microphone; a port the
    // server knows is empty hears nothing, an unknown one is taken as usable.
    void sources_data()
    {
        // The index of the sink that is monitored, or PA_INVALID_INDEX for a real input. The first
        // row's 3 therefore makes a monitor.
        QTest::addColumn<quint32>("monitorOf");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<int>("port"); // -1: no active port
        QTest::addColumn<bool>("monitor");
        QTest::addColumn<bool>("available");
        QTest::newRow("a sink's monitor") << 3u << false << -1 << true << true;
        // The casts give the values the exact types of their columns, which Qt Test requires of a
        // row. Muted and available are separate answers: only the unplugged port makes the device
        // unavailable.
        QTest::newRow("muted, on an unplugged jack") << quint32(PA_INVALID_INDEX) << true << int(PA_PORT_AVAILABLE_NO) << false << false;
        QTest::newRow("on a plugged jack") << quint32(PA_INVALID_INDEX) << false << int(PA_PORT_AVAILABLE_YES) << false << true;
        QTest::newRow("no jack detection") << quint32(PA_INVALID_INDEX) << false << int(PA_PORT_AVAILABLE_UNKNOWN) << false << true;
        QTest::newRow("no port") << quint32(PA_INVALID_INDEX) << false << -1 << false << true;
    }
    void sources()
    {
        QFETCH(quint32, monitorOf);
        QFETCH(bool, muted);
        QFETCH(int, port);
        QFETCH(bool, monitor);
        QFETCH(bool, available);
        pa_source_port_info active{};
        active.name = "analog-input-mic";
        active.available = port < 0 ? PA_PORT_AVAILABLE_UNKNOWN : port;
        pa_source_info info{};
        info.index = 5;
        info.name = "alsa_input.pci-0000_00_1f.3.analog-stereo";
        info.monitor_of_sink = monitorOf;
        info.mute = muted;
        // A negative port in the row becomes a null pointer, the case of a source without ports.
        // The availability put into the structure above then plays no part.
        info.active_port = port < 0 ? nullptr : &active;
        info.state = PA_SOURCE_IDLE;
        info.card = PA_INVALID_INDEX;

        const SourceReport report = sourceReport(info);
        QCOMPARE(report.index, 5u);
        QCOMPARE(report.monitor, monitor);
        QCOMPARE(report.device.kind, DeviceKind::Source);
        QCOMPARE(report.device.name, u"alsa_input.pci-0000_00_1f.3.analog-stereo"_s);
        QCOMPARE(report.device.muted, muted);
        QCOMPARE(report.device.available, available);
        // An idle source is open but unused, so it is neither running nor suspended.
        QVERIFY(!report.device.running);
        QVERIFY(!report.device.suspended);
    }

    void bluetoothCard()
    {
        const Proplist list{{"device.api", "bluez5"}, {"api.bluez5.address", "00:1B:66:AA:BB:CC"}, {"device.description", "Test Headset"}};
        pa_card_profile_info2 call{}, a2dp{}, off{};
        // After name and description come the numbers of sinks and sources, the priority and the
        // availability. This one has priority 30 and can be used; "off" has 0 for both.
        call = {"headset-head-unit", "Headset Head Unit (HSP/HFP)", 0, 0, 30, 1};
        a2dp = {"a2dp-sink", "High Fidelity Playback (A2DP Sink)", 0, 0, 40, 1};
        off = {"off", "Off", 0, 0, 0, 0};
        // The array has no null entry at its end, so the conversion must stop after n_profiles
        // entries.
        pa_card_profile_info2 *profiles[] = {&call, &a2dp, &off};
        pa_card_info info{};
        info.index = 9;
        info.name = "bluez_card.00_1B_66_AA_BB_CC";
        info.proplist = list.get();
        info.n_profiles = 3;
        info.profiles2 = profiles;
        // The active profile is one of the listed structures; the report keeps its name, and
        // activeKind() gives the kind that goes with it.
        info.active_profile2 = &call;

        const CardReport report = cardReport(info);
        QCOMPARE(report.index, 9u);
        const Card &card = report.card;
        QCOMPARE(card.name, u"bluez_card.00_1B_66_AA_BB_CC"_s);
        QCOMPARE(card.bluetoothAddress, u"00:1B:66:AA:BB:CC"_s);
        QCOMPARE(card.activeProfile, u"headset-head-unit"_s);
        QCOMPARE(card.activeKind(), ProfileKind::HeadsetHandsFree);
        // The order of the server's list is kept, and a profile that is not available stays in it
        // with its flag false. The kinds are worked out by the conversion, as the structures do
        // not carry them.
        const QList<CardProfile> expected{
            {u"headset-head-unit"_s, u"Headset Head Unit (HSP/HFP)"_s, 30, true, ProfileKind::HeadsetHandsFree},
            {u"a2dp-sink"_s, u"High Fidelity Playback (A2DP Sink)"_s, 40, true, ProfileKind::A2dp},
            {u"off"_s, u"Off"_s, 0, false, ProfileKind::Off},
        };
        QCOMPARE(card.profiles, expected);
    }

    void wiredCardHasNoAddress()
    {
        // The string has the form of a Bluetooth address, but the bus is pci. The bus decides, so
        // the card gets no address.
        const Proplist list{{"device.bus", "pci"}, {"device.string", "AA:BB:CC:DD:EE:FF"}};
        pa_card_info info{};
        info.name = "alsa_card.pci-0000_00_1f.3";
        info.proplist = list.get();
        const CardReport report = cardReport(info);
        QCOMPARE(report.card.bluetoothAddress, QString());
        QCOMPARE(report.card.activeProfile, QString());
        QVERIFY(report.card.profiles.isEmpty());
    }

    void recordingStreams_data()
    {
        QTest::addColumn<bool>("pipewire");
        QTest::addColumn<QString>("key"); // a property set on the stream, empty for none
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("resampler");
        QTest::addColumn<std::optional<bool>>("follows");
        QTest::addColumn<bool>("measures");
        // Without a value: PulseAudio does not say whether a stream follows the default, and that
        // must stay distinct from a plain no.
        const std::optional<bool> unknown;
        QTest::newRow("PipeWire level meter") << true << "stream.monitor" << "true" << "" << std::optional(true) << true;
        QTest::newRow("PipeWire recorder") << true << "" << "" << "" << std::optional(true) << false;
        // Each of these three keys alone is enough to say that the stream does not follow the
        // default source, whatever its value names.
        QTest::newRow("PipeWire, target asked for") << true << "target.object" << "alsa_input.usb" << "" << std::optional(false) << false;
        QTest::newRow("PipeWire, old target key") << true << "node.target" << "51" << "" << std::optional(false) << false;
        QTest::newRow("PipeWire, may not move") << true << "node.dont-reconnect" << "true" << "" << std::optional(false) << false;
        // With PulseAudio a meter is known by its "peaks" resampler; with PipeWire it is the
        // stream.monitor property that counts.
        QTest::newRow("PulseAudio level meter") << false << "" << "" << "peaks" << unknown << true;
        QTest::newRow("PulseAudio recorder") << false << "" << "" << "speex-float-1" << unknown << false;
        // PulseAudio's streams carry no such key; were one there, it is not read.
        QTest::newRow("PulseAudio, PipeWire's key") << false << "stream.monitor" << "true" << "" << unknown << false;
    }
    void recordingStreams()
    {
        QFETCH(bool, pipewire);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, resampler);
        QFETCH(std::optional<bool>, follows);
        QFETCH(bool, measures);
        // Named locals, not temporaries: the structure keeps a pointer into the resampler's bytes
        // until streamReport() has read them.
        const QByteArray rawKey = key.toUtf8(), rawValue = value.toUtf8(), rawResampler = resampler.toUtf8();
        const Proplist list{{"application.name", "Sound Settings"}};
        if (!key.isEmpty())
            calmport::pa_proplist_sets(list.get(), rawKey.constData(), rawValue.constData());
        pa_source_output_info info{};
        info.index = 77;
        info.source = 5;
        info.proplist = list.get();
        info.resample_method = resampler.isEmpty() ? nullptr : rawResampler.constData();

        const StreamReport report = streamReport(info, pipewire);
        QCOMPARE(report.source, 5u);
        // The structure has only the index of the source, 5, so the stream's source name is still
        // empty at this stage and the index travels beside it.
        QCOMPARE(report.stream, (RecordingStream{77, {}, follows, measures}));
    }

    void serverInfo_data()
    {
        QTest::addColumn<QString>("serverName");
        QTest::addColumn<bool>("pipewire");
        // The name contains "PulseAudio" as well, so the PipeWire part has to decide.
        QTest::newRow("PipeWire's pulse server") << "PulseAudio (on PipeWire 1.4.2)" << true;
        QTest::newRow("PulseAudio") << "pulseaudio" << false;
    }
    void serverInfo()
    {
        QFETCH(QString, serverName);
        QFETCH(bool, pipewire);
        const QByteArray raw = serverName.toUtf8();
        pa_server_info info{};
        info.server_name = raw.constData();
        info.default_sink_name = "bluez_output.00_1B_66_AA_BB_CC.1";
        // A server without a default source leaves the name null; the report must hold an empty
        // string.
        info.default_source_name = nullptr;
        const ServerReport report = serverReport(info);
        QCOMPARE(report.pipewire, pipewire);
        QCOMPARE(report.defaultSink, u"bluez_output.00_1B_66_AA_BB_CC.1"_s);
        QCOMPARE(report.defaultSource, QString());
    }
};

QTEST_GUILESS_MAIN(PulseConversionTest)
#include "test_pulse_conversion.moc"
