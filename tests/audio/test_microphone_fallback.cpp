// Which microphone takes over from a Bluetooth one, and why none can.
#include "support/fake_sound_server.h"

#include "audio/audio_system.h"
#include "audio/microphone_fallback.h"

#include <QTest>

using namespace calmport;
using namespace calmport::test;
using namespace Qt::StringLiterals;

using Transport = AudioDevice::Transport;

Q_DECLARE_METATYPE(calmport::SoundDevice)

namespace {

// The defaults describe a microphone that can hear: not muted and available. The address is set
// for Bluetooth alone.
SoundDevice microphone(const QString &name, Transport transport, bool muted = false, bool available = true)
{
    SoundDevice made = FakeSoundServer::make(DeviceKind::Source, name.toLower(), name, transport, transport == Transport::Bluetooth ? u"AA:BB:CC:DD:EE:01"_s : QString());
    made.muted = muted;
    made.available = available;
    return made;
}

} // namespace

class MicrophoneFallbackTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // "candidate" is the first built-in microphone in whatever state, "choice" is the first one
    // that can hear, and "whyNone" explains a candidate without a choice. It is empty when there
    // is a choice, and also when there is no candidate to explain.
    void choice_data()
    {
        QTest::addColumn<QList<SoundDevice>>("devices");
        QTest::addColumn<QString>("candidate"); // server names, empty for none
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("whyNone");

        const bool muted = true;
        // Passed as the "available" argument, so an empty jack is false.
        const bool empty = false; // an empty jack
        QTest::newRow("nothing") << QList<SoundDevice>{} << "" << "" << "";
        // The headset's own microphone cannot take over from itself, so this gives the same result
        // as having no microphone.
        QTest::newRow("only the headset's") << QList<SoundDevice>{microphone(u"Headset"_s, Transport::Bluetooth)} << "" << "" << "";
        QTest::newRow("built in, hearing") << QList<SoundDevice>{microphone(u"Headset"_s, Transport::Bluetooth), microphone(u"Mic"_s, Transport::BuiltIn)}
                                           << "mic" << "mic" << "";
        QTest::newRow("built in, muted") << QList<SoundDevice>{microphone(u"Mic"_s, Transport::BuiltIn, muted)} << "mic" << ""
                                         << "the built-in microphone is muted";
        QTest::newRow("built in, empty jack") << QList<SoundDevice>{microphone(u"Mic"_s, Transport::BuiltIn, false, empty)} << "mic" << ""
                                              << "the built-in microphone is unavailable";
        // When both reasons apply, being unavailable is the one reported.
        QTest::newRow("muted and an empty jack") << QList<SoundDevice>{microphone(u"Mic"_s, Transport::BuiltIn, muted, empty)} << "mic" << ""
                                                 << "the built-in microphone is unavailable";
        // The one row where candidate and choice differ: the muted "mic" stays the candidate while
        // "jack" takes over. As there is a choice, no reason is given.
        QTest::newRow("the first muted, the second hearing")
            << QList<SoundDevice>{microphone(u"Mic"_s, Transport::BuiltIn, muted), microphone(u"Jack"_s, Transport::BuiltIn)} << "mic" << "jack" << "";
        // The USB microphone is listed first and is still passed over; being built in counts, not
        // the position.
        QTest::newRow("a USB one and a built-in one") << QList<SoundDevice>{microphone(u"USB"_s, Transport::Usb), microphone(u"Mic"_s, Transport::BuiltIn)}
                                                      << "mic" << "mic" << "";
        QTest::newRow("USB only") << QList<SoundDevice>{microphone(u"USB"_s, Transport::Usb)} << "" << "" << "";
        QTest::newRow("HDMI only") << QList<SoundDevice>{microphone(u"Monitor"_s, Transport::Hdmi)} << "" << "" << "";
    }
    void choice()
    {
        QFETCH(QList<SoundDevice>, devices);
        FakeSoundServer server;
        for (const SoundDevice &device : devices)
            server.add(device);
        const AudioSystem audio(server);
        const MicrophoneFallback fallback(audio);
        // No device becomes an empty string, the table's mark for none.
        const auto nameOf = [](const std::optional<AudioDevice> &device) { return device ? device->name : QString(); };
        QTEST(nameOf(fallback.candidate()), "candidate");
        QTEST(nameOf(fallback.choice()), "choice");
        QTEST(fallback.whyNone(), "whyNone");
    }

    // A microphone muted after the choice no longer takes over; unmuted, it does again.
    void followsTheServer()
    {
        FakeSoundServer server;
        server.add(microphone(u"Mic"_s, Transport::BuiltIn));
        const AudioSystem audio(server);
        // The same object serves for all three checks below, so it must not keep its first answer
        // but ask for the present state each time.
        const MicrophoneFallback fallback(audio);
        QVERIFY(fallback.choice());
        // The arguments after the name are muted and available; the microphone stays available
        // throughout, so muting is the only change.
        server.setSourceState(u"mic"_s, true, true);
        QVERIFY(!fallback.choice());
        QCOMPARE(fallback.whyNone(), u"the built-in microphone is muted"_s);
        server.setSourceState(u"mic"_s, false, true);
        // Without a choice this compares the name of a default AudioDevice and fails, where
        // dereferencing an empty optional would be undefined behaviour.
        QCOMPARE(fallback.choice().value_or(AudioDevice{}).name, u"mic"_s);
    }
};

QTEST_GUILESS_MAIN(MicrophoneFallbackTest)
#include "test_microphone_fallback.moc"
