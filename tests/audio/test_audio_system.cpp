#include "support/fake_hal.h"

#include "audio/audio_system.h"

#include <QTest>

using namespace calmport;
using namespace calmport::test;

Q_DECLARE_METATYPE(calmport::test::FakeHal::Device)
Q_DECLARE_METATYPE(std::optional<QList<calmport::AudioValueRange>>)
Q_DECLARE_METATYPE(std::optional<std::uint32_t>)

namespace {

using Device = FakeHal::Device;
constexpr auto bt = HalTransport::bluetooth;
constexpr auto bltn = HalTransport::builtIn;

Device make(std::optional<QString> name, std::optional<QString> uid, std::optional<std::uint32_t> transport, std::uint32_t in, std::uint32_t out)
{
    Device device;
    device.name = std::move(name);
    device.uid = std::move(uid);
    device.transport = transport;
    device.inputStreams = in;
    device.outputStreams = out;
    return device;
}

Device named(const QString &name, std::optional<std::uint32_t> transport, std::uint32_t in, std::uint32_t out)
{
    return make(name, name + u"-uid"_qs, transport, in, out);
}

} // namespace

class AudioSystemTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsOneDevice_data()
    {
        QTest::addColumn<Device>("stored");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("uid");
        QTest::addColumn<quint32>("transport");
        QTest::addColumn<bool>("bluetooth");
        QTest::addColumn<bool>("builtIn");
        QTest::addColumn<bool>("hasInput");
        QTest::addColumn<bool>("hasOutput");

        QTest::newRow("headset") << make(u"Headset"_qs, u"hs"_qs, bt, 1, 2) << true << "hs" << bt << true << false << true << true;
        QTest::newRow("no name, the rest readable") << make({}, u"x"_qs, bt, 1, 1) << false << "" << 0u << false << false << false << false;
        QTest::newRow("name but no uid") << make(u"Speaker"_qs, {}, bt, 0, 1) << true << "" << bt << true << false << false << true;
        QTest::newRow("LE audio counts as Bluetooth") << make(u"Buds"_qs, u"le"_qs, HalTransport::bluetoothLE, 0, 1) << true << "le"
                                                      << HalTransport::bluetoothLE << true << false << false << true;
        QTest::newRow("USB is neither") << make(u"Dock"_qs, u"usb"_qs, HalTransport::usb, 1, 1) << true << "usb" << HalTransport::usb << false
                                        << false << true << true;
        QTest::newRow("built-in microphone") << make(u"Mic"_qs, u"mic"_qs, bltn, 1, 0) << true << "mic" << bltn << false << true << true << false;
        QTest::newRow("transport unreadable") << make(u"Odd"_qs, u"odd"_qs, {}, 0, 0) << true << "odd" << 0u << false << false << false << false;
    }

    void readsOneDevice()
    {
        QFETCH(Device, stored);
        QFETCH(bool, present);
        FakeHal hal;
        AudioSystem audio(hal);
        const AudioObjectID id = hal.add(stored);

        const auto device = audio.device(id);
        QCOMPARE(device.has_value(), present);
        QCOMPARE(audio.allDevices().size(), present ? 1 : 0);
        if (!device)
            return;
        QCOMPARE(device->id, id);
        QCOMPARE(device->name, *stored.name);
        QTEST(device->uid, "uid");
        QTEST(quint32(device->transport), "transport");
        QTEST(device->isBluetooth(), "bluetooth");
        QTEST(device->isBuiltIn(), "builtIn");
        QTEST(device->hasInput, "hasInput");
        QTEST(device->hasOutput, "hasOutput");
        QCOMPARE(audio.allDevices().constFirst(), *device);
    }

    void noDeviceForZeroOrUnknownNumbers()
    {
        FakeHal hal;
        AudioSystem audio(hal);
        hal.add(named(u"Speaker"_qs, bltn, 0, 1));
        QVERIFY(!audio.device(0));
        QVERIFY(!audio.device(9999));
    }

    void listingKeepsOrderAndLeavesOutNameless()
    {
        FakeHal hal;
        AudioSystem audio(hal);
        QVERIFY(audio.allDevices().isEmpty());
        const AudioObjectID first = hal.add(named(u"B"_qs, bt, 0, 1));
        hal.add(make({}, u"nameless"_qs, bltn, 1, 1));
        const AudioObjectID third = hal.add(named(u"A"_qs, bltn, 1, 0));

        QList<AudioObjectID> ids;
        for (const AudioDevice &device : audio.allDevices())
            ids.append(device.id);
        QCOMPARE(ids, (QList<AudioObjectID>{first, third}));

        hal.failDeviceList = true;
        QVERIFY(audio.allDevices().isEmpty());
        QVERIFY(!audio.builtInInput());
        QVERIFY(!audio.builtInOutput());
    }

    void builtInDevices_data()
    {
        QTest::addColumn<QList<Device>>("devices");
        QTest::addColumn<QString>("input");  // name of the expected device, empty for none
        QTest::addColumn<QString>("output");

        QTest::newRow("microphone and speakers apart")
            << QList<Device>{named(u"USB"_qs, HalTransport::usb, 1, 1), named(u"Speakers"_qs, bltn, 0, 2), named(u"Mic"_qs, bltn, 1, 0)} << "Mic" << "Speakers";
        QTest::newRow("one built-in device with both") << QList<Device>{named(u"Both"_qs, bltn, 1, 1)} << "Both" << "Both";
        QTest::newRow("first of two qualifies") << QList<Device>{named(u"One"_qs, bltn, 1, 1), named(u"Two"_qs, bltn, 1, 1)} << "One" << "One";
        QTest::newRow("only Bluetooth and USB") << QList<Device>{named(u"Headset"_qs, bt, 1, 1), named(u"USB"_qs, HalTransport::usb, 1, 1)} << "" << "";
        QTest::newRow("built-in without streams") << QList<Device>{named(u"Silent"_qs, bltn, 0, 0)} << "" << "";
        QTest::newRow("nameless built-in is skipped") << QList<Device>{make({}, u"x"_qs, bltn, 1, 1)} << "" << "";
    }

    void builtInDevices()
    {
        QFETCH(QList<Device>, devices);
        FakeHal hal;
        AudioSystem audio(hal);
        for (const Device &device : devices)
            hal.add(device);
        const auto nameOf = [](const std::optional<AudioDevice> &device) { return device ? device->name : QString(); };
        QTEST(nameOf(audio.builtInInput()), "input");
        QTEST(nameOf(audio.builtInOutput()), "output");
    }

    void defaultDevices_data()
    {
        QTest::addColumn<int>("stored"); // 0: none, 1: the speaker, 2: a device that left, 3: a nameless device
        QTest::addColumn<bool>("readFails");
        QTest::addColumn<bool>("present");

        QTest::newRow("speaker") << 1 << false << true;
        QTest::newRow("holds 0") << 0 << false << false;
        QTest::newRow("device that left") << 2 << false << false;
        QTest::newRow("nameless device") << 3 << false << false;
        QTest::newRow("unreadable") << 1 << true << false;
    }

    void defaultDevices()
    {
        QFETCH(int, stored);
        FakeHal hal;
        AudioSystem audio(hal);
        const AudioObjectID speaker = hal.add(named(u"Speaker"_qs, bt, 1, 1));
        const AudioObjectID left = hal.add(named(u"Gone"_qs, bt, 1, 1));
        hal.remove(left);
        const AudioObjectID nameless = hal.add(make({}, u"x"_qs, bt, 1, 1));
        const AudioObjectID ids[] = {0, speaker, left, nameless};
        hal.setDefaultInputId(ids[stored]);
        hal.setDefaultOutputId(ids[stored]);
        QFETCH(bool, readFails);
        hal.failDefaults = readFails;

        QFETCH(bool, present);
        QCOMPARE(audio.defaultInput().has_value(), present);
        QCOMPARE(audio.defaultOutput().has_value(), present);
        if (present) {
            QCOMPARE(audio.defaultInput()->id, speaker);
            QCOMPARE(audio.defaultOutput()->id, speaker);
        }
    }

    void settingDefaults()
    {
        FakeHal hal;
        AudioSystem audio(hal);
        const auto speaker = *audio.device(hal.add(named(u"Speaker"_qs, bltn, 0, 1)));
        const auto mic = *audio.device(hal.add(named(u"Mic"_qs, bltn, 1, 0)));
        const auto gone = *audio.device(hal.add(named(u"Gone"_qs, bt, 1, 1)));
        hal.remove(gone.id);

        QVERIFY(audio.setDefaultOutput(speaker));
        QVERIFY(audio.setDefaultInput(mic));
        QCOMPARE(audio.defaultOutput(), speaker);
        QCOMPARE(audio.defaultInput(), mic);

        QVERIFY(!audio.setDefaultOutput(gone));
        QVERIFY(!audio.setDefaultInput(gone));
        QCOMPARE(audio.defaultOutput(), speaker);

        hal.refuseDefaults = true;
        hal.setDefaultOutputId(0);
        QVERIFY(!audio.setDefaultOutput(speaker));
        QVERIFY(!audio.defaultOutput());
    }

    void sampleRates_data()
    {
        QTest::addColumn<std::optional<QList<AudioValueRange>>>("ranges");
        QTest::addColumn<QList<double>>("available");

        using Ranges = std::optional<QList<AudioValueRange>>;
        QTest::newRow("two single values, in order") << Ranges{{{48000, 48000}, {44100, 44100}}} << QList<double>{48000, 44100};
        QTest::newRow("one continuous range gives its lower end") << Ranges{{{8000, 96000}}} << QList<double>{8000};
        QTest::newRow("empty list") << Ranges{QList<AudioValueRange>{}} << QList<double>{};
        QTest::newRow("unreadable") << Ranges{} << QList<double>{};
    }

    void sampleRates()
    {
        QFETCH(std::optional<QList<AudioValueRange>>, ranges);
        FakeHal hal;
        AudioSystem audio(hal);
        Device stored = named(u"Speaker"_qs, bltn, 0, 1);
        stored.ranges = ranges;
        const auto speaker = *audio.device(hal.add(stored));
        QTEST(audio.availableSampleRates(speaker), "available");
    }

    void nominalRate()
    {
        FakeHal hal;
        AudioSystem audio(hal);
        const auto speaker = *audio.device(hal.add(named(u"Speaker"_qs, bltn, 0, 1)));
        QCOMPARE(audio.sampleRate(speaker), std::optional<double>(48000.0));
        QVERIFY(audio.setSampleRate(speaker, 44100.0));
        QCOMPARE(audio.sampleRate(speaker), std::optional<double>(44100.0));

        hal.find(speaker.id)->refuseRate = true;
        QVERIFY(!audio.setSampleRate(speaker, 48000.0));
        hal.find(speaker.id)->rate.reset();
        QVERIFY(!audio.sampleRate(speaker));

        hal.remove(speaker.id);
        QVERIFY(!audio.setSampleRate(speaker, 48000.0));
        QVERIFY(!audio.sampleRate(speaker));
    }

    void running_data()
    {
        QTest::addColumn<std::optional<std::uint32_t>>("state");
        QTest::addColumn<bool>("gone");
        QTest::addColumn<bool>("running");

        using State = std::optional<std::uint32_t>;
        QTest::newRow("in use") << State{1u} << false << true;
        QTest::newRow("unused") << State{0u} << false << false;
        QTest::newRow("unreadable") << State{} << false << false;
        QTest::newRow("device number no longer exists") << State{1u} << true << false;
    }

    void running()
    {
        QFETCH(std::optional<std::uint32_t>, state);
        FakeHal hal;
        AudioSystem audio(hal);
        Device stored = named(u"Mic"_qs, bt, 1, 0);
        stored.running = state;
        const auto mic = *audio.device(hal.add(stored));
        QFETCH(bool, gone);
        if (gone)
            hal.remove(mic.id);
        QTEST(audio.isRunning(mic), "running");
    }
};

QTEST_GUILESS_MAIN(AudioSystemTest)
#include "test_audio_system.moc"
