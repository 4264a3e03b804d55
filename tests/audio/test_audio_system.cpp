/*
 * Checks that an AudioSystem reads, lists and changes sound devices as its server holds them, with
 * a FakeSoundServer in place of a real one. Each test builds a fresh server, gives it to an
 * AudioSystem, then adds, removes or alters devices on the server and compares what the
 * AudioSystem reports. No state passes from one test to the next. Functions ending in _data fill
 * the table for the test of the same name, which runs once per row. Results of changes are read
 * through resultOf, and server.writes shows which requests reached the server.
 */
#include "support/fake_sound_server.h"
#include "support/test_support.h"

#include "audio/audio_system.h"
#include "audio/microphone_fallback.h"

#include <QTest>

using namespace calmport;
using namespace calmport::test;
using namespace Qt::StringLiterals;

using Transport = AudioDevice::Transport;
// Table columns carry their values through Qt's meta-type system. The macro has to stand at global
// scope, hence the fully qualified names.
Q_DECLARE_METATYPE(calmport::SoundDevice)
Q_DECLARE_METATYPE(calmport::AudioDevice::Transport)

namespace {

constexpr auto sink = DeviceKind::Sink;
constexpr auto source = DeviceKind::Source;

// Tests look devices up by the lower-cased name: make(sink, u"Speakers"_s, ...) is found as
// "speakers". Without an address argument the device gets a null string for it.
SoundDevice make(DeviceKind kind, const QString &name, Transport transport, const QString &address = {})
{
    return FakeSoundServer::make(kind, name.toLower(), name, transport, address);
}

} // namespace

class AudioSystemTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The columns after "present" are compared only for rows where it is true. In the
    // blank-description row they are mere filler, but each row still has to supply a value of the
    // column's type.
    void readsOneDevice_data()
    {
        QTest::addColumn<SoundDevice>("stored");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("address");
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<bool>("bluetooth");
        QTest::addColumn<bool>("builtIn");
        QTest::addColumn<bool>("hasSource");

        SoundDevice blank = make(sink, u"x"_s, Transport::Bluetooth);
        // White space alone counts as no description. The server name "x" stays in place, so the
        // description is the one reason for leaving the device out.
        blank.description = u"  "_s;
        QTest::newRow("headset output") << make(sink, u"Headset"_s, Transport::Bluetooth, u"AA:BB:CC:DD:EE:01"_s) << true
                                        << "AA:BB:CC:DD:EE:01" << Transport::Bluetooth << true << false << false;
        QTest::newRow("headset microphone") << make(source, u"Mic"_s, Transport::Bluetooth, u"AA:BB:CC:DD:EE:01"_s) << true
                                            << "AA:BB:CC:DD:EE:01" << Transport::Bluetooth << true << false << true;
        QTest::newRow("blank description: no name, not reported") << blank << false << "" << Transport::Unknown << false << false << false;
        // isBluetooth() goes by the transport, so a missing address does not make it false.
        QTest::newRow("Bluetooth without an address") << make(sink, u"Speaker"_s, Transport::Bluetooth) << true << "" << Transport::Bluetooth
                                                      << true << false << false;
        QTest::newRow("LE audio counts as Bluetooth") << make(sink, u"Buds"_s, Transport::BluetoothLE, u"AA:BB:CC:DD:EE:02"_s) << true
                                                      << "AA:BB:CC:DD:EE:02" << Transport::BluetoothLE << true << false << false;
        QTest::newRow("USB is neither") << make(sink, u"Dock"_s, Transport::Usb) << true << "" << Transport::Usb << false << false << false;
        QTest::newRow("HDMI is not built in") << make(sink, u"Monitor"_s, Transport::Hdmi) << true << "" << Transport::Hdmi << false << false
                                              << false;
        QTest::newRow("built-in microphone") << make(source, u"Internal"_s, Transport::BuiltIn) << true << "" << Transport::BuiltIn << false
                                             << true << true;
        // With an unknown transport both isBluetooth() and isBuiltIn() are false; the two are not
        // opposites.
        QTest::newRow("nothing to classify by") << make(sink, u"Odd"_s, Transport::Unknown) << true << "" << Transport::Unknown << false << false
                                                << false;
    }

    void readsOneDevice()
    {
        QFETCH(SoundDevice, stored);
        QFETCH(bool, present);
        FakeSoundServer server;
        AudioSystem audio(server);
        // Added after the AudioSystem was made, so the lookup has to see devices that arrive
        // later.
        server.add(stored);

        const auto device = audio.device(stored.kind, stored.name);
        QCOMPARE(device.has_value(), present);
        // Lookup and listing must agree: a device that one leaves out is missing from the other
        // too.
        QCOMPARE(audio.allDevices().size(), present ? 1 : 0);
        // Everything below dereferences the optional, so the row with the blank description ends
        // here.
        if (!device)
            return;
        QCOMPARE(device->description, stored.description);
        QCOMPARE(device->name, stored.name);
        QTEST(device->bluetoothAddress, "address");
        QTEST(device->transport, "transport");
        QTEST(device->isBluetooth(), "bluetooth");
        QTEST(device->isBuiltIn(), "builtIn");
        QTEST(device->isSource(), "hasSource");
        // A device read from the server is either a sink or a source, and exactly one of the two.
        QCOMPARE(device->isSink(), !device->isSource());
        QCOMPARE(device->kind, std::optional(stored.kind));
        // constFirst() needs a list with an entry. The size check above returns from the test on
        // failure, so by now there is exactly one.
        QCOMPARE(audio.allDevices().constFirst(), *device);
    }

    // A lookup needs both the right kind and the right server name. The first call has both; each
    // of the others gets one of them wrong.
    void noDeviceForUnknownNames()
    {
        FakeSoundServer server;
        AudioSystem audio(server);
        server.add(make(sink, u"Speaker"_s, Transport::BuiltIn));
        QVERIFY(audio.device(sink, u"speaker"_s));
        QVERIFY(!audio.device(source, u"speaker"_s)); // sinks and sources are apart
        QVERIFY(!audio.device(sink, QString()));
        QVERIFY(!audio.device(sink, u"elsewhere"_s));
    }

    void listingKeepsOrderAndLeavesOutNameless()
    {
        FakeSoundServer server;
        AudioSystem audio(server);
        QVERIFY(audio.allDevices().isEmpty());
        // "B" goes in before "A", so a listing sorted by name would fail the comparison below.
        server.add(make(sink, u"B"_s, Transport::Bluetooth));
        SoundDevice nameless = make(source, u"nameless"_s, Transport::BuiltIn);
        // The server name stays "nameless"; it is the empty description that keeps the device out.
        // It sits between the two others, so skipping it must not end the listing or disturb the
        // order.
        nameless.description.clear();
        server.add(nameless);
        server.add(make(source, u"A"_s, Transport::BuiltIn));

        QStringList names;
        for (const AudioDevice &device : audio.allDevices())
            names.append(device.name);
        QCOMPARE(names, (QStringList{u"b"_s, u"a"_s}));

        // The server goes away: nothing is listed.
        server.goAway();
        QVERIFY(audio.allDevices().isEmpty());
        // The built-in source "a" was still on the server a moment ago, so having no candidate
        // here comes from the server's leaving.
        QVERIFY(!MicrophoneFallback(audio).candidate());
        QVERIFY(!audio.builtInSink());
    }

    // The devices are added in list order, and order decides between equals. Expected names are in
    // lower case because make() lowers them: "Speakers" is awaited as "speakers".
    void builtInDevices_data()
    {
        QTest::addColumn<QList<SoundDevice>>("devices");
        QTest::addColumn<QString>("input"); // server name of the expected device, empty for none
        QTest::addColumn<QString>("output");

        // The USB sink comes first, so simply taking the first sink would give "usb" and fail.
        QTest::newRow("microphone and speakers")
            << QList<SoundDevice>{make(sink, u"USB"_s, Transport::Usb), make(sink, u"Speakers"_s, Transport::BuiltIn), make(source, u"Mic"_s, Transport::BuiltIn)}
            << "mic" << "speakers";
        // Both sinks are built in, so the one added earlier wins. There is no source at all, which
        // leaves the input empty.
        QTest::newRow("first of two qualifies") << QList<SoundDevice>{make(sink, u"One"_s, Transport::BuiltIn), make(sink, u"Two"_s, Transport::BuiltIn)} << ""
                                                << "one";
        QTest::newRow("HDMI output and a built-in one") << QList<SoundDevice>{make(sink, u"Monitor"_s, Transport::Hdmi), make(sink, u"Speakers"_s, Transport::BuiltIn)}
                                                        << "" << "speakers";
        // Without a built-in device the answer is none; neither the headset nor the USB sink is
        // taken instead.
        QTest::newRow("only Bluetooth and USB") << QList<SoundDevice>{make(source, u"Headset"_s, Transport::Bluetooth), make(sink, u"USB"_s, Transport::Usb)}
                                                << "" << "";
    }

    void builtInDevices()
    {
        QFETCH(QList<SoundDevice>, devices);
        FakeSoundServer server;
        AudioSystem audio(server);
        for (const SoundDevice &device : devices)
            server.add(device);
        // No device becomes a null QString, which compares equal to the empty string that marks
        // none in the table.
        const auto nameOf = [](const std::optional<AudioDevice> &device) { return device ? device->name : QString(); };
        QTEST(nameOf(MicrophoneFallback(audio).candidate()), "input");
        QTEST(nameOf(audio.builtInSink()), "output");
    }

    void defaultDevices_data()
    {
        QTest::addColumn<QString>("stored"); // the default's name as the server holds it
        QTest::addColumn<bool>("present");

        QTest::newRow("known device") << "speaker" << true;
        QTest::newRow("none") << "" << false;
        // The server may still hold the name of a default whose device has been removed. That has
        // to read as no default.
        QTest::newRow("device that left") << "gone" << false;
        QTest::newRow("nameless device") << "nameless" << false;
    }

    void defaultDevices()
    {
        QFETCH(QString, stored);
        FakeSoundServer server;
        AudioSystem audio(server);
        // Both kinds get devices of the same names, so one stored name serves for both defaults,
        // and a default looked up among the wrong kind would show in the comparisons at the end.
        for (const DeviceKind kind : {sink, source}) {
            server.add(make(kind, u"Speaker"_s, Transport::Bluetooth));
            server.add(make(kind, u"Gone"_s, Transport::Bluetooth));
            server.remove(kind, u"gone"_s);
            SoundDevice nameless = make(kind, u"nameless"_s, Transport::Bluetooth);
            nameless.description.clear();
            server.add(nameless);
        }
        // Set on the server itself, not through the AudioSystem, so that names without a usable
        // device can be stored as well.
        server.setDefaultSinkName(stored);
        server.setDefaultSourceName(stored);

        QFETCH(bool, present);
        QCOMPARE(audio.defaultSource().has_value(), present);
        QCOMPARE(audio.defaultSink().has_value(), present);
        if (present) {
            // The sink and the source are both called "speaker" and differ in kind, so this also
            // proves that the default source is a source.
            QCOMPARE(audio.defaultSource(), audio.device(source, stored));
            QCOMPARE(audio.defaultSink(), audio.device(sink, stored));
        }
    }

    void settingDefaults()
    {
        FakeSoundServer server;
        AudioSystem audio(server);
        server.add(make(sink, u"Speaker"_s, Transport::BuiltIn));
        server.add(make(source, u"Mic"_s, Transport::BuiltIn));
        server.add(make(sink, u"Gone"_s, Transport::Bluetooth));
        // The lookups are dereferenced unchecked, which is fine as all three devices were just
        // added. "gone" has to be fetched before its removal below; the copy then describes a
        // device the server no longer has.
        const AudioDevice speaker = *audio.device(sink, u"speaker"_s);
        const AudioDevice mic = *audio.device(source, u"mic"_s);
        const AudioDevice gone = *audio.device(sink, u"gone"_s);
        server.remove(sink, u"gone"_s);

        QCOMPARE(resultOf(audio.setDefaultSink(speaker, {})), std::optional(true));
        QCOMPARE(resultOf(audio.setDefaultSource(mic, {})), std::optional(true));
        QCOMPARE(audio.defaultSink(), speaker);
        QCOMPARE(audio.defaultSource(), mic);

        // An output is no input and an input no output: nothing is sent.
        server.writes.clear();
        QCOMPARE(resultOf(audio.setDefaultSource(speaker, {})), std::optional(false));
        QCOMPARE(resultOf(audio.setDefaultSink(mic, {})), std::optional(false));
        // A default-constructed AudioDevice stands for no device and is turned down like one of
        // the wrong kind, before anything reaches the server.
        QCOMPARE(resultOf(audio.setDefaultSink(AudioDevice{}, {})), std::optional(false));
        QVERIFY(server.writes.isEmpty());

        // The kind is right this time, but the device has left. The change fails and the earlier
        // default stays.
        QCOMPARE(resultOf(audio.setDefaultSink(gone, {})), std::optional(false));
        QCOMPARE(audio.defaultSink(), speaker);

        server.refuseDefaults = true;
        // The speaker is still the default from before. Without clearing it, the last check could
        // not tell a refused change from one that went through. refuseDefaults does not hinder
        // this direct setter.
        server.setDefaultSinkName(QString());
        QCOMPARE(resultOf(audio.setDefaultSink(speaker, {})), std::optional(false));
        QVERIFY(!audio.defaultSink());
    }

    void sampleRateAndRunning_data()
    {
        QTest::addColumn<quint32>("rate");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("gone");
        QTest::addColumn<double>("readRate"); // 0: none
        QTest::addColumn<bool>("readRunning");

        // The literals have to match the column types exactly, hence 16000u for the quint32 column
        // and 16000.0 for the double one.
        QTest::newRow("call rate, in use") << 16000u << true << false << 16000.0 << true;
        QTest::newRow("high rate, unused") << 48000u << false << false << 48000.0 << false;
        QTest::newRow("rate unknown") << 0u << false << false << 0.0 << false;
        // The server held 16000 and running until the device left. Afterwards the rate must read
        // as none and the device as not running, whatever was true before.
        QTest::newRow("device that left") << 16000u << true << true << 0.0 << false;
    }

    void sampleRateAndRunning()
    {
        QFETCH(quint32, rate);
        QFETCH(bool, running);
        FakeSoundServer server;
        AudioSystem audio(server);
        SoundDevice stored = make(source, u"Mic"_s, Transport::Bluetooth);
        stored.rate = rate;
        stored.running = running;
        server.add(stored);
        // Fetched before the possible removal, since a device that has left can no longer be
        // looked up.
        const AudioDevice mic = *audio.device(source, u"mic"_s);
        QFETCH(bool, gone);
        if (gone)
            server.remove(source, u"mic"_s);
        // A missing rate becomes 0.0, the table's mark for none.
        QTEST(audio.sampleRate(mic).value_or(0.0), "readRate");
        QTEST(audio.isRunning(mic), "readRunning");
    }

    void cardAndAddressOfADevice()
    {
        FakeSoundServer server;
        AudioSystem audio(server);
        // The fields are name, address, active profile and profiles; a profile has name,
        // description, priority, availability and kind. The card starts in the call profile, so
        // that switching to a2dp-sink below is a real change.
        Card card{u"bluez_card.AA_BB_CC_DD_EE_01"_s, u"AA:BB:CC:DD:EE:01"_s, u"headset-head-unit-cvsd"_s,
                  {{u"a2dp-sink"_s, u"High Fidelity Playback (A2DP Sink)"_s, 40, true, ProfileKind::A2dp},
                   {u"headset-head-unit-cvsd"_s, u"Headset Head Unit (HSP/HFP, codec CVSD)"_s, 20, true, ProfileKind::HeadsetHandsFree}}};
        server.addCard(card);
        // PulseAudio's Bluetooth sink: the address in bluez.path only.
        SoundDevice headset = make(sink, u"Headset"_s, Transport::Unknown);
        headset.name = u"bluez_sink.AA_BB_CC_DD_EE_01.handsfree_head_unit"_s;
        // The address has to be worked out from the last part of the path: dev_AA_BB_CC_DD_EE_01
        // gives AA:BB:CC:DD:EE:01.
        headset.properties = {{u"device.api"_s, u"bluez"_s}, {u"bluez.path"_s, u"/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01"_s}};
        // A device points to its card by the card's name; a device without a card has an empty
        // string there.
        headset.card = card.name;
        server.add(headset);
        server.add(make(sink, u"Speakers"_s, Transport::BuiltIn));

        const AudioDevice output = *audio.device(sink, headset.name);
        QCOMPARE(output.card, card.name);
        QCOMPARE(output.bluetoothAddress, u"AA:BB:CC:DD:EE:01"_s);
        QVERIFY(audio.device(sink, u"speakers"_s)->card.isEmpty());
        // WirePlumber 0.5's loopback source belongs to no card; its name tells the headset.
        SoundDevice loopback = make(source, u"Headset"_s, Transport::Unknown);
        // No property holds the address here, so it has to come from the part of the name after
        // "bluez_input.".
        loopback.name = u"bluez_input.AA:BB:CC:DD:EE:01"_s;
        loopback.properties = {{u"device.bus"_s, u"bluetooth"_s}};
        server.add(loopback);
        const AudioDevice microphone = *audio.device(source, loopback.name);
        QCOMPARE(microphone.bluetoothAddress, u"AA:BB:CC:DD:EE:01"_s);
        QVERIFY(microphone.card.isEmpty());

        QCOMPARE(resultOf(audio.setCardProfile(card, u"a2dp-sink"_s, {})), std::optional(true));
        QCOMPARE(server.card(output.card)->activeProfile, u"a2dp-sink"_s);
        // A profile the card does not list is reported as a failure.
        QCOMPARE(resultOf(audio.setCardProfile(card, u"no-such-profile"_s, {})), std::optional(false));
        server.refuseProfiles = true;
        QCOMPARE(resultOf(audio.setCardProfile(card, u"headset-head-unit-cvsd"_s, {})), std::optional(false));
        // Still the profile from the successful switch above: neither the unknown name nor the
        // refused change altered it.
        QCOMPARE(server.card(output.card)->activeProfile, u"a2dp-sink"_s);
    }

    void suspendAndResume()
    {
        FakeSoundServer server;
        AudioSystem audio(server);
        server.add(make(sink, u"Speakers"_s, Transport::BuiltIn));
        const AudioDevice speakers = *audio.device(sink, u"speakers"_s);
        QCOMPARE(resultOf(audio.suspend(speakers, {})), std::optional(true));
        // Read from the server, not through the AudioSystem, to show that the request took effect
        // there and was not merely reported as done.
        QVERIFY(server.device(sink, u"speakers"_s)->suspended);
        QCOMPARE(resultOf(audio.resume(speakers, {})), std::optional(true));
        QVERIFY(!server.device(sink, u"speakers"_s)->suspended);
        server.refuseResume = true;
        QCOMPARE(resultOf(audio.resume(speakers, {})), std::optional(false));
        // The AudioDevice fetched earlier outlives the device on the server, so suspending it can
        // still be asked for and has to fail.
        server.remove(sink, u"speakers"_s);
        server.refuseResume = false;
        QCOMPARE(resultOf(audio.suspend(speakers, {})), std::optional(false));
        // Four requests for two successes: the refused resume and the suspend of the removed
        // device were sent too, and it was the server that turned them down. A default of the
        // wrong kind, by contrast, is never sent.
        QCOMPARE(server.writes, (QStringList{u"suspend speakers"_s, u"resume speakers"_s, u"resume speakers"_s, u"suspend speakers"_s}));
    }
};

// This main makes a QCoreApplication, so the test runs without a display. The moc file has to be
// included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(AudioSystemTest)
#include "test_audio_system.moc"
