// Battery and what the headset is doing, from the simulated BlueZ and the real sound server
// (PulseAudio, then PipeWire) to the panel's device row, the Devices tab and the notices.
#include "ui_fixture.h"

#include "support/bluetooth_audio_rig.h"
#include "support/headset_names.h"
#include "support/pactl_watch.h"
#include "support/sound_server.h"
#include "support/stack_engine.h"

#include "bluetooth/bluetooth_power.h"
#include "bluetooth/headsets.h"
#include "core/favorites.h"
#include "rules/mic_codec_rule.h"
#include "rules/restart_bluetooth_rule.h"
#include "rules/stuck_low_quality_rule.h"
#include "ui/device_menu.h"
#include "ui/panel_row.h"
#include "ui/devices_tab.h"
#include "ui/labels.h"
#include "ui/menu_panel.h"
#include "ui/menu_view.h"
#include "ui/preferences.h"
#include "ui/view_texts.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QWindow>

namespace calmport::test {
namespace {

// Connected by the harness (BLUETOOTH_AUDIO in tests/CMakeLists.txt).
const QString headset = QStringLiteral("00:1B:66:AA:BB:CC");
// Key under which the notifier files this headset's low-battery notice. It is built from headset,
// which has to stay defined above it because both are initialised in order of definition.
const QString lowNotice = QStringLiteral("battery:") + headset;

struct StackFixture : StackEngine
{
    Preferences prefs{settings};

    Engine &startOnStack(RuleList rules = {})
    {
        Engine &made = StackEngine::startOnStack(std::move(rules));
        devices->refreshDevices();
        return made;
    }

    // What the headsets keep of the owner's pick: the stored profile, and " call chosen" while
    // a picked call profile stands against the fixes.
    QString pick() const
    {
        const HeadsetId id = HeadsetId::fromAddress(headset);
        const auto sink = headsets->sink(id);
        return headsets->chosenProfile(id) + (sink && headsets->handsFreeChosen(*sink) ? QStringLiteral(" call chosen") : QString());
    }

    ViewContext context() { return {*engine, services->hotkey, services->launchAtLogin, services->updates, *devices, *history, prefs}; }

    std::optional<DeviceRow> peer() const
    {
        for (const DeviceRow &peer : devices->devices()) {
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

// The tray panel and the Devices tab, open on the engine and the device manager.
struct Views
{
    explicit Views(StackFixture &f)
        : panel(f.context(), {})
        , tab(*f.devices)
    {
        // The tab first: a window shown after the panel would close it.
        tab.resize(640, 240);
        tab.show();
        panel.popup(QRect(600, 0, 24, 24));
    }

    MenuPanel panel;
    DevicesTab tab;
};

PanelRow *panelRow(MenuPanel &panel)
{
    for (PanelRow *row : panel.view()->findChildren<PanelRow *>()) {
        if (row->device().address == headset && row->isVisibleTo(panel.view()))
            return row;
    }
    return nullptr;
}

QString panelLabel(MenuPanel &panel)
{
    PanelRow *row = panelRow(panel);
    return row ? row->findChild<ElidedLabel *>()->shownText() : QString();
}

// Rows in the tab carry the device address as their object name.
QWidget *tabRow(DevicesTab &tab)
{
    return tab.findChild<QWidget *>(headset);
}

// Opens a device's menu where its button would, without exec()'s loop of its own, and waits
// until it shows the newest state.
DeviceMenu *openMenu(DeviceMenuButton *button)
{
    if (!button || !QTest::qWaitFor([button] { return button->isVisible(); }, calmport::test::eventBoundMs))
        return nullptr;
    DeviceMenu *menu = button->deviceMenu();
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    return QTest::qWaitFor([menu] { return menu->isVisible(); }, calmport::test::eventBoundMs) ? menu : nullptr;
}

DeviceMenu *openPanelMenu(MenuPanel &panel)
{
    if (!QTest::qWaitFor([&panel] { return panelRow(panel) != nullptr; }, calmport::test::eventBoundMs))
        return nullptr;
    return openMenu(panelRow(panel)->menuButton());
}

DeviceMenu *openTabMenu(DevicesTab &tab)
{
    QWidget *row = tabRow(tab);
    return openMenu(row ? row->findChild<DeviceMenuButton *>() : nullptr);
}

// The menu's lines, the ticked one marked "* ".
QStringList lines(QMenu *menu)
{
    QStringList shown;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            shown.append((action->isChecked() ? QStringLiteral("* ") : QString()) + action->text());
    }
    return shown;
}

// Chooses the line of the menu with this server name (a profile) or object name, as a click would.
bool choose(QMenu *menu, const QString &name)
{
    for (QAction *action : menu->actions()) {
        if (action->objectName() == name && action->isEnabled()) {
            menu->hide();
            action->trigger();
            return true;
        }
    }
    return false;
}

// The window with its open menu drawn where it shows.
QImage withMenu(QWidget *window, QMenu *menu)
{
    const QRect windowRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    const QRect menuRect(menu->pos(), menu->size());
    const QRect both = windowRect.united(menuRect);
    QImage image(both.size() * window->devicePixelRatio(), QImage::Format_ARGB32);
    image.setDevicePixelRatio(window->devicePixelRatio());
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.drawPixmap(windowRect.topLeft() - both.topLeft(), window->grab());
    painter.drawPixmap(menuRect.topLeft() - both.topLeft(), menu->grab());
    return image;
}

// The stack in a screenshot's name: PulseAudio, PipeWire 0.3 or PipeWire 1.x.
QString stackTag(const HeadsetNames &names)
{
    return !onPipeWire() ? QStringLiteral("pulse") : names.loopbackSource ? QStringLiteral("pipewire1") : QStringLiteral("pipewire");
}

QString activeProfile(const QString &card)
{
    return listed(QStringLiteral("cards"), card).value(u"active_profile").toString();
}

// The profiles WirePlumber keeps for the next connection (its state file), empty without one.
QString savedProfiles()
{
    QFile file(QDir(qEnvironmentVariable("XDG_STATE_HOME")).filePath(QStringLiteral("wireplumber/default-profile")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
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

    // Every test starts with the headset in high quality.
    void init()
    {
        QVERIFY(m_watch->waitFor([&] { return pactl({QStringLiteral("set-card-profile"), m_names.card, m_names.a2dpProfile}).has_value(); }));
        QVERIFY(m_watch->waitFor([&] { return rateOf(listed(QStringLiteral("sinks"), m_names.a2dpSink)) >= 44100; }));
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
        QTRY_VERIFY_WITH_TIMEOUT(f.peer() && f.peer()->connected, calmport::test::eventBoundMs);
        QCOMPARE(f.peer().value().battery, std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(panelLabel(panel), QStringLiteral("Test Headset"), calmport::test::eventBoundMs);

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
            QTRY_COMPARE_WITH_TIMEOUT(f.peer().value().battery, step.level < 0 ? std::nullopt : std::optional<int>(step.level), calmport::test::eventBoundMs);
            QTRY_COMPARE_WITH_TIMEOUT(panelLabel(panel), step.label, calmport::test::eventBoundMs);
            QTRY_COMPARE_WITH_TIMEOUT(tabRow(tab)->findChild<ElidedLabel *>()->shownText(), step.label, calmport::test::eventBoundMs);
            QCOMPARE(ViewText::trayTooltip(f.devices->devices()), QStringLiteral("Calmport\n") + step.label);
            QCOMPARE(f.notices(), step.notices);
        }
    }

    // The notice can be switched off in the settings.
    void batteryNoticeSwitchedOff()
    {
        StackFixture f;
        f.settings.setBool(SettingsKeys::lowBatteryNotice, false);
        f.startOnStack();
        QTRY_VERIFY_WITH_TIMEOUT(f.peer(), calmport::test::eventBoundMs);
        QVERIFY(m_rig->setBattery(80));
        QTRY_COMPARE_WITH_TIMEOUT(f.peer().value().battery, 80, calmport::test::eventBoundMs);
        QVERIFY(m_rig->setBattery(5));
        QTRY_COMPARE_WITH_TIMEOUT(f.peer().value().battery, 5, calmport::test::eventBoundMs);
        QCOMPARE(f.notices(), QStringList());
        QVERIFY(m_rig->setBattery(-1));
        QTRY_COMPARE_WITH_TIMEOUT(f.peer().value().battery, std::nullopt, calmport::test::eventBoundMs);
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
        QVERIFY(m_rig->waitFor([&](const auto &state) { return state.hfpUp() && state.hfpCodec == hfpCodec; }));
        QString profile = call ? m_names.handsFreeProfile : m_names.a2dpProfile;
        // PipeWire 0.3 keeps CVSD in its plain call profile and gives mSBC a profile of its
        // own; 1.x names the codec-free one mSBC.
        if (call && hfpCodec == QLatin1String("msbc") && onPipeWire()) {
            QVERIFY(m_watch->waitFor([&] {
                const QJsonObject profiles = listed(QStringLiteral("cards"), m_names.card).value(u"profiles").toObject();
                for (auto it = profiles.begin(); it != profiles.end(); ++it) {
                    if (it.value().toObject().value(u"description").toString().contains(QStringLiteral("codec mSBC")))
                        profile = it.key();
                }
                return profile != m_names.handsFreeProfile || profiles.contains(m_names.handsFreeProfile + QStringLiteral("-cvsd"));
            }));
        }
        QVERIFY(m_watch->waitFor([&] { return pactl({QStringLiteral("set-card-profile"), m_names.card, profile}).has_value(); }));

        QTRY_VERIFY_WITH_TIMEOUT(f.peer(), calmport::test::eventBoundMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.peer().value().mode, mode, calmport::test::eventBoundMs);
        QTRY_VERIFY_WITH_TIMEOUT(panelRow(panel), calmport::test::eventBoundMs);
        QCOMPARE(panelRow(panel)->toolTip(), mode + QStringLiteral("\nClick to disconnect"));
        QTRY_COMPARE_WITH_TIMEOUT(tabRow(tab)->findChild<QLabel *>(QStringLiteral("mode"))->text(), mode, calmport::test::eventBoundMs);
        QVERIFY(tabRow(tab)->findChild<QLabel *>(QStringLiteral("mode"))->isVisible());
        settle();
        const QString server = onPipeWire() ? QStringLiteral("pipewire") : QStringLiteral("pulse");
        const QString suffix = call ? QStringLiteral("call-") + hfpCodec : QStringLiteral("a2dp");
        QVERIFY(saveScreenshot(&panel, QStringLiteral("panel-headset-") + suffix + u'-' + server));
        QVERIFY(saveScreenshot(&tab, QStringLiteral("devices-headset-") + suffix + u'-' + server));
        QVERIFY(m_rig->setBattery(-1));
    }

    // The codec from the panel's menu: SBC-XQ and back, each kept by WirePlumber for the next
    // connection as a choice made in its own mixer, and SBC-XQ still there after a reconnect.
    // PulseAudio offers one A2DP profile.
    void codecFromThePanel()
    {
        if (!onPipeWire())
            QSKIP("PulseAudio has one high-quality profile, without a codec to choose");
        StackFixture f;
        f.startOnStack();
        Views views(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.peer() && f.peer()->mode.startsWith(QStringLiteral("High quality · SBC · ")), calmport::test::eventBoundMs);
        const QString sbc = activeProfile(m_names.card);
        DeviceMenu *menu = openPanelMenu(views.panel);
        QVERIFY(menu);
        const QStringList shown = lines(menu);
        QCOMPARE(shown.value(0), QStringLiteral("* High quality · SBC"));
        QVERIFY2(shown.contains(QStringLiteral("High quality · SBC-XQ")), qPrintable(shown.join(u'|')));
        QVERIFY(shown.contains(QStringLiteral("Call mode · CVSD")));
        QCOMPARE(shown.filter(QStringLiteral("* ")).size(), 1);
        QCOMPARE(shown.mid(shown.size() - 3), (QStringList{QStringLiteral("Off"), QStringLiteral("Keep in high quality"), QStringLiteral("Reconnect")}));
        settle();
        QVERIFY(saveScreenshot(withMenu(&views.panel, menu), QStringLiteral("panel-headset-menu-") + stackTag(m_names)));

        QVERIFY(switchesTo(menu, f, QStringLiteral("a2dp-sink-sbc_xq"), QStringLiteral("High quality · SBC-XQ · ")));
        QTRY_VERIFY_WITH_TIMEOUT(savedProfiles().contains(m_names.card + QStringLiteral("=a2dp-sink-sbc_xq")), calmport::test::eventBoundMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.pick(), QStringLiteral("a2dp-sink-sbc_xq"), calmport::test::eventBoundMs);
        // Kept for the device: it comes back from a reconnect in SBC-XQ.
        menu = openPanelMenu(views.panel);
        QVERIFY(menu);
        QVERIFY(choose(menu, QStringLiteral("reconnect")));
        QTRY_VERIFY_WITH_TIMEOUT(!f.devices->busyDevice(), 30000);
        QCOMPARE(f.history->log().value(0).text, QStringLiteral("OK - Test Headset reconnected"));
        QVERIFY(m_watch->waitFor([&] { return activeProfile(m_names.card) == QStringLiteral("a2dp-sink-sbc_xq"); }));
        QTRY_VERIFY_WITH_TIMEOUT(f.peer() && f.peer()->mode.startsWith(QStringLiteral("High quality · SBC-XQ · ")), calmport::test::eventBoundMs);

        menu = openTabMenu(views.tab);
        QVERIFY(menu);
        QVERIFY(lines(menu).contains(QStringLiteral("* High quality · SBC-XQ")));
        settle();
        QVERIFY(saveScreenshot(withMenu(&views.tab, menu), QStringLiteral("devices-headset-menu-") + stackTag(m_names)));
        QVERIFY(switchesTo(menu, f, sbc, QStringLiteral("High quality · SBC · ")));
        QTRY_VERIFY_WITH_TIMEOUT(savedProfiles().contains(m_names.card + u'=' + sbc), calmport::test::eventBoundMs);
    }

    // A call mode chosen in the Devices tab: the card switches and the rules are told it was
    // the user's; high quality chosen next ends it.
    void callModeFromTheTab()
    {
        StackFixture f;
        f.startOnStack();
        Views views(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.peer() && f.peer()->mode.startsWith(QStringLiteral("High quality")), calmport::test::eventBoundMs);
        const QString a2dp = activeProfile(m_names.card);
        DeviceMenu *menu = openTabMenu(views.tab);
        QVERIFY(menu);
        QString call;
        const DeviceRow shown = *f.peer();
        for (const HeadsetProfile &profile : shown.profiles) {
            if (profileKind(profile.name) == ProfileKind::HeadsetHandsFree && call.isEmpty())
                call = profile.name;
        }
        QVERIFY2(!call.isEmpty(), qPrintable(lines(menu).join(u'|')));
        if (!onPipeWire()) {
            QCOMPARE(lines(menu), (QStringList{QStringLiteral("* High quality · SBC"), QStringLiteral("Call mode"), QStringLiteral("Off"),
                                               QStringLiteral("Keep in high quality"), QStringLiteral("Reconnect")}));
            settle();
            QVERIFY(saveScreenshot(withMenu(&views.tab, menu), QStringLiteral("devices-headset-menu-pulse")));
        }
        QVERIFY(switchesTo(menu, f, call, QStringLiteral("Call mode · ")));
        QTRY_COMPARE_WITH_TIMEOUT(f.pick(), call + QStringLiteral(" call chosen"), calmport::test::eventBoundMs);

        menu = openPanelMenu(views.panel);
        QVERIFY(menu);
        QVERIFY(lines(menu).filter(QStringLiteral("* ")).value(0).startsWith(QStringLiteral("* Call mode")));
        if (!onPipeWire()) {
            settle();
            QVERIFY(saveScreenshot(withMenu(&views.panel, menu), QStringLiteral("panel-headset-menu-call-pulse")));
        }
        QVERIFY(switchesTo(menu, f, a2dp, QStringLiteral("High quality")));
        QTRY_COMPARE_WITH_TIMEOUT(f.pick(), a2dp, calmport::test::eventBoundMs);
    }

    // With automatic fixing on, a call mode picked in the menu is the headset's mode: no
    // problem, no notification, its line says so, through a Reconnect and a restart of
    // Calmport. "Switch to high quality" ends it: a call profile that comes back by itself
    // afterwards is fixed again.
    void callModePickedStaysThroughReconnectAndRestart()
    {
        StackFixture f;
        f.settings.setBool(SettingsKeys::autoFix, true);
        std::shared_ptr<StuckLowQualityRule> stuck;
        const auto start = [&] {
            f.headsets.emplace(f.audio, f.bluetooth, Clock::system(), f.settings);
            stuck = std::make_shared<StuckLowQualityRule>(f.audio, f.bluetooth, *f.headsets, f.followedSession(), Clock::system());
            f.StackEngine::startOnStack({std::make_shared<MicCodecRule>(f.audio, *f.headsets, Clock::system()), stuck});
            f.devices->refreshDevices();
        };
        start();
        auto views = std::make_unique<Views>(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.peer() && f.peer()->mode.startsWith(QStringLiteral("High quality")), calmport::test::eventBoundMs);
        QVERIFY(m_watch->waitFor([&] { return defaultName(QStringLiteral("sink")) == m_names.a2dpSink; }));
        QString call;
        const DeviceRow shown = *f.peer();
        for (const HeadsetProfile &profile : shown.profiles) {
            if (profileKind(profile.name) == ProfileKind::HeadsetHandsFree && call.isEmpty())
                call = profile.name;
        }
        DeviceMenu *menu = openTabMenu(views->tab);
        QVERIFY(menu);
        QVERIFY(switchesTo(menu, f, call, QStringLiteral("Call mode")));
        // Evaluations pass and leave it: nothing detected, nothing fixed or announced.
        const auto leftAsChosen = [&] {
            for (int pass = 0; pass < 3; ++pass)
                f.clock.advance(Engine::settleDelay);
            settle();
            return activeProfile(m_names.card) == call && f.engine->issues().isEmpty() && (!f.notifier || f.notifier->posts.isEmpty());
        };
        QTRY_VERIFY_WITH_TIMEOUT(f.peer() && f.peer()->mode.endsWith(QStringLiteral(" · as you chose")), 30000);
        QVERIFY(leftAsChosen());
        QVERIFY(f.history->log().isEmpty());
        menu = openPanelMenu(views->panel);
        QVERIFY(menu);
        QVERIFY2(lines(menu).contains(QStringLiteral("Switch to high quality")), qPrintable(lines(menu).join(u'|')));
        settle();
        QVERIFY(saveScreenshot(withMenu(&views->panel, menu), QStringLiteral("panel-headset-chosen-call-") + stackTag(m_names)));

        QVERIFY(choose(menu, QStringLiteral("reconnect")));
        QTRY_VERIFY_WITH_TIMEOUT(!f.devices->busyDevice(), 30000);
        QCOMPARE(f.history->log().value(0).text, QStringLiteral("OK - Test Headset reconnected"));
        QVERIFY(m_watch->waitFor([&] { return activeProfile(m_names.card) == call; }));
        QTRY_VERIFY_WITH_TIMEOUT(f.peer() && f.peer()->mode.endsWith(QStringLiteral(" · as you chose")), 30000);
        QVERIFY(leftAsChosen());
        QCOMPARE(f.history->log().size(), 1);

        // A new run of Calmport knows only what the settings keep.
        views.reset();
        f.stop();
        start();
        views = std::make_unique<Views>(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.peer() && f.peer()->mode.endsWith(QStringLiteral(" · as you chose")), 30000);
        QVERIFY(leftAsChosen());
        QCOMPARE(f.history->log().size(), 1);

        menu = openPanelMenu(views->panel);
        QVERIFY(menu);
        QVERIFY(choose(menu, QStringLiteral("switchToHighQuality")));
        QVERIFY(m_watch->waitFor([&] { return profileKind(activeProfile(m_names.card)) == ProfileKind::A2dp; }));
        QTRY_COMPARE_WITH_TIMEOUT(f.headsets->mode(HeadsetId::fromAddress(headset)), HeadsetMode::HighQuality, calmport::test::eventBoundMs);
        QVERIFY(pactl({QStringLiteral("set-card-profile"), m_names.card, call}));
        QVERIFY(m_watch->waitFor([&] { return activeProfile(m_names.card) == call; }));
        QVERIFY(QTest::qWaitFor(
            [&] {
                f.clock.advance(Engine::settleDelay);
                return f.history->log().size() > 1 && activeProfile(m_names.card) != call;
            },
            30000));
        QCOMPARE(f.history->log().value(0).text.left(f.history->log().value(0).text.indexOf(u':')), stuck->title());
    }

    // "Play on this device" with music playing on another output: the headset becomes the
    // default and the stream that follows the default moves to it; then the line goes.
    void playHereMovesThePlayingStream()
    {
        TemporarySink speakers(QStringLiteral("speakers"), QStringLiteral("device.description=Speakers"));
        QVERIFY(speakers.loaded());
        QVERIFY(pactl({QStringLiteral("set-default-sink"), QStringLiteral("speakers")}));
        QVERIFY(m_watch->waitFor([&] { return defaultName(QStringLiteral("sink")) == QStringLiteral("speakers"); }));
        QProcess playing; // follows the default
        playing.setStandardInputFile(QStringLiteral("/dev/zero"));
        playing.start(QStringLiteral("pacat"), {QStringLiteral("--playback"), QStringLiteral("--latency-msec=50")});
        QVERIFY(playing.waitForStarted());
        QVERIFY(m_watch->waitFor([&] { return serverState(QStringLiteral("sinks"), QStringLiteral("speakers")) == QStringLiteral("RUNNING"); }));

        StackFixture f;
        f.startOnStack();
        Views views(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.peer() && !f.peer()->sink.isEmpty() && !f.peer()->isDefaultSink, calmport::test::eventBoundMs);
        DeviceMenu *menu = openPanelMenu(views.panel);
        QVERIFY(menu);
        QVERIFY(lines(menu).contains(QStringLiteral("Play on this device")));
        QVERIFY(choose(menu, QStringLiteral("playHere")));
        QVERIFY(m_watch->waitFor([&] { return defaultName(QStringLiteral("sink")) == m_names.a2dpSink; }));
        const int headsetIndex = serverIndex(QStringLiteral("sinks"), m_names.a2dpSink);
        QVERIFY(m_watch->waitFor([&] {
            const QJsonArray inputs = pactlList(QStringLiteral("sink-inputs"));
            return std::ranges::any_of(inputs, [&](const QJsonValue &input) {
                return input.toObject().value(u"properties").toObject().value(u"application.process.binary").toString() == u"pacat"
                    && input.toObject().value(u"sink").toInt() == headsetIndex;
            });
        }));
        QVERIFY(m_watch->waitFor([&] { return serverState(QStringLiteral("sinks"), m_names.a2dpSink) == QStringLiteral("RUNNING"); }));
        QTRY_VERIFY_WITH_TIMEOUT(f.peer()->isDefaultSink, calmport::test::eventBoundMs);
        menu = openTabMenu(views.tab);
        QVERIFY(menu);
        QVERIFY(!lines(menu).contains(QStringLiteral("Play on this device")));
        menu->hide();
        playing.kill();
        playing.waitForFinished();
    }

    // "Reconnect": the headset goes and comes back with its sound device; one history line.
    void reconnectFromThePanel()
    {
        StackFixture f;
        f.startOnStack();
        Views views(f);
        QVERIFY(reconnectsFromThePanel(f, views));
        QTRY_COMPARE_WITH_TIMEOUT(panelRow(views.panel)->stateText(), QStringLiteral("Working..."), calmport::test::eventBoundMs);
        QTRY_VERIFY_WITH_TIMEOUT(!f.devices->busyDevice(), 30000);
        QCOMPARE(f.history->log().value(0).text, QStringLiteral("OK - Test Headset reconnected"));
        QVERIFY(!listed(QStringLiteral("cards"), m_names.card).isEmpty());
        QVERIFY(m_rig->waitFor([](const auto &state) { return state.connected && state.a2dpUp(); }));
        QTRY_VERIFY_WITH_TIMEOUT(f.peer() && f.peer()->connected && !f.peer()->sink.isEmpty(), calmport::test::eventBoundMs);
        QCOMPARE(panelRow(views.panel)->stateText(), QStringLiteral("Connected"));
    }

    // A double click on the connected headset's row disconnects it once: the second press asks
    // nothing of any device. Connected again afterwards for what follows.
    void doublePressOnTheRow()
    {
        StackFixture f;
        f.startOnStack();
        Views views(f);
        QTRY_VERIFY_WITH_TIMEOUT(panelRow(views.panel) && f.peer() && f.peer()->connected, 30000);
        PanelRow *row = panelRow(views.panel);
        QWindow *window = views.panel.windowHandle();
        const QPoint at = row->mapTo(row->window(), row->rect().center());
        QTest::mouseMove(window, at);
        QTest::mouseDClick(window, Qt::LeftButton, {}, at);
        QVERIFY(m_rig->waitFor([](const auto &state) { return !state.connected; }));
        QTRY_VERIFY_WITH_TIMEOUT(!f.devices->busyDevice() && !f.history->log().isEmpty(), 30000);
        QTest::qWait(QApplication::doubleClickInterval() * 2); // what a second press would have started
        QVERIFY(!f.devices->busyDevice());
        QCOMPARE(f.history->log().size(), 1);
        QCOMPARE(f.history->log().value(0).text, QStringLiteral("OK - Test Headset disconnected"));
        QVERIFY(!f.bluetooth.connectedAddresses().contains(headset));

        ScopedTask connecting = f.devices->toggleConnection(*f.peer());
        QVERIFY(finish(connecting, 60000));
        QVERIFY(m_rig->waitFor([](const auto &state) { return state.connected && state.a2dpUp(); }));
        QVERIFY(m_watch->waitFor([&] { return !listed(QStringLiteral("cards"), m_names.card).isEmpty(); }));
    }

    // Restart Bluetooth clicked while the headset reconnects: the restart waits for the
    // reconnect, then ends with the headset connected, or with an outcome that says it failed.
    void restartDuringReconnect()
    {
        StackFixture f;
        BluetoothPower power{f.bluez, Clock::system()};
        Favorites favorites{f.settings};
        auto restart = std::make_shared<RestartBluetoothRule>(f.bluetooth, power, favorites, f.interlock, Clock::system());
        f.startOnStack({restart});
        Views views(f);
        QVERIFY(reconnectsFromThePanel(f, views));
        auto *button = views.panel.view()->findChild<QAbstractButton *>(QStringLiteral("restart-bluetooth"));
        QVERIFY(button && button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(f.engine->isFixing());
        QCOMPARE(power.isOn(), true); // waiting for the reconnect's turn

        QTRY_VERIFY_WITH_TIMEOUT(!f.engine->isFixing() && !f.devices->busyDevice(), 90000);
        const QString reconnected = f.history->log().value(1).text;
        const QString restarted = f.history->log().value(0).text;
        QCOMPARE(reconnected, QStringLiteral("OK - Test Headset reconnected"));
        QVERIFY2(restarted.startsWith(QStringLiteral("Restart Bluetooth: ")), qPrintable(restarted));
        if (restarted.startsWith(QStringLiteral("Restart Bluetooth: OK - "))) {
            QCOMPARE(restarted, QStringLiteral("Restart Bluetooth: OK - Bluetooth restarted, reconnected Test Headset"));
            QVERIFY(m_rig->waitFor([](const auto &state) { return state.connected; }));
            QVERIFY(f.bluetooth.connectedAddresses().contains(headset));
        } else {
            QVERIFY2(restarted.startsWith(QStringLiteral("Restart Bluetooth: Failed - ")), qPrintable(restarted));
        }
        QVERIFY(m_rig->waitFor([](const auto &state) { return state.connected && state.a2dpUp(); }));
    }

    void cleanupTestCase()
    {
        // Back to high quality for whatever runs after.
        pactl({QStringLiteral("set-card-profile"), m_names.card, m_names.a2dpProfile});
    }

private:
    // "Reconnect" chosen in the panel's menu of the headset, once it has its sound device: the
    // headset is busy at once.
    static bool reconnectsFromThePanel(StackFixture &f, Views &views)
    {
        if (!QTest::qWaitFor([&] { return f.peer() && !f.peer()->sink.isEmpty(); }, 30000))
            return false;
        DeviceMenu *menu = openPanelMenu(views.panel);
        return menu && choose(menu, QStringLiteral("reconnect")) && f.devices->busyDevice() == std::optional<QString>(headset);
    }

    // Chooses `profile` in the open menu: the server switches the card, and the device's line
    // follows with `mode` at its start.
    bool switchesTo(QMenu *menu, StackFixture &f, const QString &profile, const QString &mode)
    {
        return choose(menu, profile) && m_watch->waitFor([&] { return activeProfile(m_names.card) == profile; })
            && QTest::qWaitFor([&] { return f.peer() && f.peer()->mode.startsWith(mode); }, calmport::test::eventBoundMs);
    }

    HeadsetNames m_names;
    // Members are destroyed in reverse order, so the rig goes before the watch.
    std::unique_ptr<PactlWatch> m_watch;
    std::unique_ptr<BluetoothAudioRig> m_rig;
};

} // namespace calmport::test

QTEST_MAIN(calmport::test::HeadsetStackTest)
#include "test_headset_stack.moc"
