// One key per headset, however BlueZ, the sound servers or a settings file spell its address.
#include "bluetooth/headset_id.h"

#include "audio/audio_device.h"
#include "audio/sound_types.h"

#include <QTest>

using namespace calmport;
using namespace Qt::StringLiterals;

// Checks that different spellings of one address give one key, and that a sound device or card
// leads to the same key as the address it carries. An empty expected key means that the id must be
// invalid.
class HeadsetIdTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromAnAddress_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("key"); // empty: no headset
        const QString key = u"AA:BB:CC:DD:EE:01"_s;
        QTest::newRow("BlueZ's form") << u"AA:BB:CC:DD:EE:01"_s << key;
        QTest::newRow("lower case") << u"aa:bb:cc:dd:ee:01"_s << key;
        QTest::newRow("mixed case, blanks around") << u" aA:Bb:cc:DD:ee:01 "_s << key;
        QTest::newRow("underscores, as in the servers' names") << u"AA_BB_CC_DD_EE_01"_s << key;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("a name") << u"Headset"_s << QString();
        QTest::newRow("too short") << u"AA:BB:CC:DD:EE"_s << QString();
        QTest::newRow("not hexadecimal") << u"GG:BB:CC:DD:EE:01"_s << QString();
        // An address has to be the whole text, apart from blanks around it. Finding one inside a
        // longer name is left to HeadsetId::of, tested below.
        QTest::newRow("a server name with the address inside") << u"bluez_card.AA_BB_CC_DD_EE_01"_s << QString();
    }
    void fromAnAddress()
    {
        QFETCH(QString, written);
        QFETCH(QString, key);
        const HeadsetId id = HeadsetId::fromAddress(written);
        QCOMPARE(id.isValid(), !key.isEmpty());
        QCOMPARE(id.key(), key);
        // For an id made from an address, the key and the address are the same text.
        QCOMPARE(id.address(), key);
        // Reading the key back gives an equal id, so a stored key can be used as an address again.
        if (id.isValid())
            QCOMPARE(id, HeadsetId::fromAddress(key));
    }

    // A sound device: the address the server gave, else the one in its name, else its card, else
    // its name; nothing for what is not Bluetooth.
    void ofASoundDevice_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("card");
        // The transport travels through the table as an int and is cast back to the enum in the
        // test.
        QTest::addColumn<int>("transport");
        QTest::addColumn<QString>("key");
        // Whether the key is a real address; if not, address() has to be empty although the id may
        // be valid.
        QTest::addColumn<bool>("byAddress");
        const int bluetooth = int(AudioDevice::Transport::Bluetooth);
        const QString key = u"AA:BB:CC:DD:EE:01"_s;
        // The name holds no address, so the key can only come from the address field, put into
        // upper case.
        QTest::newRow("PipeWire's sink, address given in lower case") << u"bluez_output.1"_s << u"aa:bb:cc:dd:ee:01"_s << QString() << bluetooth << key << true;
        QTest::newRow("PulseAudio's sink, address in the name")
            << u"bluez_sink.AA_BB_CC_DD_EE_01.a2dp_sink"_s << QString() << u"bluez_card.AA_BB_CC_DD_EE_01"_s << bluetooth << key << true;
        QTest::newRow("PipeWire 0.3's source, address in the name")
            << u"bluez_input.AA_BB_CC_DD_EE_01.headset-head-unit"_s << QString() << QString() << bluetooth << key << true;
        QTest::newRow("WirePlumber 0.5's loopback") << u"bluez_input.aa:bb:cc:dd:ee:01"_s << QString() << QString() << bluetooth << key << true;
        QTest::newRow("LE Audio") << u"bluez_output.1"_s << key << QString() << int(AudioDevice::Transport::BluetoothLE) << key << true;
        QTest::newRow("no address, a card") << u"bluez_output.1"_s << QString() << u"bluez_card.7"_s << bluetooth << u"card:bluez_card.7"_s << false;
        QTest::newRow("no address, no card") << u"bluez_output.1"_s << QString() << QString() << bluetooth << u"device:bluez_output.1"_s << false;
        // Being Bluetooth is not enough: with nothing to tell it by, the device gets no id.
        QTest::newRow("nameless, no address, no card") << QString() << QString() << QString() << bluetooth << QString() << false;
        QTest::newRow("built in") << u"alsa_output.pci"_s << QString() << u"alsa_card.pci"_s << int(AudioDevice::Transport::BuiltIn) << QString() << false;
        // The transport decides before the name is looked at, so an address in a USB device's name
        // is ignored.
        QTest::newRow("USB with an address-like name") << u"usb.AA_BB_CC_DD_EE_01"_s << QString() << QString() << int(AudioDevice::Transport::Usb) << QString() << false;
    }
    void ofASoundDevice()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QString, card);
        QFETCH(int, transport);
        QFETCH(QString, key);
        QFETCH(bool, byAddress);
        AudioDevice device;
        device.name = name;
        device.bluetoothAddress = address;
        device.card = card;
        device.transport = AudioDevice::Transport(transport);
        const HeadsetId id = HeadsetId::of(device);
        QCOMPARE(id.isValid(), !key.isEmpty());
        QCOMPARE(id.key(), key);
        // For "card:bluez_card.7" the id is valid but its address is empty, so callers needing an
        // address must check for that.
        QCOMPARE(id.address(), byAddress ? key : QString());
    }

    void ofACard()
    {
        // The card's address is given in lower case and still has to equal the id made from the
        // upper-case form.
        const Card card{u"bluez_card.AA_BB_CC_DD_EE_01"_s, u"aa:bb:cc:dd:ee:01"_s, u"a2dp-sink"_s, {}};
        QCOMPARE(HeadsetId::of(card), HeadsetId::fromAddress(u"AA:BB:CC:DD:EE:01"_s));
        // A card with no address that is not Bluetooth gives an invalid id, and its name is not
        // used in place of one.
        QVERIFY(!HeadsetId::of(Card{u"alsa_card.pci"_s, QString(), u"output:analog-stereo"_s, {}}).isValid());
    }
};

QTEST_GUILESS_MAIN(HeadsetIdTest)
#include "test_headset_id.moc"
