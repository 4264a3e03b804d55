/*
 * Checks that DeviceMirror turns a sound server's devices into numbered objects with properties
 * that AudioSystem can read. Tests change the mirror through upsert(), remove(), setDefault() and
 * clear(), whose results tell whether the device list, the default input or the default output
 * changed, and then read the outcome through an AudioSystem on top of MirrorHal. Nothing announces
 * a change here, so each read asks the mirror anew. The last test calls the mirror directly to
 * control the buffer sizes.
 */
#include "audio/audio_system.h"
#include "audio/device_mirror.h"
#include "audio/hal_status.h"

#include <QTest>

using namespace calmport;

using Properties = QHash<QString, QString>;

namespace {

using Kind = ServerDevice::Kind;

// The index is the server's own number, which is unique within one kind only. The rate of 48000 is
// a default that tests overwrite where it matters.
ServerDevice device(Kind kind, std::uint32_t index, const QString &name, const QString &description = u"Device"_qs,
                    QHash<QString, QString> properties = {})
{
    ServerDevice made;
    made.kind = kind;
    made.index = index;
    made.name = name;
    made.description = description;
    made.properties = std::move(properties);
    made.rate = 48000;
    return made;
}

// Property reads of the audio layer served by a mirror, as the real layer serves them.
class MirrorHal final : public Hal
{
public:
    DeviceMirror mirror;

    OSStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress &address, std::uint32_t *size) override
    {
        return mirror.getPropertyDataSize(object, address, size);
    }
    OSStatus getPropertyData(AudioObjectID object, const PropertyAddress &address, std::uint32_t *ioSize, void *data) override
    {
        return mirror.getPropertyData(object, address, ioSize, data);
    }
    // The mirror takes its changes from the server side alone, so a write through the audio layer
    // is refused.
    OSStatus setPropertyData(AudioObjectID, const PropertyAddress &, std::uint32_t, const void *) override { return HalStatus::illegalOperation; }
    // Listeners are dropped because the tests read again after each change and wait for no signal.
    void addPropertyListener(AudioObjectID, const PropertyAddress &, QObject *, std::function<void()>) override {}
};

// Finds the number through the listing, since callers know just the server name. The uid is either
// that name or the name, a slash and a Bluetooth address; matching the slash keeps "mic" from
// finding "mic2". The result is 0 when no such device is listed, which the tests treat as no
// object.
AudioObjectID idOf(const AudioSystem &audio, const QString &serverName)
{
    for (const AudioDevice &found : audio.allDevices()) {
        if (found.uid == serverName || found.uid.startsWith(serverName + u'/'))
            return found.id;
    }
    return 0;
}

} // namespace

class DeviceMirrorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void transportAndUid_data()
    {
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<quint32>("transport");
        QTest::addColumn<QString>("uid");

        using P = Properties;
        // The name itself contains an address with underscores. The rows without a usable address
        // property expect the plain name as uid, so this part must not be taken for one.
        const QString name = u"bluez_output.AA_BB_CC_DD_EE_FF.1"_qs;
        QTest::newRow("Bluetooth, address in device.string")
            << P{{u"device.bus"_qs, u"bluetooth"_qs}, {u"device.string"_qs, u"AA:BB:CC:DD:EE:FF"_qs}} << HalTransport::bluetooth << name + u"/AA:BB:CC:DD:EE:FF"_qs;
        // api.bluez5.address supplies the address while device.string holds an adapter name. The
        // lower-case letters come out in upper case in the uid.
        QTest::newRow("Bluetooth, lower-case address in api.bluez5.address")
            << P{{u"device.bus"_qs, u"bluetooth"_qs}, {u"api.bluez5.address"_qs, u"aa:bb:cc:dd:ee:0f"_qs}, {u"device.string"_qs, u"hci0"_qs}}
            << HalTransport::bluetooth << name + u"/AA:BB:CC:DD:EE:0F"_qs;
        // Bus and address are those of a classic headset; the bap-sink profile alone makes it LE
        // audio.
        QTest::newRow("LE audio profile")
            << P{{u"device.bus"_qs, u"bluetooth"_qs}, {u"api.bluez5.profile"_qs, u"bap-sink"_qs}, {u"api.bluez5.address"_qs, u"AA:BB:CC:DD:EE:FF"_qs}}
            << HalTransport::bluetoothLE << name + u"/AA:BB:CC:DD:EE:FF"_qs;
        QTest::newRow("classic profile") << P{{u"device.bus"_qs, u"bluetooth"_qs}, {u"bluetooth.protocol"_qs, u"a2dp_sink"_qs}} << HalTransport::bluetooth << name;
        // The api property is enough to recognise Bluetooth when the bus is missing.
        QTest::newRow("bluez5 api without a bus") << P{{u"device.api"_qs, u"bluez5"_qs}} << HalTransport::bluetooth << name;
        // Five pairs are no address, so nothing is appended, not even the slash.
        QTest::newRow("Bluetooth with a malformed address")
            << P{{u"device.bus"_qs, u"bluetooth"_qs}, {u"device.string"_qs, u"AA:BB:CC:DD:EE"_qs}} << HalTransport::bluetooth << name;
        // The address is well formed, but the uid takes one for Bluetooth devices only. Otherwise
        // a wired device could be matched with a headset by its uid.
        QTest::newRow("address on a wired device is not added")
            << P{{u"device.bus"_qs, u"usb"_qs}, {u"device.string"_qs, u"AA:BB:CC:DD:EE:FF"_qs}} << HalTransport::usb << name;
        // The internal form factor is looked at before the bus, so USB does not win here.
        QTest::newRow("internal form factor") << P{{u"device.form_factor"_qs, u"internal"_qs}, {u"device.bus"_qs, u"usb"_qs}} << HalTransport::builtIn << name;
        QTest::newRow("pci bus") << P{{u"device.bus"_qs, u"pci"_qs}} << HalTransport::builtIn << name;
        QTest::newRow("platform bus") << P{{u"device.bus"_qs, u"platform"_qs}} << HalTransport::builtIn << name;
        QTest::newRow("USB headset") << P{{u"device.bus"_qs, u"usb"_qs}, {u"device.form_factor"_qs, u"headset"_qs}} << HalTransport::usb << name;
        // A bus that is not recognised gives transport 0, the same as no properties at all.
        QTest::newRow("unknown bus") << P{{u"device.bus"_qs, u"firewire"_qs}} << 0u << name;
        QTest::newRow("empty values") << P{{u"device.bus"_qs, QString()}, {u"device.form_factor"_qs, u"  "_qs}} << 0u << name;
        QTest::newRow("no properties") << P{} << 0u << name;
    }

    void transportAndUid()
    {
        QFETCH(Properties, properties);
        const QString name = u"bluez_output.AA_BB_CC_DD_EE_FF.1"_qs;
        const ServerDevice described = device(Kind::Sink, 3, name, u"Device"_qs, properties);
        // The values are checked twice: here on the ServerDevice itself, and below after they have
        // passed through the mirror's property reads.
        QTEST(quint32(described.transport()), "transport");
        QTEST(described.uid(), "uid");

        MirrorHal hal;
        AudioSystem audio(hal);
        hal.mirror.upsert(described);
        QCOMPARE(audio.allDevices().size(), 1);
        QTEST(quint32(audio.allDevices().constFirst().transport), "transport");
        QTEST(audio.allDevices().constFirst().uid, "uid");
    }

    void numbersAreUniqueAcrossKindsAndNeverReused()
    {
        MirrorHal hal;
        AudioSystem audio(hal);
        // Sinks and sources are numbered separately by the server: index 0 twice.
        QVERIFY(hal.mirror.upsert(device(Kind::Sink, 0, u"speakers"_qs)).devices);
        QVERIFY(hal.mirror.upsert(device(Kind::Source, 0, u"mic"_qs)).devices);
        const AudioObjectID speakers = idOf(audio, u"speakers"_qs);
        const AudioObjectID mic = idOf(audio, u"mic"_qs);
        // The system object's own number is reserved for questions about the whole system, such as
        // the device list, so device numbers have to lie above it.
        QVERIFY(speakers > Hal::systemObject);
        QVERIFY(mic > Hal::systemObject);
        QVERIFY(speakers != mic);

        // A refresh keeps the number; a device that leaves and comes back gets a new one.
        QVERIFY(!hal.mirror.upsert(device(Kind::Sink, 0, u"speakers"_qs, u"Renamed"_qs)).devices);
        QCOMPARE(idOf(audio, u"speakers"_qs), speakers);
        QCOMPARE(audio.device(speakers)->name, u"Renamed"_qs);
        QVERIFY(hal.mirror.remove(Kind::Sink, 0).devices);
        // The old number must lead nowhere after the removal. Holders of it would otherwise reach
        // a device that is gone.
        QVERIFY(!audio.device(speakers));
        // Removing an index that is no longer there is harmless and reports no change.
        QVERIFY(!hal.mirror.remove(Kind::Sink, 0).devices);
        hal.mirror.upsert(device(Kind::Sink, 0, u"speakers"_qs));
        const AudioObjectID again = idOf(audio, u"speakers"_qs);
        // Kind, index and name are the same as before, yet the number is new. Reusing the old one
        // would let a value from before the removal pass for the returned device.
        QVERIFY(again != speakers && again != mic && again != 0);
    }

    void propertiesByKind()
    {
        MirrorHal hal;
        AudioSystem audio(hal);
        ServerDevice sink = device(Kind::Sink, 1, u"out"_qs, u"Speakers"_qs);
        // Replaces the helper's 48000, so that the rate read back can be told apart from the
        // default.
        sink.rate = 44100;
        sink.running = true;
        hal.mirror.upsert(sink);
        // Index 1 is used by the sink as well; the direction has to come from the kind and not
        // from the index.
        hal.mirror.upsert(device(Kind::Source, 1, u"in"_qs, u"Microphone"_qs));
        hal.mirror.upsert(device(Kind::Sink, 2, u"blank"_qs, QString()));

        const auto output = audio.device(idOf(audio, u"out"_qs));
        const auto input = audio.device(idOf(audio, u"in"_qs));
        QVERIFY(output && input);
        QVERIFY(output->hasOutput && !output->hasInput);
        QVERIFY(input->hasInput && !input->hasOutput);
        QCOMPARE(audio.sampleRate(*output), std::optional<double>(44100.0));
        // The sink's own rate is 44100, and the mirror offers 48000 beside it.
        QCOMPARE(audio.availableSampleRates(*output), (QList<double>{44100.0, 48000.0}));
        QVERIFY(audio.isRunning(*output));
        QVERIFY(!audio.isRunning(*input));
        // A blank description is no name: the device is not reported.
        QCOMPARE(audio.allDevices().size(), 2);
    }

    void defaultsFollowNamesAndKinds()
    {
        MirrorHal hal;
        AudioSystem audio(hal);
        // The sink and the source below share both name and index, so the kind is the one thing
        // that separates them.
        hal.mirror.upsert(device(Kind::Sink, 1, u"same"_qs, u"Speakers"_qs));
        const AudioObjectID speakers = idOf(audio, u"same"_qs);

        // The default source names a device that is not (yet) known: no input.
        const auto named = hal.mirror.setDefault(Kind::Source, u"same"_qs);
        // A sink called "same" exists, but a default source can only be a source. The name is kept
        // although it leads nowhere yet, and the effective input has not changed.
        QVERIFY(!named.defaultInput);
        QVERIFY(!audio.defaultInput());

        const auto source = hal.mirror.upsert(device(Kind::Source, 1, u"same"_qs, u"Microphone"_qs));
        // The arrival of the source completes the name stored above, so one upsert() reports a new
        // device and a new default input together. The server may therefore send the default
        // before the device.
        QVERIFY(source.devices && source.defaultInput && !source.defaultOutput);
        QCOMPARE(audio.defaultInput()->name, u"Microphone"_qs);

        QVERIFY(hal.mirror.setDefault(Kind::Sink, u"same"_qs).defaultOutput);
        QCOMPARE(audio.defaultOutput()->id, speakers);
        // Setting the same name again changes nothing and reports nothing, which spares callers
        // needless updates.
        QVERIFY(!hal.mirror.setDefault(Kind::Sink, u"same"_qs).any());

        const auto removed = hal.mirror.remove(Kind::Sink, 1);
        // Removing the default sink reports the lost output in the same result. The input stays,
        // although its device has the same name and index.
        QVERIFY(removed.devices && removed.defaultOutput && !removed.defaultInput);
        QVERIFY(!audio.defaultOutput());

        const auto cleared = hal.mirror.clear();
        // The source was still the default input, so clearing the devices takes that default with
        // it. A second clear() finds nothing left and reports no change.
        QVERIFY(cleared.devices && cleared.defaultInput);
        QVERIFY(audio.allDevices().isEmpty());
        QVERIFY(!audio.defaultInput());
        QVERIFY(!hal.mirror.clear().any());
    }

    void shortBuffersAreAnsweredSafely()
    {
        DeviceMirror mirror;
        for (std::uint32_t index = 0; index < 3; ++index)
            mirror.upsert(device(Kind::Sink, index, u"sink%1"_qs.arg(index)));
        // Room for two numbers while the mirror holds three devices. A list is cut to what fits
        // and still counts as success, with the size giving the bytes filled: two numbers, not
        // three.
        AudioObjectID ids[2] = {};
        std::uint32_t size = sizeof(ids);
        QCOMPARE(mirror.getPropertyData(Hal::systemObject, AudioSystem::address(HalSelector::devices), &size, ids), halNoError);
        QCOMPARE(size, std::uint32_t(sizeof(ids)));
        // A single value cannot be cut like a list: the transport is a 32-bit number and two bytes
        // cannot hold it, so the read has to fail instead of writing past the buffer.
        std::uint16_t tooSmall = 0;
        size = sizeof(tooSmall);
        QVERIFY(mirror.getPropertyData(ids[0], AudioSystem::address(HalSelector::transport), &size, &tooSmall) != halNoError);
        QString text;
        // The size has to cover a whole QString object, since the mirror assigns to it. One byte
        // is refused before that happens.
        size = 1;
        QVERIFY(mirror.getPropertyData(ids[0], AudioSystem::address(HalSelector::name), &size, &text) != halNoError);
        QVERIFY(mirror.getPropertyData(Hal::systemObject, AudioSystem::address(HalSelector::name), &size, &text) != halNoError);
    }
};

QTEST_GUILESS_MAIN(DeviceMirrorTest)
#include "test_device_mirror.moc"
