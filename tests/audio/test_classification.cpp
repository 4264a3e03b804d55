/*
 * Checks how a device's raw sound server properties become a transport and a Bluetooth address,
 * and how a profile name becomes a ProfileKind. These are plain functions of their arguments, so
 * no server is needed: each table row holds the input and the expected result, and the test of the
 * same name makes the comparison. The device rows also settle which property wins when several are
 * present. They are tied to Classification::keys() as well, which has to list each property that a
 * row uses.
 */
#include "audio/classification.h"

#include <QTest>

using namespace calmport;
using namespace Qt::StringLiterals;

using Properties = QHash<QString, QString>;
using Transport = AudioDevice::Transport;
Q_DECLARE_METATYPE(calmport::AudioDevice::Transport)
Q_DECLARE_METATYPE(calmport::ProfileKind)

class ClassificationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void devices_data()
    {
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<ProfileKind>("cardProfile");
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<QString>("address"); // empty: none

        using P = Properties;
        // For rows where the card's profile says nothing of use, so that the properties alone
        // decide.
        const auto other = ProfileKind::Other;
        // As the two servers' own Bluetooth code describes a headset.
        QTest::newRow("PipeWire headset")
            << P{{u"device.bus"_s, u"bluetooth"_s}, {u"device.api"_s, u"bluez5"_s}, {u"api.bluez5.address"_s, u"00:1B:66:AA:BB:CC"_s},
                 {u"api.bluez5.profile"_s, u"headset-head-unit"_s}, {u"device.string"_s, u"00:1B:66:AA:BB:CC"_s}}
            << other << Transport::Bluetooth << "00:1B:66:AA:BB:CC";
        // The address is in lower case in device.string and in upper case in the path. The result
        // is in upper case, whichever of the two it is taken from.
        QTest::newRow("PulseAudio headset") << P{{u"device.bus"_s, u"bluetooth"_s}, {u"device.api"_s, u"bluez"_s}, {u"device.string"_s, u"00:1b:66:aa:bb:cc"_s},
                                                 {u"bluez.path"_s, u"/org/bluez/hci0/dev_00_1B_66_AA_BB_CC"_s}, {u"bluetooth.protocol"_s, u"a2dp_sink"_s}}
                                            << other << Transport::Bluetooth << "00:1B:66:AA:BB:CC";
        // Underscores become colons and the letters upper case: dev_00_1b_66_aa_bb_0c gives
        // 00:1B:66:AA:BB:0C.
        QTest::newRow("PulseAudio, address only in bluez.path")
            << P{{u"device.api"_s, u"bluez"_s}, {u"bluez.path"_s, u"/org/bluez/hci0/dev_00_1b_66_aa_bb_0c"_s}} << other << Transport::Bluetooth
            << "00:1B:66:AA:BB:0C";
        // Five pairs instead of six are no address, and no part of one is returned. The transport
        // does not depend on the address, so it stays Bluetooth.
        QTest::newRow("malformed path") << P{{u"device.api"_s, u"bluez"_s}, {u"bluez.path"_s, u"/org/bluez/hci0/dev_00_1B_66_AA_BB"_s}} << other
                                        << Transport::Bluetooth << "";
        // device.string may hold something other than an address, so its shape has to be checked
        // before it is used.
        QTest::newRow("address and something else in device.string")
            << P{{u"device.bus"_s, u"bluetooth"_s}, {u"device.string"_s, u"hci0"_s}} << other << Transport::Bluetooth << "";
        QTest::newRow("LE audio from the node's profile")
            << P{{u"device.api"_s, u"bluez5"_s}, {u"api.bluez5.profile"_s, u"bap-sink"_s}, {u"api.bluez5.address"_s, u"AA:BB:CC:DD:EE:FF"_s}}
            << other << Transport::BluetoothLE << "AA:BB:CC:DD:EE:FF";
        // The properties tell no more than Bluetooth; the card's profile is what makes it LE. The
        // next row has the same properties with a call profile and stays classic.
        QTest::newRow("LE audio from the card's profile") << P{{u"device.api"_s, u"bluez5"_s}} << ProfileKind::LeAudio << Transport::BluetoothLE << "";
        QTest::newRow("call profile stays classic") << P{{u"device.api"_s, u"bluez5"_s}} << ProfileKind::HeadsetHandsFree << Transport::Bluetooth << "";
        // The bus is pci here and in the next row. The profile name tells them apart, so it has to
        // be looked at before pci is taken to mean built in.
        QTest::newRow("HDMI on the graphics card") << P{{u"device.bus"_s, u"pci"_s}, {u"device.profile.name"_s, u"hdmi-stereo-extra1"_s}} << other
                                                   << Transport::Hdmi << "";
        QTest::newRow("sound card's own speakers") << P{{u"device.bus"_s, u"pci"_s}, {u"device.profile.name"_s, u"analog-stereo"_s}} << other
                                                   << Transport::BuiltIn << "";
        // The form factor outranks the bus: a device marked internal is built in even when it is
        // attached by USB.
        QTest::newRow("internal form factor on USB") << P{{u"device.form_factor"_s, u"internal"_s}, {u"device.bus"_s, u"usb"_s}} << other
                                                     << Transport::BuiltIn << "";
        QTest::newRow("platform bus") << P{{u"device.bus"_s, u"platform"_s}} << other << Transport::BuiltIn << "";
        // A form factor other than internal leaves the decision to the bus.
        QTest::newRow("USB headset") << P{{u"device.bus"_s, u"usb"_s}, {u"device.form_factor"_s, u"headset"_s}} << other << Transport::Usb << "";
        // The address is read without regard to the transport, so callers that want Bluetooth
        // devices have to check the transport as well.
        QTest::newRow("address on a wired device") << P{{u"device.bus"_s, u"usb"_s}, {u"device.string"_s, u"AA:BB:CC:DD:EE:FF"_s}} << other
                                                   << Transport::Usb << "AA:BB:CC:DD:EE:FF";
        // Arabic-Indic and fullwidth digits are digits to QChar, but no address holds them.
        QTest::newRow("non-ASCII digits in the address") << P{{u"device.api"_s, u"bluez5"_s}, {u"api.bluez5.address"_s, u"\u0660\u0661:BB:CC:DD:EE:FF"_s}}
                                                         << other << Transport::Bluetooth << "";
        // The last pair consists of the fullwidth digits one and two, so a check with
        // QChar::isDigit() would let it pass.
        QTest::newRow("fullwidth digits in the path")
            << P{{u"device.api"_s, u"bluez"_s}, {u"bluez.path"_s, u"/org/bluez/hci0/dev_00_1B_66_AA_BB_\uFF11\uFF12"_s}} << other
            << Transport::Bluetooth << "";
        QTest::newRow("unknown bus") << P{{u"device.bus"_s, u"firewire"_s}} << other << Transport::Unknown << "";
        // Null and white space alone count as not set, so nothing is left to classify by.
        QTest::newRow("blank values") << P{{u"device.bus"_s, QString()}, {u"device.form_factor"_s, u"  "_s}} << other << Transport::Unknown << "";
    }

    void devices()
    {
        QFETCH(Properties, properties);
        QFETCH(ProfileKind, cardProfile);
        QTEST(Classification::transport(properties, cardProfile), "transport");
        // No address becomes an empty string, as the table writes it.
        QTEST(Classification::bluetoothAddress(properties).value_or(QString()), "address");
        // Only the keys looked at matter.
        for (auto it = properties.cbegin(); it != properties.cend(); ++it)
            QVERIFY2(Classification::keys().contains(it.key()), qPrintable(it.key()));
    }

    // The names come in two spellings, hyphens from PipeWire and underscores from PulseAudio, and
    // PipeWire may append a codec. "a2dp-sink", "a2dp_sink" and "a2dp-sink-sbc_xq" all have to
    // give A2dp.
    void profiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<ProfileKind>("kind");

        QTest::newRow("PipeWire call profile") << "headset-head-unit" << ProfileKind::HeadsetHandsFree;
        QTest::newRow("PipeWire call profile with its codec") << "headset-head-unit-cvsd" << ProfileKind::HeadsetHandsFree;
        QTest::newRow("PulseAudio hands-free") << "handsfree_head_unit" << ProfileKind::HeadsetHandsFree;
        QTest::newRow("PulseAudio headset") << "headset_head_unit" << ProfileKind::HeadsetHandsFree;
        QTest::newRow("PipeWire A2DP") << "a2dp-sink" << ProfileKind::A2dp;
        QTest::newRow("PipeWire A2DP with its codec") << "a2dp-sink-sbc_xq" << ProfileKind::A2dp;
        QTest::newRow("PulseAudio A2DP") << "a2dp_sink" << ProfileKind::A2dp;
        QTest::newRow("LE audio") << "bap-sink" << ProfileKind::LeAudio;
        QTest::newRow("off") << "off" << ProfileKind::Off;
        // A name that fits none of the headset kinds is Other, not an error.
        QTest::newRow("a sound card's") << "output:analog-stereo" << ProfileKind::Other;
        // Starting with "a2dp" is not enough; the sink part of the name has to match too.
        QTest::newRow("A2DP source is not high-quality playback") << "a2dp_source" << ProfileKind::Other;
    }

    void profiles()
    {
        QFETCH(QString, name);
        QTEST(profileKind(name), "kind");
    }
};

QTEST_GUILESS_MAIN(ClassificationTest)
#include "test_classification.moc"
