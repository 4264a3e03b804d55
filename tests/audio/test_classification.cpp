#include "audio/classification.h"

#include <QTest>

using namespace calmport;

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
        const auto other = ProfileKind::Other;
        // As the two servers' own Bluetooth code describes a headset.
        QTest::newRow("PipeWire headset")
            << P{{u"device.bus"_qs, u"bluetooth"_qs}, {u"device.api"_qs, u"bluez5"_qs}, {u"api.bluez5.address"_qs, u"00:1B:66:AA:BB:CC"_qs},
                 {u"api.bluez5.profile"_qs, u"headset-head-unit"_qs}, {u"device.string"_qs, u"00:1B:66:AA:BB:CC"_qs}}
            << other << Transport::Bluetooth << "00:1B:66:AA:BB:CC";
        QTest::newRow("PulseAudio headset") << P{{u"device.bus"_qs, u"bluetooth"_qs}, {u"device.api"_qs, u"bluez"_qs}, {u"device.string"_qs, u"00:1b:66:aa:bb:cc"_qs},
                                                 {u"bluez.path"_qs, u"/org/bluez/hci0/dev_00_1B_66_AA_BB_CC"_qs}, {u"bluetooth.protocol"_qs, u"a2dp_sink"_qs}}
                                            << other << Transport::Bluetooth << "00:1B:66:AA:BB:CC";
        QTest::newRow("PulseAudio, address only in bluez.path")
            << P{{u"device.api"_qs, u"bluez"_qs}, {u"bluez.path"_qs, u"/org/bluez/hci0/dev_00_1b_66_aa_bb_0c"_qs}} << other << Transport::Bluetooth
            << "00:1B:66:AA:BB:0C";
        QTest::newRow("malformed path") << P{{u"device.api"_qs, u"bluez"_qs}, {u"bluez.path"_qs, u"/org/bluez/hci0/dev_00_1B_66_AA_BB"_qs}} << other
                                        << Transport::Bluetooth << "";
        QTest::newRow("address and something else in device.string")
            << P{{u"device.bus"_qs, u"bluetooth"_qs}, {u"device.string"_qs, u"hci0"_qs}} << other << Transport::Bluetooth << "";
        QTest::newRow("LE audio from the node's profile")
            << P{{u"device.api"_qs, u"bluez5"_qs}, {u"api.bluez5.profile"_qs, u"bap-sink"_qs}, {u"api.bluez5.address"_qs, u"AA:BB:CC:DD:EE:FF"_qs}}
            << other << Transport::BluetoothLE << "AA:BB:CC:DD:EE:FF";
        QTest::newRow("LE audio from the card's profile") << P{{u"device.api"_qs, u"bluez5"_qs}} << ProfileKind::LeAudio << Transport::BluetoothLE << "";
        QTest::newRow("call profile stays classic") << P{{u"device.api"_qs, u"bluez5"_qs}} << ProfileKind::Call << Transport::Bluetooth << "";
        QTest::newRow("HDMI on the graphics card") << P{{u"device.bus"_qs, u"pci"_qs}, {u"device.profile.name"_qs, u"hdmi-stereo-extra1"_qs}} << other
                                                   << Transport::Hdmi << "";
        QTest::newRow("sound card's own speakers") << P{{u"device.bus"_qs, u"pci"_qs}, {u"device.profile.name"_qs, u"analog-stereo"_qs}} << other
                                                   << Transport::BuiltIn << "";
        QTest::newRow("internal form factor on USB") << P{{u"device.form_factor"_qs, u"internal"_qs}, {u"device.bus"_qs, u"usb"_qs}} << other
                                                     << Transport::BuiltIn << "";
        QTest::newRow("platform bus") << P{{u"device.bus"_qs, u"platform"_qs}} << other << Transport::BuiltIn << "";
        QTest::newRow("USB headset") << P{{u"device.bus"_qs, u"usb"_qs}, {u"device.form_factor"_qs, u"headset"_qs}} << other << Transport::Usb << "";
        QTest::newRow("address on a wired device") << P{{u"device.bus"_qs, u"usb"_qs}, {u"device.string"_qs, u"AA:BB:CC:DD:EE:FF"_qs}} << other
                                                   << Transport::Usb << "AA:BB:CC:DD:EE:FF";
        QTest::newRow("unknown bus") << P{{u"device.bus"_qs, u"firewire"_qs}} << other << Transport::Unknown << "";
        QTest::newRow("blank values") << P{{u"device.bus"_qs, QString()}, {u"device.form_factor"_qs, u"  "_qs}} << other << Transport::Unknown << "";
    }

    void devices()
    {
        QFETCH(Properties, properties);
        QFETCH(ProfileKind, cardProfile);
        QTEST(Classification::transport(properties, cardProfile), "transport");
        QTEST(Classification::bluetoothAddress(properties).value_or(QString()), "address");
        // Only the keys looked at matter.
        for (auto it = properties.cbegin(); it != properties.cend(); ++it)
            QVERIFY2(Classification::keys().contains(it.key()), qPrintable(it.key()));
    }

    void profiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<ProfileKind>("kind");

        QTest::newRow("PipeWire call profile") << "headset-head-unit" << ProfileKind::Call;
        QTest::newRow("PipeWire call profile with its codec") << "headset-head-unit-cvsd" << ProfileKind::Call;
        QTest::newRow("PulseAudio hands-free") << "handsfree_head_unit" << ProfileKind::Call;
        QTest::newRow("PulseAudio headset") << "headset_head_unit" << ProfileKind::Call;
        QTest::newRow("PipeWire A2DP") << "a2dp-sink" << ProfileKind::HighQuality;
        QTest::newRow("PipeWire A2DP with its codec") << "a2dp-sink-sbc_xq" << ProfileKind::HighQuality;
        QTest::newRow("PulseAudio A2DP") << "a2dp_sink" << ProfileKind::HighQuality;
        QTest::newRow("LE audio") << "bap-sink" << ProfileKind::LeAudio;
        QTest::newRow("off") << "off" << ProfileKind::Off;
        QTest::newRow("a sound card's") << "output:analog-stereo" << ProfileKind::Other;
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
