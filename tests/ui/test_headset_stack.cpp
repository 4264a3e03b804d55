// Battery and what the headset is doing, from the simulated BlueZ and the real sound server
// (PulseAudio, then PipeWire) to the panel's device row, the Devices tab and the notices.
#include "ui_fixture.h"

#include "support/bluetooth_audio_rig.h"
#include "support/headset_names.h"
#include "support/pactl_watch.h"
#include "support/sound_server.h"
#include "support/stack_engine.h"

#include "ui/device_row.h"
#include "ui/devices_tab.h"
#include "ui/labels.h"
#include "ui/menu_panel.h"
#include "ui/menu_view.h"
#include "ui/preferences.h"
#include "ui/view_texts.h"

#include <QLabel>
#include <QTest>

namespace calmport::test {
namespace {

// Connected by the harness (BLUETOOTH_AUDIO in tests/CMakeLists.txt).
const QString headset = QStringLiteral("00:1B:66:AA:BB:CC");
// Key under which the notifier files this headset's low-battery notice. It is built from headset,
// which has to stay defined above it because both are initialised in order of definition.
const QString lowNotice = QStringLiteral("battery:") + headset;

// Adds Preferences and a few lookups to the engine under test. prefs is built from the inherited
// settings, which exist by then because the base is constructed first.
struct StackFixture : StackEngine
{
    Preferences prefs{settings};

    // Hides the base's method of the same name and asks for the device list straight away. Tests
    // still poll for the result, since the headset need not be listed when this returns.
    Engine &startOnStack()
    {
        Engine &made = StackEngine::startOnStack({});
        made.refreshDevices();
        return made;
    }

    // Dereferences engine, so the tests call startOnStack() before they build Views.
    ViewContext context() { return {*engine, prefs}; }

    // Returns a copy of the headset's entry as it is now, or nullopt while the engine doesn't list
    // it. Wait for a value once before using -> on the result, as battery() does.
    std::optional<Peer> peer() const
    {
        for (const Peer &peer : engine->devices()) {
            if (peer.address == headset)
                return peer;
        }
        return std::nullopt;
    }

    // Bodies of the notices so far. Those under lowNotice come bare and others keep their key as a
    // prefix, so an unexpected notice makes a comparison with the expected bodies fail.
    QStringList notices() const
    {
        QStringList bodies;
        if (notifier) {
            for (const auto &[key, body] : notifier->notices)
                bodies.append(key == lowNotice ? body : key + QStringLiteral(": ") + body);
        }
        return bodies;
    }
};

// The tray panel and the Devices tab, open on the engine.
struct Views
{
    // Both widgets refer to the fixture's engine, so declare Views after the fixture; it is then
    // destroyed first.
    explicit Views(StackFixture &f)
        : panel(f.context(), {})
        , tab(*f.engine)
    {
        // The tab first: a window shown after the panel would close it.
        tab.resize(640, 240);
        tab.show();
        panel.popup(QRect(600, 0, 24, 24));
    }

    MenuPanel panel;
    DevicesTab tab;
};

// Searches afresh on each call and skips hidden rows, so a caller doesn't hold on to a row that an
// update has replaced. Returns nullptr if the headset has no visible row.
DeviceRow *panelRow(MenuPanel &panel)
{
    for (DeviceRow *row : panel.view()->findChildren<DeviceRow *>()) {
        if (row->peer().address == headset && row->isVisibleTo(panel.view()))
            return row;
    }
    return nullptr;
}

// An absent row gives an empty string instead of a crash, which lets QTRY_COMPARE keep polling
// until the row appears.
QString panelLabel(MenuPanel &panel)
{
    DeviceRow *row = panelRow(panel);
    return row ? row->findChild<ElidedLabel *>()->shownText() : QString();
}

// Rows in the tab carry the device address as their object name.
QWidget *tabRow(DevicesTab &tab)
{
    return tab.findChild<QWidget *>(headset);
}

} // namespace

class HeadsetStackTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_names = HeadsetNames::of(headset);
        m_watch = std::make_unique<PactlWatch>();
        m_rig = std::make_unique<BluetoothAudioRig>(headset);
        // Both profiles must be up because modeLine() switches between them. The next line then
        // waits for the sound server's own card, which set-card-profile needs.
        QVERIFY(m_rig->waitFor([](const auto &state) { return state.connected && state.a2dpUp() && state.hfpUp(); }));
        QVERIFY(m_watch->waitFor([&] { return !listed(QStringLiteral("cards"), m_names.card).isEmpty(); }));
    }

    // A level that BlueZ reports shows in the panel and the tab; a fall to 15% or below is
    // announced once per discharge; a device without one shows none.
    void battery()
    {
        StackFixture f;
        f.startOnStack();
        Views views(f);
        MenuPanel &panel = views.panel;
        DevicesTab &tab = views.tab;
        QTRY_VERIFY(f.peer() && f.peer()->connected);
        QCOMPARE(f.peer()->battery, std::nullopt);
        QTRY_COMPARE(panelLabel(panel), QStringLiteral("Test Headset"));

        // The steps build on each other, and notices is the running total since the engine
        // started. 15 announces, 9 adds nothing, 60 arms it again and 12 adds the second notice.
        // Level -1 stands for no reported level.
        const struct
        {
            int level;
            QString label;
            QStringList notices;
        } steps[] = {
            {80, QStringLiteral("Test Headset · 80%"), {}},
            {16, QStringLiteral("Test Headset · 16%"), {}},
            {15, QStringLiteral("Test Headset · 15%"), {QStringLiteral("Test Headset battery low (15%)")}},
            {9, QStringLiteral("Test Headset · 9%"), {QStringLiteral("Test Headset battery low (15%)")}},
            {60, QStringLiteral("Test Headset · 60%"), {QStringLiteral("Test Headset battery low (15%)")}}, // charged: armed again
            {12, QStringLiteral("Test Headset · 12%"), {QStringLiteral("Test Headset battery low (15%)"), QStringLiteral("Test Headset battery low (12%)")}},
            {-1, QStringLiteral("Test Headset"), {QStringLiteral("Test Headset battery low (15%)"), QStringLiteral("Test Headset battery low (12%)")}},
        };
        for (const auto &step : steps) {
            QVERIFY(m_rig->setBattery(step.level));
            QTRY_COMPARE(f.peer()->battery, step.level < 0 ? std::nullopt : std::optional<int>(step.level));
            QTRY_COMPARE(panelLabel(panel), step.label);
            QTRY_COMPARE(tabRow(tab)->findChild<ElidedLabel *>()->shownText(), step.label);
            QCOMPARE(ViewText::trayTooltip(f.engine->devices()), QStringLiteral("Calmport\n") + step.label);
            // Read once without polling: by now the level has reached the engine and both views,
            // and its notice has to be there too.
            QCOMPARE(f.notices(), step.notices);
        }
    }

    // The notice can be switched off in the settings.
    void batteryNoticeSwitchedOff()
    {
        StackFixture f;
        f.settings.setBool(SettingsKeys::lowBatteryNotice, false);
        f.startOnStack();
        // Starting at 80 makes the drop to 5 a real fall past 15%, which battery() shows would be
        // announced with the setting on.
        QVERIFY(m_rig->setBattery(80));
        QTRY_COMPARE(f.peer()->battery, 80);
        QVERIFY(m_rig->setBattery(5));
        QTRY_COMPARE(f.peer()->battery, 5);
        QCOMPARE(f.notices(), QStringList());
        // The rig is shared by all test functions, and battery() expects to start without a level.
        QVERIFY(m_rig->setBattery(-1));
        QTRY_COMPARE(f.peer()->battery, std::nullopt);
    }

    void modeLine_data()
    {
        QTest::addColumn<QString>("hfpCodec");
        QTest::addColumn<bool>("call");
        QTest::addColumn<QString>("mode");
        const QString a2dpRate = onPipeWire() ? QStringLiteral("48 kHz") : QStringLiteral("44.1 kHz");
        QTest::newRow("A2DP") << QStringLiteral("cvsd") << false << QStringLiteral("High quality · SBC · ") + a2dpRate;
        QTest::newRow("call, CVSD") << QStringLiteral("cvsd") << true << QStringLiteral("Call mode · CVSD · 8 kHz");
        QTest::newRow("call, mSBC") << QStringLiteral("msbc") << true << QStringLiteral("Call mode · mSBC · 16 kHz");
    }

    // The card's profile, the sink's codec and rate, updated from the server's events.
    void modeLine()
    {
        QFETCH(QString, hfpCodec);
        QFETCH(bool, call);
        QFETCH(QString, mode);
        StackFixture f;
        f.startOnStack();
        Views views(f);
        MenuPanel &panel = views.panel;
        DevicesTab &tab = views.tab;
        QVERIFY(m_rig->setBattery(80));
        QVERIFY(m_rig->setHfpCodec(hfpCodec));
        // Waits for the hands-free link to come back with the requested codec before the card is
        // switched to a call profile.
        QVERIFY(m_rig->waitFor([&](const auto &state) { return state.hfpUp() && state.hfpCodec == hfpCodec; }));
        QString profile = call ? m_names.callProfile : m_names.a2dpProfile;
        // PipeWire keeps CVSD in its plain call profile; mSBC has a profile of its own.
        if (call && hfpCodec == QLatin1String("msbc") && onPipeWire())
            profile += QStringLiteral("-msbc");
        // The condition itself runs the command, so a switch that the server refuses at first is
        // tried again while waiting.
        QVERIFY(m_watch->waitFor([&] { return pactl({QStringLiteral("set-card-profile"), m_names.card, profile}).has_value(); }));

        // Allows 20 seconds instead of the default five, as the change passes through the sound
        // server before the engine sees it.
        QTRY_COMPARE_WITH_TIMEOUT(f.peer()->mode, mode, 20000);
        QTRY_VERIFY(panelRow(panel));
        QCOMPARE(panelRow(panel)->toolTip(), mode + QStringLiteral("\nClick to disconnect"));
        QTRY_COMPARE(tabRow(tab)->findChild<QLabel *>(QStringLiteral("mode"))->text(), mode);
        QVERIFY(tabRow(tab)->findChild<QLabel *>(QStringLiteral("mode"))->isVisible());
        settle();
        const QString server = onPipeWire() ? QStringLiteral("pipewire") : QStringLiteral("pulse");
        // Keeps the screenshots of each data row and server apart, for example
        // panel-headset-call-msbc-pipewire.
        const QString suffix = call ? QStringLiteral("call-") + hfpCodec : QStringLiteral("a2dp");
        QVERIFY(saveScreenshot(&panel, QStringLiteral("panel-headset-") + suffix + u'-' + server));
        QVERIFY(saveScreenshot(&tab, QStringLiteral("devices-headset-") + suffix + u'-' + server));
        QVERIFY(m_rig->setBattery(-1));
    }

    void cleanupTestCase()
    {
        // Back to high quality for whatever runs after.
        pactl({QStringLiteral("set-card-profile"), m_names.card, m_names.a2dpProfile});
    }

private:
    HeadsetNames m_names;
    // Members are destroyed in reverse order, so the rig goes before the watch.
    std::unique_ptr<PactlWatch> m_watch;
    std::unique_ptr<BluetoothAudioRig> m_rig;
};

} // namespace calmport::test

QTEST_MAIN(calmport::test::HeadsetStackTest)
#include "test_headset_stack.moc"
