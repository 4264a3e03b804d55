// The real sound server's Bluetooth support against the simulated BlueZ: the headset the
// harness connected is a card with the server's own names, properties, profiles and rates, and
// Calmport's BlueZ backend sees the same device. Runs on PulseAudio and on PipeWire.
#include "support/bluetooth_audio_rig.h"
#include "support/headset_names.h"
#include "support/pactl_watch.h"
#include "support/sound_server.h"

#include "bluetooth/bluez_backend.h"

#include <QJsonObject>
#include <QTest>

#include <memory>

namespace calmport::test {
namespace {

// Connected by the harness (BLUETOOTH_AUDIO in tests/CMakeLists.txt).
const QString headset = QStringLiteral("00:1B:66:AA:BB:CC");
const QString headsetName = QStringLiteral("Test Headset");
// WirePlumber 0.5's loopback source keeps this rate in every profile.
constexpr int loopbackRate = 48000;

// The headset's sinks and sources (monitors left out), by name, which holds its address with
// underscores or, for WirePlumber 0.5's loopback source, with colons.
QStringList headsetDevices(const QString &kind)
{
    // Gives 00_1B_66_AA_BB_CC. The copy is needed because replace() changes the string in place
    // and headset is const.
    const QString id = QString(headset).replace(u':', u'_');
    QStringList names;
    const QJsonArray entries = pactlList(kind);
    for (const auto &entry : entries) {
        const QString name = entry.toObject().value(u"name").toString();
        if ((name.contains(id) || name.contains(headset)) && !name.endsWith(u".monitor"))
            names << name;
    }
    return names;
}

// A missing object or property reads as an empty string, so a comparison with a real value fails
// normally.
QString propertyOf(const QJsonObject &object, const QString &name)
{
    return object.value(u"properties").toObject().value(name).toString();
}

// False both for a profile the card does not list and for one it lists as unavailable, so callers
// need not tell the two apart.
bool profileAvailable(const QJsonObject &card, const QString &profile)
{
    const QJsonObject found = card.value(u"profiles").toObject().value(profile).toObject();
    return !found.isEmpty() && found.value(u"available").toBool();
}

// True only says that pactl took the command. Callers go on to wait for the rates or the active
// profile before they rely on the switch.
bool setCardProfile(const QString &profile)
{
    return pactl({QStringLiteral("set-card-profile"), QStringLiteral("bluez_card.") + QString(headset).replace(u':', u'_'), profile}).has_value();
}

} // namespace

// The rig drives the headset's side, pactl shows the sound server's side, and the watch waits for
// the second to follow the first. All tests share one rig and one headset, so a test that
// disconnects it, drops A2DP or picks the call profile has to bring it back to A2DP before it
// ends.
class BluetoothAudioStackTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_names = HeadsetNames::of(headset);
        m_watch = std::make_unique<PactlWatch>();
        m_rig = std::make_unique<BluetoothAudioRig>(headset);
        // A failure in initTestCase() keeps Qt Test from running the tests, so a headset that the
        // harness did not bring up is reported once, here.
        QVERIFY(m_rig->state().connected);
        QVERIFY(m_rig->state().a2dpUp());
        QVERIFY(m_rig->state().hfpUp());
    }

    void headsetIsABluetoothCardWithAHighRateSink()
    {
        // The lists below are read once, without waiting, so the card and its sink must be there
        // by now.
        QVERIFY(headsetReady());
        const QJsonObject card = listed(QStringLiteral("cards"), m_rig->cardName());
        QCOMPARE(propertyOf(card, QStringLiteral("device.bus")), QStringLiteral("bluetooth"));
        QVERIFY(profileAvailable(card, m_names.a2dpProfile));
        QVERIFY(profileAvailable(card, m_names.handsFreeProfile));

        const QJsonObject sink = listed(QStringLiteral("sinks"), m_names.a2dpSink);
        // Either rate is accepted, as the server chooses it; the specification is printed when it
        // is neither.
        QVERIFY2(QList<int>({44100, 48000}).contains(rateOf(sink)), qPrintable(sink.value(u"sample_specification").toString()));
        // The API name and the name of the path property differ by server and come from
        // HeadsetNames; the path itself comes from the rig.
        const QList<std::pair<QString, QString>> expected{{QStringLiteral("device.bus"), QStringLiteral("bluetooth")},
                                                          {QStringLiteral("device.api"), m_names.api},
                                                          {QStringLiteral("device.string"), headset},
                                                          {QStringLiteral("device.description"), headsetName},
                                                          {QStringLiteral("device.form_factor"), QStringLiteral("headset")},
                                                          {m_names.pathProperty, m_rig->devicePath()}};
        for (const auto &[name, value] : expected)
            QCOMPARE(propertyOf(sink, name), value);
        QCOMPARE(headsetDevices(QStringLiteral("sources")), sourcesInA2dp());

        BluezBackend calmport;
        // A new backend may not know the device yet. Waiting here also makes sure that the
        // optional dereferenced on the next line holds a device.
        QVERIFY(calmportSees(calmport, true));
        QCOMPARE(calmport.pairedDevice(headset)->name, headsetName);
        // A backend without a list gives an empty one here, so the search fails instead of reading
        // an empty optional.
        const auto paired = calmport.pairedDevices().value_or(QList<PairedDevice>{});
        QVERIFY(std::any_of(paired.cbegin(), paired.cend(), [](const auto &device) { return device.address == headset; }));
    }

    void callProfileHasTheLowRate_data()
    {
        QTest::addColumn<QString>("codec");
        // The rate of the call sink. CVSD carries speech at 8 kHz, mSBC at 16 kHz.
        QTest::addColumn<int>("handsFreeRate");

        QTest::newRow("CVSD") << QStringLiteral("cvsd") << 8000;
        QTest::newRow("mSBC") << QStringLiteral("msbc") << 16000;
    }

    void callProfileHasTheLowRate()
    {
        QFETCH(QString, codec);
        QFETCH(int, handsFreeRate);
        // The headset offers its call codecs when it connects.
        QVERIFY(m_rig->disconnect());
        // The sinks of the old connection must be gone first, or headsetReady() below could be
        // satisfied by what they left behind.
        QVERIFY(m_watch->waitFor([] { return headsetDevices(QStringLiteral("sinks")).isEmpty(); }));
        QVERIFY(m_rig->setHfpCodec(codec));
        QVERIFY(m_rig->connect());
        QVERIFY(m_rig->waitFor([](const auto &state) { return state.a2dpUp() && state.hfpUp(); }));
        QVERIFY(headsetReady());

        QVERIFY(setCardProfile(m_names.handsFreeProfile));
        QVERIFY2(m_watch->waitFor([&] {
                     // For CVSD the sink must reach 8000 Hz, and the source 8000 too, or 48000
                     // where it is a loopback. Both are read afresh on each try, as they need not
                     // change together.
                     return rateOf(listed(QStringLiteral("sinks"), m_names.handsFreeSink)) == handsFreeRate
                         && rateOf(listed(QStringLiteral("sources"), m_names.handsFreeSource)) == (m_names.loopbackSource ? loopbackRate : handsFreeRate);
                 }),
                 qPrintable(headsetDevices(QStringLiteral("sinks")).join(u' ') + u' ' + headsetDevices(QStringLiteral("sources")).join(u' ')));
        QCOMPARE(propertyOf(listed(QStringLiteral("sources"), m_names.handsFreeSource), QStringLiteral("device.bus")), QStringLiteral("bluetooth"));

        // Going back to A2DP leaves the next row and the next test with the usual profile.
        QVERIFY(setCardProfile(m_names.a2dpProfile));
        QVERIFY(m_watch->waitFor([&] {
            return rateOf(listed(QStringLiteral("sinks"), m_names.a2dpSink)) >= 44100 && headsetDevices(QStringLiteral("sources")) == sourcesInA2dp();
        }));
    }

    void disconnectRemovesTheDevicesAndReconnectBringsThemBack()
    {
        QVERIFY(headsetReady());
        // One backend lives through the whole test, so it has to follow both changes rather than
        // read the state at its start.
        BluezBackend calmport;
        QVERIFY(calmportSees(calmport, true));

        QVERIFY(m_rig->disconnect());
        QVERIFY(m_watch->waitFor([&] {
            return listed(QStringLiteral("cards"), m_rig->cardName()).isEmpty() && headsetDevices(QStringLiteral("sinks")).isEmpty()
                && headsetDevices(QStringLiteral("sources")).isEmpty();
        }));
        // The device must still be paired and only its connection gone; a device missing from the
        // backend would fail here.
        QVERIFY(calmportSees(calmport, false));

        QVERIFY(m_rig->connect());
        QVERIFY(headsetReady());
        QCOMPARE(headsetDevices(QStringLiteral("sinks")), QStringList{m_names.a2dpSink});
        QVERIFY(calmportSees(calmport, true));
    }

    void lostA2dpLeavesTheCallProfileUntilItComesBack()
    {
        QVERIFY(headsetReady());
        // Made unavailable before the drop, so that A2DP stays down: connectProfile() is refused
        // until this is set back.
        QVERIFY(m_rig->setA2dpAvailable(false));
        QVERIFY(m_rig->dropA2dp());
        QVERIFY(m_rig->waitFor([](const auto &state) { return !state.a2dpUp() && state.hfpUp(); }));
        QVERIFY(m_watch->waitFor([&] {
            const QJsonObject card = listed(QStringLiteral("cards"), m_rig->cardName());
            // The card itself stays. Only the A2DP profile becomes unavailable, while the call
            // profile remains usable.
            return !profileAvailable(card, m_names.a2dpProfile) && profileAvailable(card, m_names.handsFreeProfile);
        }));
        QVERIFY(!m_rig->connectProfile(BluetoothAudioRig::a2dpSinkUuid));
        QCOMPARE(m_rig->lastError(), QStringLiteral("org.bluez.Error.Failed"));

        QVERIFY(m_rig->setA2dpAvailable(true));
        QVERIFY(m_rig->connectProfile(BluetoothAudioRig::a2dpSinkUuid));
        QVERIFY(m_watch->waitFor([&] { return profileAvailable(listed(QStringLiteral("cards"), m_rig->cardName()), m_names.a2dpProfile); }));
        // An available profile need not be the active one, so it is selected before headsetReady()
        // looks for the A2DP sink.
        QVERIFY(setCardProfile(m_names.a2dpProfile));
        QVERIFY(headsetReady());
    }

    // PipeWire offers each A2DP codec as a profile of its own. Its codec switch asks BlueZ to
    // configure the headset's endpoint again and takes BlueZ's answer for the end of it: from
    // the call profile and between the codecs, each switch completes at the high rate.
    void switchesBetweenTheHighQualityCodecs()
    {
        QVERIFY(headsetReady());
        const QString a2dpSbcXq = QStringLiteral("a2dp-sink-sbc_xq");
        if (!profileAvailable(listed(QStringLiteral("cards"), m_rig->cardName()), a2dpSbcXq))
            QSKIP("this server offers one A2DP profile");
        // After the first step this goes from call to XQ, from XQ to the default codec and back,
        // from XQ to call, and from call to the default, which leaves the headset in A2DP.
        const QStringList steps{m_names.handsFreeProfile, a2dpSbcXq, m_names.a2dpProfile, a2dpSbcXq, m_names.handsFreeProfile,
                                m_names.a2dpProfile};
        for (const QString &profile : steps) {
            QVERIFY(setCardProfile(profile));
            const bool call = profile == m_names.handsFreeProfile;
            QVERIFY2(m_watch->waitFor([&] {
                         // The name and the rate must both fit, since either may change first. XQ
                         // is left out of the prefix match because "a2dp-sink-sbc_xq" also starts
                         // with "a2dp-sink-"; otherwise a switch back to the default codec would
                         // pass before it had happened.
                         const QString active = listed(QStringLiteral("cards"), m_rig->cardName()).value(u"active_profile").toString();
                         const int rate = rateOf(listed(QStringLiteral("sinks"), call ? m_names.handsFreeSink : m_names.a2dpSink));
                         // PipeWire 0.3 reports the active profile with its codec ("a2dp-sink-sbc").
                         const bool named = active == profile || (active != a2dpSbcXq && active.startsWith(profile + u'-'));
                         // A call rate must be above zero and at most 16000, which covers CVSD and
                         // mSBC alike.
                         return named && (call ? rate > 0 && rate <= 16000 : rate >= 44100);
                     }),
                     qPrintable(profile));
        }
    }

private:
    // The card is listed with both profiles and its A2DP sink (each server has its own order).
    bool headsetReady()
    {
        return m_watch->waitFor([&] {
            const QJsonObject card = listed(QStringLiteral("cards"), m_rig->cardName());
            return profileAvailable(card, m_names.a2dpProfile) && profileAvailable(card, m_names.handsFreeProfile)
                && !listed(QStringLiteral("sinks"), m_names.a2dpSink).isEmpty();
        });
    }

    // WirePlumber 0.5 keeps the microphone's loopback source while the headset plays A2DP.
    QStringList sourcesInA2dp() const { return m_names.loopbackSource ? QStringList{m_names.handsFreeSource} : QStringList{}; }

    // Waits up to 10 s while events are processed, so the backend can hear of changes. An unknown
    // device matches neither state: false means paired but not connected.
    static bool calmportSees(BluezBackend &backend, bool connected)
    {
        return QTest::qWaitFor(
            [&] {
                const auto device = backend.pairedDevice(headset);
                return device && device->connected == connected;
            },
            10000);
    }

    // Filled in initTestCase() rather than with the test object, so nothing here may be used
    // before it has run.
    HeadsetNames m_names;
    std::unique_ptr<PactlWatch> m_watch;
    std::unique_ptr<BluetoothAudioRig> m_rig;
};

} // namespace calmport::test

// Needs no display; the application object it makes provides the event loop that the waits run on.
QTEST_GUILESS_MAIN(calmport::test::BluetoothAudioStackTest)
#include "test_bluetooth_audio_stack.moc"
