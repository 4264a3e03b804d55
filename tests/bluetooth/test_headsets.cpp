// Which paired headset a sound device, a card or a recording belongs to, and what is kept of
// each headset: the one place that tells.
#include "support/headsets_world.h"

#include "core/settings_keys.h"

#include <QTest>

using namespace calmport;
using namespace calmport::test;
using namespace Qt::StringLiterals;

namespace {

const QString first = u"AA:BB:CC:DD:EE:01"_s;
const QString second = u"AA:BB:CC:DD:EE:02"_s;

struct World : HeadsetsWorld
{
    // A headset's card in the call profile, with high quality beside it.
    Card addCard(const QString &address)
    {
        QString card = u"bluez_card."_s + address;
        card.replace(u':', u'_');
        Card made{card, address, u"headset-head-unit"_s,
                  {{u"a2dp-sink"_s, {}, 20, true, ProfileKind::A2dp}, {u"headset-head-unit"_s, {}, 10, true, ProfileKind::HeadsetHandsFree}}};
        server.addCard(made);
        return made;
    }
    // PulseAudio's sink of the card: the address in bluez.path only.
    AudioDevice addPulseSink(const Card &card)
    {
        const QString underscored = QString(card.bluetoothAddress).replace(u':', u'_');
        SoundDevice sink = FakeSoundServer::make(DeviceKind::Sink, u"bluez_sink."_s + underscored + u".handsfree_head_unit"_s, u"Headset"_s);
        sink.properties = {{u"device.api"_s, u"bluez"_s}, {u"bluez.path"_s, u"/org/bluez/hci0/dev_"_s + underscored}};
        sink.card = card.name;
        server.add(sink);
        return *audio.device(DeviceKind::Sink, sink.name);
    }
    // WirePlumber 0.5's loopback source: no card, the address (in lower case here) in its name.
    AudioDevice addLoopback(const QString &address)
    {
        SoundDevice loopback = FakeSoundServer::make(DeviceKind::Source, u"bluez_input."_s + address.toLower(), u"Headset"_s);
        loopback.properties = {{u"device.bus"_s, u"bluetooth"_s}};
        server.add(loopback);
        return *audio.device(DeviceKind::Source, loopback.name);
    }
};

} // namespace

class HeadsetsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The paired device behind a sound device: by the address the server gave, else the one in
    // its name, else a description equal to the device's name.
    void pairedDeviceOfASoundDevice_data()
    {
        QTest::addColumn<QString>("serverName");
        QTest::addColumn<QString>("address"); // what the sound server said of the device
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("expected"); // address, or empty for no match

        QTest::newRow("the server's address, other name") << u"bluez_output.1"_s << second << u"Speakers"_s << second;
        QTest::newRow("the server's address in lower case") << u"bluez_output.1"_s << second.toLower() << u"Speakers"_s << second;
        QTest::newRow("the other headset's address") << u"bluez_output.1"_s << first << u"Headphones"_s << first;
        QTest::newRow("address in the sink's name") << u"bluez_output.AA:BB:CC:DD:EE:02.1"_s << QString() << u"Speakers"_s << second;
        QTest::newRow("address in lower case in the name") << u"bluez_output.aa:bb:cc:dd:ee:02.1"_s << QString() << u"Speakers"_s << second;
        QTest::newRow("address with underscores in the name") << u"bluez_sink.AA_BB_CC_DD_EE_02.a2dp_sink"_s << QString() << u"Speakers"_s << second;
        QTest::newRow("PipeWire's sink name with underscores") << u"bluez_output.AA_BB_CC_DD_EE_01.1"_s << QString() << u"Speakers"_s << first;
        QTest::newRow("equal name") << u"usb-device-1"_s << QString() << u"Headphones"_s << second;
        QTest::newRow("name in other case") << u"usb-device-1"_s << QString() << u"headphones"_s << QString();
        QTest::newRow("an unpaired address") << u"bluez_output.1"_s << u"AA:BB:CC:DD:EE:09"_s << u"Speakers"_s << QString();
        QTest::newRow("neither") << u"usb-device-1"_s << QString() << u"Speakers"_s << QString();
        QTest::newRow("nameless") << QString() << QString() << QString() << QString();
    }
    void pairedDeviceOfASoundDevice()
    {
        QFETCH(QString, serverName);
        QFETCH(QString, address);
        QFETCH(QString, description);
        QFETCH(QString, expected);
        World world;
        world.bluetooth.add({first, u"zeta"_s, true});
        world.bluetooth.add({second, u"Headphones"_s, true});
        world.bluetooth.add({u"AA:BB:CC:DD:EE:03"_s, QString(), true}); // a device without a name
        AudioDevice audio;
        audio.description = description;
        audio.name = serverName;
        audio.bluetoothAddress = address;
        const auto found = world.headsets.pairedDevice(audio);
        QCOMPARE(found ? found->address : QString(), expected);
    }

    // Each sound device, as either server names it, finds its own headset's card among two.
    void cardOfASoundDevice_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("addressProperty"); // api.bluez5.address, empty for none
        QTest::addColumn<QString>("card");            // the device's own card, empty for none
        QTest::addColumn<QString>("expected");        // the card found, empty for none
        const int sink = int(DeviceKind::Sink);
        const int source = int(DeviceKind::Source);
        const QString one = u"bluez_card.AA_BB_CC_DD_EE_01"_s;
        const QString two = u"bluez_card.AA_BB_CC_DD_EE_02"_s;
        QTest::newRow("PipeWire's sink, its card") << sink << u"bluez_output.AA_BB_CC_DD_EE_02.1"_s << second << two << two;
        QTest::newRow("PipeWire 0.3's source, its card") << source << u"bluez_input.AA_BB_CC_DD_EE_01.0"_s << first << one << one;
        QTest::newRow("PulseAudio's sink, address in the name only") << sink << u"bluez_sink.AA_BB_CC_DD_EE_02.a2dp_sink"_s << QString() << two << two;
        QTest::newRow("PulseAudio's source, address in the name only")
            << source << u"bluez_source.AA_BB_CC_DD_EE_01.handsfree_head_unit"_s << QString() << one << one;
        QTest::newRow("WirePlumber 0.5's loopback, no card") << source << u"bluez_input.AA:BB:CC:DD:EE:02"_s << QString() << QString() << two;
        QTest::newRow("loopback, address in lower case") << source << u"bluez_input.aa:bb:cc:dd:ee:01"_s << QString() << QString() << one;
        QTest::newRow("the server's address in lower case, no card") << source << u"bluez_input.1"_s << second.toLower() << QString() << two;
        QTest::newRow("an unpaired headset's loopback") << source << u"bluez_input.AA:BB:CC:DD:EE:09"_s << QString() << QString() << QString();
        QTest::newRow("no address, no card") << source << u"bluez_input.1"_s << QString() << QString() << QString();
    }
    void cardOfASoundDevice()
    {
        QFETCH(int, kind);
        QFETCH(QString, name);
        QFETCH(QString, addressProperty);
        QFETCH(QString, card);
        QFETCH(QString, expected);
        World world;
        world.addCard(first);
        world.addCard(second);
        SoundDevice device = FakeSoundServer::make(DeviceKind(kind), name, u"Headset"_s, AudioDevice::Transport::Bluetooth, addressProperty);
        device.card = card;
        world.server.add(device);
        const auto described = world.audio.device(DeviceKind(kind), name);
        QVERIFY(described);
        QCOMPARE(world.headsets.card(*described).value_or(Card{}).name, expected);
    }

    // Two headsets, each with its card, sink and loopback microphone: every device finds its own
    // headset's card, and a recording is a call on its own headset only.
    void twoHeadsetsKeepApart()
    {
        World world;
        const Card one = world.addCard(first);
        const Card two = world.addCard(second);
        const AudioDevice sinkOne = world.addPulseSink(one);
        const AudioDevice sinkTwo = world.addPulseSink(two);
        const AudioDevice micOne = world.addLoopback(first);
        const AudioDevice micTwo = world.addLoopback(second);
        world.server.add(FakeSoundServer::make(DeviceKind::Sink, u"speakers"_s, u"Speakers"_s, AudioDevice::Transport::BuiltIn));
        const AudioDevice speakers = *world.audio.device(DeviceKind::Sink, u"speakers"_s);

        QCOMPARE(world.headsets.card(sinkOne), one);
        QCOMPARE(world.headsets.card(sinkTwo), two);
        QCOMPARE(world.headsets.card(micOne), one);
        QCOMPARE(world.headsets.card(micTwo), two);
        QVERIFY(!world.headsets.card(speakers));
        QCOMPARE(world.headsets.card(HeadsetId::fromAddress(second.toLower())), two);
        QCOMPARE(world.headsets.sink(HeadsetId::fromAddress(first)).value_or(AudioDevice{}).name, sinkOne.name);
        QCOMPARE(world.headsets.sink(HeadsetId::fromAddress(second)).value_or(AudioDevice{}).name, sinkTwo.name);
        QVERIFY(Headsets::same(micOne, sinkOne));
        QVERIFY(!Headsets::same(micOne, sinkTwo));
        QVERIFY(!Headsets::same(speakers, speakers));

        QVERIFY(!world.headsets.hasCall(sinkOne));
        world.server.addStream(1, micTwo.name, true, true); // a level meter
        QVERIFY(!world.headsets.hasCall(sinkTwo));
        world.server.addStream(2, micTwo.name, true);
        QVERIFY(world.headsets.hasCall(sinkTwo));
        QVERIFY(world.headsets.hasCall(micTwo));
        QVERIFY(!world.headsets.hasCall(sinkOne));
    }

    // What the server has for a headset: nothing without a card, its card's when there is one.
    void audioOfAHeadset()
    {
        World world;
        QCOMPARE(world.headsets.audio(HeadsetId::fromAddress(first)).card, QString());
        QVERIFY(world.headsets.audio(HeadsetId::fromAddress(first)).profiles.isEmpty());
        QVERIFY(world.headsets.audio(HeadsetId::fromAddress(first)).mode.isEmpty());
        const Card one = world.addCard(first);
        world.addPulseSink(one);
        const HeadsetAudio audio = world.headsets.audio(HeadsetId::fromAddress(first.toLower()));
        QCOMPARE(audio.card, one.name);
        QVERIFY(audio.mode.startsWith(u"Call mode"_s));
        QCOMPARE(world.headsets.audio(HeadsetId::fromAddress(second)).card, QString());
    }

    // A profile picked in Calmport: the headset's mode is stored, and a call profile stands
    // against the fixes until high quality is picked again; "keep in high quality" stays through
    // a high-quality pick. Another headset keeps what it had.
    void aPickIsStoredAndStands()
    {
        World world;
        const Card one = world.addCard(first);
        const AudioDevice sink = world.addPulseSink(one);
        const HeadsetId id = HeadsetId::of(sink);
        world.headsets.chooseMode(HeadsetId::fromAddress(second), HeadsetMode::CallMode);

        world.headsets.noteProfileChoice(one.name, u"headset-head-unit"_s);
        QCOMPARE(world.headsets.mode(id), HeadsetMode::CallMode);
        QCOMPARE(world.headsets.chosenProfile(id), u"headset-head-unit"_s);
        QVERIFY(world.headsets.handsFreeChosen(sink));
        QVERIFY(world.headsets.inChosenCallMode(sink, u"test"_s));

        world.headsets.noteProfileChoice(one.name, u"a2dp-sink"_s);
        QCOMPARE(world.headsets.mode(id), HeadsetMode::HighQuality);
        QVERIFY(!world.headsets.handsFreeChosen(sink));
        QVERIFY(!world.headsets.inChosenCallMode(sink, u"test"_s));

        world.headsets.chooseMode(id, HeadsetMode::KeepHighQuality);
        world.headsets.noteProfileChoice(one.name, u"a2dp-sink"_s);
        QCOMPARE(world.headsets.mode(id), HeadsetMode::KeepHighQuality);
        QCOMPARE(world.headsets.chosenProfile(id), u"a2dp-sink"_s);
        QCOMPARE(world.headsets.mode(HeadsetId::fromAddress(second)), HeadsetMode::CallMode);

        // A headset the server gives no address is known by its card, and keeps no mode.
        AudioDevice addressless;
        addressless.transport = AudioDevice::Transport::Bluetooth;
        addressless.card = u"bluez_card.7"_s;
        world.headsets.chooseMode(HeadsetId::of(addressless), HeadsetMode::CallMode);
        QCOMPARE(world.headsets.mode(HeadsetId::of(addressless)), HeadsetMode::Default);
        QCOMPARE(world.settings.dictionary(SettingsKeys::headsetModes)->keys(), (QStringList{first, second}));
    }

    // What an older file holds under another spelling of the address is the headset's mode.
    void storedModesInAnotherSpellingAreKept()
    {
        World world;
        world.settings.setObject(SettingsKeys::headsetModes, QVariantMap{{first.toLower(), QVariantMap{{u"mode"_s, u"call"_s}}}});
        const Card one = world.addCard(first);
        const AudioDevice sink = world.addPulseSink(one);
        QCOMPARE(world.headsets.mode(HeadsetId::of(sink)), HeadsetMode::CallMode);
        QVERIFY(world.headsets.inChosenCallMode(sink, u"test"_s));
    }

    // The default input put back on a headset's microphone soon after the fix took it away is
    // the user's choice, while the headset is there; gone with it.
    void aMicrophoneChosenBackLastsWhileConnected()
    {
        World world;
        const AudioDevice mic = world.addLoopback(first);
        world.server.add(FakeSoundServer::make(DeviceKind::Source, u"builtin"_s, u"Microphone"_s, AudioDevice::Transport::BuiltIn));
        world.server.setDefaultSourceName(u"builtin"_s);
        world.headsets.microphoneSwitchedAway(mic);
        QCoreApplication::processEvents();
        QVERIFY(!world.headsets.microphoneChosen(mic));
        world.server.setDefaultSourceName(mic.name);
        QTRY_VERIFY_WITH_TIMEOUT(world.headsets.microphoneChosen(mic), 30000);
        QVERIFY(!world.headsets.microphoneChosen(world.addLoopback(second)));
        world.server.remove(DeviceKind::Source, mic.name);
        QTRY_VERIFY_WITH_TIMEOUT(!world.headsets.microphoneChosen(mic), 30000);
    }
};

QTEST_GUILESS_MAIN(HeadsetsTest)
#include "test_headsets.moc"
