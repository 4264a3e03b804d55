/*
 * Checks the main window from the user's side: it clicks, types and reads texts, then compares
 * what the window shows with what the engine, the settings and the fakes behind them hold. A test
 * with a window writes the settings it needs, starts the fixture and only then builds the window
 * from the fixture's context. Tabs are reached by index, from 0 for General to 4 for About, an
 * order the first test pins. Engine work finishes later than the call that starts it, so checks
 * either follow settle() or wait up to a bound. Fakes can hold an operation open or refuse it,
 * which makes the states in between visible.
 */
#include "ui_fixture.h"
#include "support/test_support.h"

#include "ui/about_tab.h"
#include "ui/form.h"
#include "ui/history_tab.h"
#include "ui/hold_still.h"
#include "ui/main_window.h"
#include "ui/platform_texts.h"
#include "ui/theme.h"
#include "ui/tray_host.h"
#include "ui/welcome_view.h"
#include "shortcut/shortcut_recorder.h"
#include "support/event_bound.h"

#include <QCheckBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QSignalSpy>
#include <QComboBox>
#include <QTest>

using namespace calmport;
using namespace calmport::test;
using namespace Qt::StringLiterals;

namespace {

// Finds a widget by the exact text the user reads. Visibility is judged relative to root: with a
// tab's page as root it also finds widgets while another tab is current, but with the whole view
// as root only the current tab's widgets count. A hidden widget is treated as absent, so a null
// result is how the tests check that something is not offered. Root itself is not searched.
template<typename T>
T *withText(QWidget *root, const QString &text)
{
    for (T *widget : root->findChildren<T *>()) {
        if (widget->text() == text && widget->isVisibleTo(root))
            return widget;
    }
    return nullptr;
}

// The row of a device, not one that was just replaced.
QWidget *row(QWidget *tab, const QString &address)
{
    // Rows carry the device address as their object name, and an old row can still be among the
    // children beside its successor. isVisible() needs all ancestors shown too, so this returns
    // null unless the Devices tab is the current one in an open window.
    for (QWidget *widget : tab->findChildren<QWidget *>(address)) {
        if (widget->isVisible())
            return widget;
    }
    return nullptr;
}

QStringList tabLabels(QTabWidget *tabs)
{
    QStringList labels;
    for (int i = 0; i < tabs->count(); ++i)
        labels.append(tabs->tabText(i));
    return labels;
}

// Waits for the window's first appearance: its engine calls finish and their rows settle.
MainView *open(MainWindow &window)
{
    window.show();
    settle();
    return window.view();
}

// The window opened on its Devices tab, listing connected headphones (AA:01) and a speaker
// (AA:02) that is not.
MainView *openOnTwoDevices(UiFixture &fixture, MainWindow &window)
{
    // The Devices tab is made current before the list is loaded, because row() finds only rows
    // that are really on screen.
    MainView *view = open(window);
    view->tabs()->setCurrentIndex(1);
    // QVERIFY leaves a function with a bare return, which one that returns a pointer cannot do. A
    // failed load is therefore reported as null, and callers must check for it before using the
    // view.
    if (!fixture.loadDevices({UiFixture::device(QStringLiteral("AA:01"), QStringLiteral("Headphones"), true),
                              UiFixture::device(QStringLiteral("AA:02"), QStringLiteral("Speaker"), false)}))
        return nullptr;
    settle();
    return view;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the test
// of the same name. A test that needs a fixture builds its own, so no settings or counters carry
// over. The fixture is declared before the window, so the window is destroyed first, while the
// objects it uses still exist.
class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void welcomeTurnsIntoTheTabsInTheSameWindow()
    {
        UiFixture fixture;
        fixture.start();
        // Lets pool work begun by start() end before the counts are taken. A detection or list
        // read arriving later would be added to the single one expected from the window and break
        // the "+ 1" checks below.
        QThreadPool::globalInstance()->waitForDone();
        const int detections = fixture.base.mic->state().detectCalls;
        const int reads = fixture.bluetoothBackend.listReads;
        MainWindow window(fixture.context());
        MainView *view = open(window);
        QCOMPARE(view->windowTitle(), QStringLiteral("Calmport"));
        QCOMPARE(view->size(), QSize(560, 480));
        QVERIFY(view->welcome() && view->welcome()->isVisible());
        // welcome() and tabs() take turns at being null: the view holds the welcome until it is
        // finished and the tabs after that. Null is also what the later waits watch for.
        QVERIFY(!view->tabs());
        // The welcome and the tray's tab speak of the system tray.
        QLabel *note = nullptr;
        // The label is matched by its beginning and not with withText(), because it goes on with a
        // line about usage data that depends on the copy running.
        for (QLabel *label : view->welcome()->findChildren<QLabel *>()) {
            if (label->text().startsWith(QStringLiteral("Calmport lives in the system tray. It needs the Bluetooth service to be running.\n")))
                note = label;
        }
        QVERIFY(note);
        // Each appearance re-detects, re-reads the devices and checks for an update.
        QCOMPARE(fixture.base.mic->state().detectCalls, detections + 1);
        QCOMPARE(fixture.bluetoothBackend.listReads.load(), reads + 1);
        // Two checks in all: start() makes one without any window, and this first appearance makes
        // the other. The check does not finish within the call, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.updater.checks.load(), 2, calmport::test::eventBoundMs);
        QVERIFY(saveScreenshot(view, QStringLiteral("welcome")));

        // Return presses "Get started", the default button.
        QVERIFY(view->welcome()->doneButton()->isDefault());
        QTest::keyClick(view->welcome(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(view->tabs(), calmport::test::eventBoundMs);
        settle();
        // The welcome is replaced inside the same view, so a pointer to the view taken before the
        // click stays valid. Pointers to the welcome or its children do not, as welcome() is null
        // from here on.
        QCOMPARE(window.view(), view);
        QVERIFY(!view->welcome());
        QVERIFY(fixture.prefs->flag(SettingsKeys::didFinishWelcome, false));
        QCOMPARE(tabLabels(view->tabs()), (QStringList{QStringLiteral("General"), QStringLiteral("Devices"), QStringLiteral("Tray"),
                                                       QStringLiteral("History"), QStringLiteral("About")}));
        QVERIFY(withText<QLabel>(view->tabs()->widget(2), QStringLiteral("Show in the tray panel")));
        QCOMPARE(view->tabs()->currentIndex(), 0);
        QVERIFY(view->tabs()->isVisible());
        // Going from the welcome to the tabs is no new appearance of the window, so the detection
        // count stays where the first showing left it, and the update checks stay at two.
        QCOMPARE(fixture.base.mic->state().detectCalls, detections + 1);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.updater.checks.load(), 2, calmport::test::eventBoundMs);
    }

    void oneWindowForTheRun()
    {
        UiFixture fixture;
        fixture.settings().setBool(SettingsKeys::didFinishWelcome, true);
        fixture.start();
        MainWindow window(fixture.context());
        MainView *view = open(window);
        QVERIFY(view->tabs());
        view->tabs()->setCurrentIndex(3);
        // show() on a window that is already open must neither build a second view nor count as an
        // appearance. The number of update checks at the end of this test depends on that.
        window.show();
        QCOMPARE(window.view(), view);
        view->close();
        QVERIFY(!view->isVisible());
        // Closing only hides the view. Opening again brings back the same object with History,
        // index 3, still selected.
        QCOMPARE(open(window), view);
        QVERIFY(view->isVisible());
        QCOMPARE(view->tabs()->currentIndex(), 3);
        // One check from start(), one from the first opening and one from opening again after the
        // close make three. The extra show() in between adds none.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.updater.checks.load(), 3, calmport::test::eventBoundMs);
    }

    void closingOnTheWelcomeKeepsTheWelcome()
    {
        UiFixture fixture;
        fixture.start();
        {
            // The inner scope destroys the first window, so the second one has only the stored
            // settings to go by when it chooses between the welcome and the tabs.
            MainWindow window(fixture.context());
            open(window)->close();
        }
        // An empty optional means the key was never written, which differs from a stored false.
        // Closing the window must not count as finishing the welcome; pressing its button does.
        QVERIFY(!fixture.settings().object(SettingsKeys::didFinishWelcome));
        MainWindow again(fixture.context());
        QVERIFY(open(again)->welcome());
    }

    void autoFixIsOneSettingForWelcomeAndGeneral()
    {
        UiFixture fixture;
        fixture.start();
        MainWindow window(fixture.context());
        MainView *view = open(window);
        const QString label = QStringLiteral("Fix detected problems automatically");
        Switch *welcomeSwitch = withText<Switch>(view->welcome(), label);
        QVERIFY(welcomeSwitch && !welcomeSwitch->isChecked());
        // Showing the default writes nothing.
        QVERIFY(!fixture.settings().object(SettingsKeys::autoFix));
        QTest::mouseClick(welcomeSwitch, Qt::LeftButton);
        // Comparing with an optional that holds true shows that the value was really stored. A
        // plain boolean read could not tell a stored value from a default.
        QCOMPARE(fixture.settings().object(SettingsKeys::autoFix), std::optional<QVariant>(true));
        QTest::mouseClick(view->welcome()->doneButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(view->tabs(), calmport::test::eventBoundMs);
        Switch *generalSwitch = withText<Switch>(view->tabs()->widget(0), label);
        // The General tab's switch comes up on because the welcome's switch wrote the same key.
        // The click that follows stores false there, so the two are views of one setting.
        QVERIFY(generalSwitch && generalSwitch->isChecked());
        QTest::mouseClick(generalSwitch, Qt::LeftButton);
        QCOMPARE(fixture.settings().object(SettingsKeys::autoFix), std::optional<QVariant>(false));
        Switch *share = withText<Switch>(view->tabs()->widget(0), QStringLiteral("Share anonymous usage data"));
        QVERIFY(share && share->isChecked());
        // The switch is on by default, and building it must leave the key unwritten, so that a
        // default stays distinguishable from a choice the user made.
        QVERIFY(!fixture.settings().object(SettingsKeys::telemetryEnabled));
    }

    // One switch per detected problem under "Fix detected problems automatically", usable only
    // while that is on, each writing its own value; the low-battery level beside its switch.
    void problemSwitchesAndBatteryLevel()
    {
        UiFixture fixture;
        fixture.settings().setBool(SettingsKeys::didFinishWelcome, true);
        Engine &engine = fixture.start();
        MainWindow window(fixture.context());
        QWidget *general = open(window)->tabs()->widget(0);
        QStringList shown;
        // Goes through the engine's own rules, so a new rule is covered without touching the loop:
        // one that is not manual must have a switch named after its settings key, a manual one
        // must have none. The list compared afterwards pins the labels and their order.
        for (const auto &rule : engine.rules()) {
            Switch *one = general->findChild<Switch *>(SettingsKeys::autoFixFor(rule->id()));
            QCOMPARE(one != nullptr, !rule->isManual());
            if (!one)
                continue;
            shown.append(one->text());
            // Each problem's switch starts ticked but disabled, because the switch above them is
            // still off. Turning that one on is then enough to have all of these problems fixed.
            QVERIFY(one->isChecked());
            QVERIFY(!one->isEnabled());
        }
        QCOMPARE(shown, (QStringList{QStringLiteral("Bluetooth mic is lowering sound quality"), QStringLiteral("Headphones stuck in low quality")}));
        QTest::mouseClick(withText<Switch>(general, QStringLiteral("Fix detected problems automatically")), Qt::LeftButton);
        Switch *stuck = general->findChild<Switch *>(SettingsKeys::autoFixFor(QStringLiteral("stuck-low-quality")));
        QVERIFY(stuck->isEnabled());
        // Enabling the switch stores nothing; its own click does, and only under its own key. That
        // is why the other rule's key, mic-codec, is still unset after the stuck-low-quality
        // switch has been turned off.
        QVERIFY(!fixture.settings().object(stuck->objectName()));
        QTest::mouseClick(stuck, Qt::LeftButton);
        QCOMPARE(fixture.settings().object(stuck->objectName()), std::optional<QVariant>(false));
        QVERIFY(!fixture.settings().object(SettingsKeys::autoFixFor(QStringLiteral("mic-codec"))));

        auto *level = general->findChild<QComboBox *>(SettingsKeys::lowBatteryLevel);
        QVERIFY(level);
        QCOMPARE(level->accessibleName(), QStringLiteral("Low battery level"));
        QStringList levels;
        for (int i = 0; i < level->count(); ++i)
            levels.append(level->itemText(i));
        QCOMPARE(levels, (QStringList{u"5%"_s, u"10%"_s, u"15%"_s, u"20%"_s, u"30%"_s}));
        QCOMPARE(level->currentText(), u"15%"_s);
        // The keyboard alone: focus, open, pick.
        level->setFocus();
        // One step down goes from 15% at index 2 to 20% at index 3. The engine must hold 20 and
        // the settings must store the same number, not the text with its percent sign.
        QTest::keyClick(level, Qt::Key_Down);
        QCOMPARE(fixture.devices().lowBatteryLevel(), 20);
        QCOMPARE(fixture.settings().integer(SettingsKeys::lowBatteryLevel), 20);
        // The notice is on to begin with, so this click turns it off. The level then has nothing
        // to act on and is disabled.
        QTest::mouseClick(withText<Switch>(general, QStringLiteral("Notify when a device's battery is low")), Qt::LeftButton);
        QVERIFY(!level->isEnabled());
    }

    // A copy that can never send usage events says so, in the welcome and in the General tab,
    // instead of offering a switch that does nothing; one that can keeps the texts as written.
    void privacySaysWhatThisCopyDoes_data()
    {
        QTest::addColumn<bool>("sends");
        QTest::addColumn<QString>("welcomeLine");
        QTest::newRow("installed bundle") << true << QStringLiteral("It shares anonymous usage data. You can turn that off under General.");
        QTest::newRow("package, source build, bundle elsewhere") << false << QStringLiteral("This copy of Calmport sends no usage data.");
    }

    void privacySaysWhatThisCopyDoes()
    {
        QFETCH(bool, sends);
        QFETCH(QString, welcomeLine);
        UiFixture fixture;
        fixture.start();
        ViewContext context = fixture.context();
        // The context is a copy, changed before the window is built from it, so the fixture's own
        // context keeps its value.
        context.sendsUsage = sends;
        MainWindow window(context);
        MainView *view = open(window);
        // The note and the privacy line are one label joined by a line break. withText() compares
        // the whole text, so a wrong line or a missing break makes this fail.
        QVERIFY(withText<QLabel>(view->welcome(), PlatformTexts::welcomeNote + u'\n' + welcomeLine));
        QTest::mouseClick(view->welcome()->doneButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(view->tabs(), calmport::test::eventBoundMs);
        QWidget *general = view->tabs()->widget(0);
        // The two forms exclude each other: a copy that sends has the switch and its footer, one
        // that does not has only the label explaining why. Comparing presence with the flag checks
        // both directions in both rows of the table.
        QCOMPARE(withText<Switch>(general, QStringLiteral("Share anonymous usage data")) != nullptr, sends);
        QCOMPARE(withText<QLabel>(general, PlatformTexts::usageDataFooter) != nullptr, sends);
        QLabel *nothing = withText<QLabel>(general, QStringLiteral("This copy of Calmport sends no usage data. Only the portable bundle, "
                                                                   "installed in an Applications folder, can share anonymous usage data."));
        QCOMPARE(nothing != nullptr, !sends);
        if (nothing)
            QVERIFY(saveScreenshot(nothing->parentWidget(), QStringLiteral("privacy-sends-nothing")));
    }

    // Quit is always there (no tray icon may offer it); the line about the tray only where no
    // host shows icons.
    void footerHasQuitAndTellsOfAMissingTray()
    {
        UiFixture fixture;
        fixture.settings().setBool(SettingsKeys::didFinishWelcome, true);
        fixture.start();
        // No session bus and no X server here: no tray host.
        const TrayHost host(QDBusConnection(QStringLiteral("none")));
        QVERIFY(!host.present());
        // Two cases: a host that reports no tray, and no host object at all. Only the first is
        // knowledge that the tray is missing, so only then is the line shown. The cast gives both
        // list entries the same pointer type, which the loop needs to deduce one.
        for (const TrayHost *told : {&host, static_cast<const TrayHost *>(nullptr)}) {
            ViewContext context = fixture.context();
            context.trayHost = told;
            MainWindow window(context);
            MainView *view = open(window);
            QVERIFY(withText<QPushButton>(view, QStringLiteral("Quit")));
            QCOMPARE(view->noTrayLine()->isVisibleTo(view), told != nullptr);
            // The text is there even when the line is hidden, so it can be compared in both cases.
            QCOMPARE(view->noTrayLine()->text(), QStringLiteral("This desktop shows no tray. On GNOME, the AppIndicator extension adds one."));
        }
    }

    // Switches bound to the engine show what it holds: a refused change springs back.
    void engineSwitchesSpringBack_data()
    {
        QTest::addColumn<QString>("label");
        QTest::newRow("launch at login refused") << QStringLiteral("Launch at login");
        QTest::newRow("combination taken") << QStringLiteral("Enabled");
    }

    void engineSwitchesSpringBack()
    {
        QFETCH(QString, label);
        UiFixture fixture;
        fixture.settings().setBool(SettingsKeys::didFinishWelcome, true);
        // The hotkey is switched off beforehand so that both rows of the table start with an
        // unchecked switch and the first click is an attempt to turn it on.
        fixture.settings().setBool(SettingsKeys::hotkey, false);
        fixture.start();
        // Both fakes refuse, whichever row is running. This comes after start(), so only the click
        // below meets the refusal.
        fixture.base.loginItem.refuse = true;
        fixture.base.hotkey->accept = false;
        MainWindow window(fixture.context());
        MainView *view = open(window);
        Switch *toggle = withText<Switch>(view->tabs()->widget(0), label);
        QVERIFY(toggle && !toggle->isChecked());
        QTest::mouseClick(toggle, Qt::LeftButton);
        // A switch flips by itself when clicked, so this passes only if the window sets it back to
        // what the engine holds after the refusal.
        QVERIFY(!toggle->isChecked());

        // With the refusal lifted, the same switch must work on the next click: springing back may
        // not leave it stuck or out of step with the engine.
        fixture.base.loginItem.refuse = false;
        fixture.base.hotkey->accept = true;
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(toggle->isChecked());
    }

    // Where the desktop does not let the combination be registered, the section says how to
    // bind the command instead; not once it is registered, nor when the user switched it off.
    void shortcutThatCannotBeRegisteredNamesTheCommand()
    {
        UiFixture fixture;
        fixture.settings().setBool(SettingsKeys::didFinishWelcome, true);
        fixture.start();
        fixture.base.hotkey->accept = false;
        // The fake accepted during start(), so it is told to refuse and the hotkey is enabled
        // again. The result is the case wanted here: the user wants the shortcut, but it is not
        // registered.
        fixture.hotkey().setEnabled(true);
        MainWindow window(fixture.context());
        QWidget *general = open(window)->tabs()->widget(0);
        // Looked up by object name and not by text, so the pointer can also be used to check that
        // the hint is hidden later on.
        auto *hint = general->findChild<QLabel *>(QStringLiteral("bindFixNowCommand"));
        QVERIFY(hint);
        QVERIFY(hint->isVisibleTo(general));
        QVERIFY(hint->text().contains(QStringLiteral("calmport --fix-now")));

        fixture.base.hotkey->accept = true;
        Switch *toggle = withText<Switch>(general, QStringLiteral("Enabled"));
        // The refused registration left this switch off, so the first click tries again and
        // succeeds. The second is the user switching the shortcut off, and although nothing is
        // registered then either, the hint stays away.
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(toggle->isChecked());
        QVERIFY(!hint->isVisibleTo(general));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!toggle->isChecked());
        QVERIFY(!hint->isVisibleTo(general));
    }

    void blockMicSwitchCallsTheEngine()
    {
        UiFixture fixture;
        fixture.settings().setBool(SettingsKeys::didFinishWelcome, true);
        fixture.start();
        MainWindow window(fixture.context());
        Switch *toggle = withText<Switch>(open(window)->tabs()->widget(0), QStringLiteral("Never use a Bluetooth microphone"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        // Three separate things must follow from the click: the engine blocks the microphone, the
        // choice is saved, and the switch still shows it after the engine has answered.
        QVERIFY(fixture.devices().blockBluetoothMic());
        QVERIFY(fixture.settings().boolValue(SettingsKeys::blockMic));
        QVERIFY(toggle->isChecked());
    }

    void resetButtonOnlyForAnotherShortcut()
    {
        UiFixture fixture;
        fixture.settings().setBool(SettingsKeys::didFinishWelcome, true);
        fixture.start();
        MainWindow window(fixture.context());
        QWidget *general = open(window)->tabs()->widget(0);
        const QString resetText = QStringLiteral("Reset to Ctrl+Alt+Super+U");
        QVERIFY(!withText<QPushButton>(general, resetText));
        auto *recorder = general->findChild<RecorderButton *>();
        QCOMPARE(recorder->width(), 150);
        QCOMPARE(recorder->text(), QStringLiteral("Ctrl+Alt+Super+U"));

        // The change comes from the engine's side and not from the recorder, so the open window
        // has to follow it by itself: the recorder's text changes and the reset button appears.
        // Resetting takes both back.
        fixture.hotkey().setShortcut(Shortcut{40, 0x1800, QStringLiteral("K")});
        QPushButton *reset = withText<QPushButton>(general, resetText);
        QVERIFY(reset);
        QCOMPARE(recorder->text(), QStringLiteral("Ctrl+Alt+K"));
        QTest::mouseClick(reset, Qt::LeftButton);
        QCOMPARE(fixture.hotkey().shortcut(), Shortcut::defaultShortcut());
        QVERIFY(!withText<QPushButton>(general, resetText));
        QCOMPARE(recorder->text(), QStringLiteral("Ctrl+Alt+Super+U"));
    }

    // Texts that name keys or makers read as on a Linux desktop.
    void linuxTexts_data()
    {
        // The tab column is the index of the tab whose page must hold the text: 0 for General, 4
        // for About.
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("text");
        QTest::newRow("shortcut footer")
            << 0
            << QStringLiteral("Click the shortcut, then press a key together with Ctrl, Alt or Super. It fixes whatever is detected, or "
                              "re-selects the sound output when nothing is. If it stays off, another app already uses that combination.");
        QTest::newRow("about note") << 4 << QStringLiteral("An independent app. Not affiliated with any desktop or hardware maker.");
    }

    void linuxTexts()
    {
        QFETCH(int, tab);
        QFETCH(QString, text);
        UiFixture fixture;
        fixture.settings().setBool(SettingsKeys::didFinishWelcome, true);
        fixture.start();
        MainWindow window(fixture.context());
        MainView *view = open(window);
        view->tabs()->setCurrentIndex(tab);
        QVERIFY(withText<QLabel>(view->tabs()->widget(tab), text));
    }

    void recordedShortcutGoesToTheEngine()
    {
        UiFixture fixture;
        fixture.settings().setBool(SettingsKeys::didFinishWelcome, true);
        fixture.start();
        MainWindow window(fixture.context());
        auto *recorder = open(window)->tabs()->widget(0)->findChild<RecorderButton *>();
        // Sends the recorder's signal directly instead of typing keys, so only the path behind it
        // is checked: the shortcut must reach the engine, be saved, and come back as the button's
        // text.
        Q_EMIT recorder->recorded(Shortcut{40, 0x1800, QStringLiteral("K")});
        QCOMPARE(fixture.hotkey().shortcut(), (Shortcut{40, 0x1800, QStringLiteral("K")}));
        QCOMPARE(Shortcut::saved(fixture.settings()), (Shortcut{40, 0x1800, QStringLiteral("K")}));
        QCOMPARE(recorder->text(), QStringLiteral("Ctrl+Alt+K"));
    }

    // Pressing the old combination while recording must not run Fix now, however recording ends.
    void recordingLetsGoOfTheHotkey()
    {
        UiFixture fixture;
        fixture.settings().setBool(SettingsKeys::didFinishWelcome, true);
        fixture.start();
        MainWindow window(fixture.context());
        MainView *view = open(window);
        auto *recorder = view->tabs()->widget(0)->findChild<RecorderButton *>();
        // Two things are told apart here: registered on the fake says whether the combination is
        // held right now, isEnabled() on the engine's side says what the user chose. Recording may
        // change only the first.
        FakeHotkey &hotkey = *fixture.base.hotkey;
        QVERIFY(hotkey.registered);

        QTest::mouseClick(recorder, Qt::LeftButton);
        QVERIFY(!hotkey.registered);
        QVERIFY(fixture.hotkey().isEnabled()); // the switch does not flicker
        QTest::keyClick(recorder, Qt::Key_Escape);
        QVERIFY(hotkey.registered);

        QTest::mouseClick(recorder, Qt::LeftButton);
        QVERIFY(!hotkey.registered);
        // Closing the window in the middle of a recording has to end it like Escape does.
        // Otherwise the combination would stay released with no recording left to bring it back.
        view->close();
        QVERIFY(hotkey.registered);

        // Switched off by the user: it stays off after recording.
        fixture.hotkey().setEnabled(false);
        view = open(window);
        QTest::mouseClick(recorder, Qt::LeftButton);
        QTest::keyClick(recorder, Qt::Key_Escape);
        // The end of a recording restores the state from before it and does not simply register.
        // With the user's choice at off, registering here would bring back a shortcut that was
        // switched off.
        QVERIFY(!hotkey.registered);
        QVERIFY(!fixture.hotkey().isEnabled());
    }

    void fixByHandDisabledWhileAFixRuns()
    {
        UiFixture fixture;
        fixture.settings().setBool(SettingsKeys::didFinishWelcome, true);
        Engine &engine = fixture.start();
        MainWindow window(fixture.context());
        QWidget *general = open(window)->tabs()->widget(0);
        QPushButton *reselect = withText<QPushButton>(general, QStringLiteral("Fix crackling or missing sound"));
        QPushButton *restart = withText<QPushButton>(general, QStringLiteral("Restart Bluetooth"));
        QVERIFY(reselect && restart && reselect->isEnabled() && restart->isEnabled());
        // Must be set before the click: it keeps the restart from finishing, so the state while a
        // fix runs can be checked at leisure. Without it the fix could be over before the next
        // line looks.
        fixture.base.restart->state().hold = true;
        QTest::mouseClick(restart, Qt::LeftButton);
        QVERIFY(engine.isFixing());
        // One running fix blocks both buttons, not just the one pressed, so a second fix cannot be
        // started by hand on top of it.
        QVERIFY(!reselect->isEnabled());
        QVERIFY(!restart->isEnabled());
        QCOMPARE(withText<QLabel>(general, QStringLiteral("Working..."))->isVisible(), true);
        fixture.base.restart->state().release();
        QTRY_VERIFY_WITH_TIMEOUT(!engine.isFixing(), calmport::test::eventBoundMs);
        QVERIFY(reselect->isEnabled() && restart->isEnabled());
        // The fake was asked to fix exactly once, so neither the hold nor its release led to a
        // second run.
        QCOMPARE(fixture.base.restart->state().fixCalls, 1);
    }

    void devicesTab()
    {
        UiFixture fixture;
        fixture.settings().setBool(SettingsKeys::didFinishWelcome, true);
        // The favourite is stored before any device is known. The speaker's box must come up
        // ticked once its row appears, while the headphones' box stays empty.
        fixture.settings().setObject(SettingsKeys::favoriteAddresses, QVariant(QStringList{QStringLiteral("AA:02")}));
        fixture.start();
        MainWindow window(fixture.context());
        MainView *view = open(window);
        QWidget *tab = view->tabs()->widget(1);
        view->tabs()->setCurrentIndex(1);
        settle();
        QVERIFY(withText<QLabel>(tab, PlatformTexts::noPairedDevices));
        QVERIFY(withText<QLabel>(tab, PlatformTexts::autoConnectFooter));
        QVERIFY(withText<QPushButton>(tab, QStringLiteral("Refresh list")));

        QVERIFY(fixture.loadDevices({UiFixture::device(QStringLiteral("AA:01"), QStringLiteral("Headphones"), true),
                                     UiFixture::device(QStringLiteral("AA:02"), QStringLiteral("Speaker"), false)}));
        settle();
        QVERIFY(!withText<QLabel>(tab, PlatformTexts::noPairedDevices));
        QWidget *headphones = row(tab, QStringLiteral("AA:01"));
        QWidget *speaker = row(tab, QStringLiteral("AA:02"));
        QVERIFY(headphones && speaker);
        QVERIFY(!headphones->findChild<QCheckBox *>()->isChecked());
        QVERIFY(speaker->findChild<QCheckBox *>()->isChecked());
        QCOMPARE(headphones->findChild<QPushButton *>()->text(), QStringLiteral("Disconnect"));
        QCOMPARE(speaker->findChild<QPushButton *>()->text(), QStringLiteral("Connect"));
        QCOMPARE(speaker->findChild<QPushButton *>()->width(), 96);

        // Keeps the connection attempt open, so the busy state stays on screen until release().
        fixture.bluetoothBackend.hold = true;
        QTest::mouseClick(speaker->findChild<QPushButton *>(), Qt::LeftButton);
        // The rows are looked up again and not reused from above, because publishing the busy
        // state may put new rows in place of the old ones.
        QTRY_VERIFY_WITH_TIMEOUT(row(tab, QStringLiteral("AA:01")) && row(tab, QStringLiteral("AA:02")), calmport::test::eventBoundMs);
        headphones = row(tab, QStringLiteral("AA:01"));
        speaker = row(tab, QStringLiteral("AA:02"));
        QCOMPARE(speaker->findChild<QPushButton *>()->text(), QStringLiteral("Working..."));
        QVERIFY(!speaker->findChild<QPushButton *>()->isEnabled());
        // Only one device is connected or disconnected at a time, so the other row's button is
        // disabled as well. Its own text does not turn into "Working...".
        QVERIFY(!headphones->findChild<QPushButton *>()->isEnabled());
        QVERIFY(headphones->findChild<QCheckBox *>()->isEnabled());

        // The checkbox toggles the favourite whatever the connection does.
        QTest::mouseClick(headphones->findChild<QCheckBox *>(), Qt::LeftButton);
        QVERIFY(fixture.devices().favorites().contains(QStringLiteral("AA:01")));
        fixture.bluetoothBackend.release();
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.devices().busyDevice(), calmport::test::eventBoundMs);
        settle();
        QVERIFY(row(tab, QStringLiteral("AA:01"))->findChild<QCheckBox *>()->isChecked());
        QVERIFY(saveScreenshot(view, QStringLiteral("tab-devices")));

        // Showing the tab again re-reads the list.
        const int reads = fixture.bluetoothBackend.listReads;
        view->tabs()->setCurrentIndex(0);
        view->tabs()->setCurrentIndex(1);
        settle();
        // Leaving the tab costs no read and coming back costs exactly one.
        QCOMPARE(fixture.bluetoothBackend.listReads.load(), reads + 1);
    }

    void rereadOfTheSameListKeepsTheRows()
    {
        UiFixture fixture;
        fixture.settings().setBool(SettingsKeys::didFinishWelcome, true);
        fixture.start();
        MainWindow window(fixture.context());
        MainView *view = openOnTwoDevices(fixture, window);
        QVERIFY(view);
        QWidget *tab = view->tabs()->widget(1);
        // A QPointer turns null when its object is deleted. Held across the re-read, these show
        // whether the rows really survived, where a plain pointer would be left dangling.
        const QPointer<QWidget> headphones = row(tab, QStringLiteral("AA:01"));
        const QPointer<QWidget> speaker = row(tab, QStringLiteral("AA:02"));
        QVERIFY(headphones && speaker);
        const QPointer<QCheckBox> checkbox = speaker->findChild<QCheckBox *>();
        const QPointer<QPushButton> button = headphones->findChild<QPushButton *>();
        checkbox->setFocus();
        // Pressed but not released: the button stays down through the re-read below. Rebuilding
        // the row would lose the press, and the release would do nothing.
        QTest::mousePress(button, Qt::LeftButton);
        QVERIFY(button->isDown());
        const QPointer<QWidget> focused = view->focusWidget();
        // Whether the press takes the focus from the checkbox is left open. What matters is that
        // the focus is still on the same widget after the list has been published again.
        QVERIFY(focused == checkbox || focused == button);

        // Ticking a favourite and a re-read of the same list both publish without changing
        // which devices there are.
        QSignalSpy published(&fixture.devices(), &DeviceManager::devicesChanged);
        fixture.devices().toggleFavorite(QStringLiteral("AA:02"));
        fixture.devices().refreshDevices();
        QTRY_VERIFY_WITH_TIMEOUT(published.count() >= 1, calmport::test::eventBoundMs);
        settle();
        QVERIFY(headphones && speaker && checkbox && button && focused);
        QVERIFY(row(tab, QStringLiteral("AA:01")) == headphones);
        QVERIFY(row(tab, QStringLiteral("AA:02")) == speaker);
        QVERIFY(checkbox->isChecked());
        QVERIFY(view->focusWidget() == focused);
        QVERIFY(button->isDown());
        fixture.bluetoothBackend.hold = true;
        QTest::mouseRelease(button, Qt::LeftButton);
        // The release completes the press made before the re-read and acts on the headphones. They
        // were connected, so this disconnects them, and the button ends up reading "Connect".
        QCOMPARE(fixture.devices().busyDevice(), std::optional<QString>(QStringLiteral("AA:01")));
        QCOMPARE(button->text(), QStringLiteral("Working..."));
        fixture.bluetoothBackend.release();
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.devices().busyDevice(), calmport::test::eventBoundMs);
        settle();
        QVERIFY(button && row(tab, QStringLiteral("AA:01")) == headphones);
        QCOMPARE(button->text(), QStringLiteral("Connect"));
    }

    // A device's button held down keeps the list as it is until its release, which acts on
    // the device pressed, however long the press took and whatever came meanwhile.
    void releaseActsOnTheRowPressed()
    {
        UiFixture fixture;
        fixture.settings().setBool(SettingsKeys::didFinishWelcome, true);
        fixture.start();
        MainWindow window(fixture.context());
        MainView *view = openOnTwoDevices(fixture, window);
        QVERIFY(view);
        QWidget *tab = view->tabs()->widget(1);
        const QPointer<QPushButton> speaker = row(tab, QStringLiteral("AA:02"))->findChild<QPushButton *>();
        QCOMPARE(speaker->text(), QStringLiteral("Connect"));
        QTest::mousePress(speaker, Qt::LeftButton);
        // The hold that follows a press runs out while the button is still down.
        const HoldStill *hold = tab->findChild<HoldStill *>();
        QVERIFY(hold);
        // Waits until the timed hold is over, so that what keeps the rows in place from here on is
        // the pressed button alone.
        QTRY_VERIFY_WITH_TIMEOUT(!hold->isHeld(), calmport::test::eventBoundMs);
        fixture.stack.add(UiFixture::device(QStringLiteral("AA:00"), QStringLiteral("Amplifier"), true));
        fixture.devices().refreshDevices();
        // The engine already knows three devices at this point, while the tab must go on showing
        // the two it had when the button was pressed. The missing row for AA:00 below shows the
        // difference.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.devices().devices().size(), 3, calmport::test::eventBoundMs);
        settle();
        QVERIFY(speaker && speaker->isDown());
        QVERIFY(!row(tab, QStringLiteral("AA:00")));
        fixture.bluetoothBackend.hold = true;
        QTest::mouseRelease(speaker, Qt::LeftButton);
        // The release must connect the speaker it was pressed on, even though the engine's list
        // has changed under the button.
        QCOMPARE(fixture.devices().busyDevice(), std::optional<QString>(QStringLiteral("AA:02")));
        fixture.bluetoothBackend.release();
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.devices().busyDevice(), calmport::test::eventBoundMs);
        // Let go, the list takes the new device.
        QTRY_VERIFY_WITH_TIMEOUT(row(tab, QStringLiteral("AA:00")), calmport::test::eventBoundMs);
        QCOMPARE(row(tab, QStringLiteral("AA:02"))->findChild<QPushButton *>()->text(), QStringLiteral("Disconnect"));
    }

    void trayTabWritesThePanelSettings()
    {
        UiFixture fixture;
        fixture.settings().setBool(SettingsKeys::didFinishWelcome, true);
        fixture.start();
        MainWindow window(fixture.context());
        QWidget *tab = open(window)->tabs()->widget(2);
        const std::pair<QString, QString> switches[] = {{QStringLiteral("Devices"), MenuPrefs::devices},
                                                        {QStringLiteral("Fix buttons"), MenuPrefs::actions},
                                                        {QStringLiteral("Last result"), MenuPrefs::lastResult},
                                                        {QStringLiteral("Fix counter"), MenuPrefs::counter}};
        // Collects the switches as they follow each other among the page's children, which pins
        // both their order and that there are no others.
        QStringList order;
        for (Switch *toggle : tab->findChildren<Switch *>())
            order.append(toggle->text());
        QCOMPARE(order, (QStringList{QStringLiteral("Devices"), QStringLiteral("Fix buttons"), QStringLiteral("Last result"), QStringLiteral("Fix counter")}));
        // Each panel part is shown by default, and the switch and its setting follow each other
        // both ways: a click stores false, and setting the flag from outside ticks the switch
        // again without a click.
        for (const auto &[label, key] : switches) {
            Switch *toggle = withText<Switch>(tab, label);
            QVERIFY(toggle->isChecked());
            QTest::mouseClick(toggle, Qt::LeftButton);
            QCOMPARE(fixture.settings().object(key), std::optional<QVariant>(false));
            QVERIFY(!toggle->isChecked());
            fixture.prefs->setFlag(key, true);
            QVERIFY(toggle->isChecked());
        }
    }

    void historyTab()
    {
        UiFixture fixture;
        fixture.settings().setBool(SettingsKeys::didFinishWelcome, true);
        Engine &engine = fixture.start();
        MainWindow window(fixture.context());
        MainView *view = open(window);
        auto *tab = qobject_cast<HistoryTab *>(view->tabs()->widget(3));
        view->tabs()->setCurrentIndex(3);
        // The pointer is kept because the same label must be seen hidden later, and withText() no
        // longer returns it by then.
        QLabel *hint = withText<QLabel>(tab, QStringLiteral("Nothing yet. Fixes and reconnects are listed here."));
        QVERIFY(hint && hint->isVisible());
        QVERIFY(hint->alignment() & Qt::AlignCenter);

        fixture.base.reselect->state().outcome = FixOutcome::fixed(QStringLiteral("output re-selected"));
        ScopedTask first = engine.fix(fixture.base.reselect);
        QVERIFY(finish(first));
        fixture.base.restart->state().outcome = FixOutcome::failed(QStringLiteral("Bluetooth did not turn back on - enable it in your Bluetooth settings, "
                                                                                  "then try again; the headphones were left disconnected"));
        // Started only after the first fix has finished, so the order of the log is certain. The
        // newest entry comes first, which puts the failed restart at index 0 and the re-selected
        // output at index 1.
        ScopedTask second = engine.fix(fixture.base.restart);
        QVERIFY(finish(second));
        settle();
        QVERIFY(!hint->isVisible());
        QList<QLabel *> dates, texts;
        for (QLabel *label : tab->findChildren<QLabel *>()) {
            if (!label->isVisible())
                continue;
            if (label->objectName() == QStringLiteral("date"))
                dates.append(label);
            else if (label->objectName() == QStringLiteral("text"))
                texts.append(label);
        }
        QCOMPARE(texts.size(), 2);
        QVERIFY(texts[0]->text().startsWith(QStringLiteral("Restart Bluetooth: Failed - ")));
        QCOMPARE(texts[1]->text(), QStringLiteral("Fix crackling or missing sound: OK - output re-selected"));
        QVERIFY(texts[0]->wordWrap());
        // The long entry's row grows; its date stays at the top.
        QVERIFY(texts[0]->height() > QFontMetrics(texts[0]->font()).height());
        QCOMPARE(dates[0]->y(), texts[0]->y());
        QCOMPARE(dates[0]->text(), HistoryTab::dateText(fixture.history().log().at(0).date));
        // The dates stand in a column, so every digit must be as wide as the 0; otherwise entries
        // with different times would not line up.
        const QFontMetricsF digits(dates[0]->font());
        for (char digit = '1'; digit <= '9'; ++digit)
            QCOMPARE(digits.horizontalAdvance(QLatin1Char(digit)), digits.horizontalAdvance(QLatin1Char('0')));
        QVERIFY(saveScreenshot(view, QStringLiteral("tab-history")));
    }

    void outsideTextsShowAsWritten()
    {
        UiFixture fixture;
        fixture.settings().setBool(SettingsKeys::didFinishWelcome, true);
        // The history line, the release's version and the device's name all come from outside the
        // program and look like formatted text here. Labels must show them literally and not
        // interpret them.
        fixture.seedLog({{QDateTime::currentDateTime(), OutsideText::historyLine}});
        fixture.updater.setRelease(Release{OutsideText::version, QUrl(QStringLiteral("https://calmport.app/c.tar.gz")), QStringLiteral("00")});
        fixture.start();
        // The release has to be known before the tabs are gone through, or its version might not
        // be on screen when the labels are checked.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.updates().availableUpdate().has_value(), calmport::test::eventBoundMs);
        QVERIFY(fixture.loadDevices({UiFixture::device(QStringLiteral("AA:01"), OutsideText::deviceName, true)}));
        MainWindow window(fixture.context());
        MainView *view = open(window);
        for (int tab = 0; tab < view->tabs()->count(); ++tab) {
            view->tabs()->setCurrentIndex(tab);
            settle();
            // The helper lists the labels that took the text as formatting, so comparing with an
            // empty list prints the culprits when this fails.
            for (const QString &part : {QStringLiteral("<b>"), QStringLiteral("<i>")})
                QCOMPARE(labelsReadingMarkup(view, part), QStringList());
        }
        view->tabs()->setCurrentIndex(3);
        settle();
        QVERIFY(withText<QLabel>(view, OutsideText::historyLine)); // the line the checks above saw
    }

    void historyDates_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en_US") << QStringLiteral("en_US") << QStringLiteral("Mar 4, 2025 2:05:09 PM");
        QTest::newRow("de_DE") << QStringLiteral("de_DE") << QStringLiteral("4. März 2025 14:05:09");
        QTest::newRow("en_GB") << QStringLiteral("en_GB") << QStringLiteral("4 Mar 2025 14:05:09");
    }

    void historyDates()
    {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        // The day has one digit and the hour is past noon, so the expected texts show both that
        // the day is not padded and which clock the locale uses: 14:05:09 becomes 2:05:09 PM for
        // en_US and stays as it is for de_DE and en_GB.
        const QDateTime when(QDate(2025, 3, 4), QTime(14, 5, 9));
        QCOMPARE(HistoryTab::dateText(when, QLocale(locale)), expected);
    }

    void aboutVersionLine_data()
    {
        QTest::addColumn<QVariantMap>("info");
        QTest::addColumn<QString>("line");
        // Each part falls back to a dash on its own. A build number stored as a number, 87 and not
        // "87", counts as missing, although it could be converted to text.
        const QString shortKey = QStringLiteral("CFBundleShortVersionString"), buildKey = QStringLiteral("CFBundleVersion");
        QTest::newRow("both") << QVariantMap{{shortKey, QStringLiteral("1.4.2")}, {buildKey, QStringLiteral("87")}} << QStringLiteral("Version 1.4.2 (87)");
        QTest::newRow("no build number") << QVariantMap{{shortKey, QStringLiteral("1.4.2")}} << QStringLiteral("Version 1.4.2 (-)");
        QTest::newRow("build number not text") << QVariantMap{{shortKey, QStringLiteral("1.4.2")}, {buildKey, 87}} << QStringLiteral("Version 1.4.2 (-)");
        QTest::newRow("nothing") << QVariantMap{} << QStringLiteral("Version - (-)");
    }

    void aboutVersionLine()
    {
        QFETCH(QVariantMap, info);
        QFETCH(QString, line);
        QCOMPARE(AboutTab::versionLine(info), line);
    }

    void screenshotsOfTheTabs()
    {
        UiFixture fixture;
        fixture.settings().setBool(SettingsKeys::didFinishWelcome, true);
        fixture.settings().setInteger(SettingsKeys::fixCount, 7);
        fixture.settings().setObject(SettingsKeys::favoriteAddresses, QVariant(QStringList{QStringLiteral("AA:01")}));
        fixture.seedLog({{QDateTime(QDate(2025, 3, 4), QTime(14, 5, 9)), QStringLiteral("Headphones stuck in low quality: OK - reconnected WH-1000XM4")},
                         {QDateTime(QDate(2025, 3, 4), QTime(9, 41, 7)), QStringLiteral("Fix crackling or missing sound: OK - output re-selected")},
                         {QDateTime(QDate(2025, 3, 3), QTime(18, 0, 0)), QStringLiteral("OK - WH-1000XM4 reconnected at launch")}});
        fixture.updater.setRelease(Release{QStringLiteral("1.5.0"), QUrl(QStringLiteral("https://calmport.app/c.tar.gz")), QStringLiteral("00")});
        fixture.start();
        // Any shortcut other than the default makes the reset button appear, so the picture of the
        // General tab includes it.
        fixture.hotkey().setShortcut(Shortcut{40, 0x1800, QStringLiteral("K")});
        QVERIFY(fixture.loadDevices({UiFixture::device(QStringLiteral("AA:01"), QStringLiteral("WH-1000XM4"), true),
                                     UiFixture::device(QStringLiteral("AA:02"), QStringLiteral("Living Room Speaker"), false)}));
        MainWindow window(fixture.context());
        MainView *view = open(window);
        // Waits for the update to be known before the first picture, so the pictures do not depend
        // on how fast the check was.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.updates().availableUpdate(), calmport::test::eventBoundMs);
        // The names stand in tab order, as the loop uses one index for both the tab and the name
        // of its picture.
        const QStringList names = {QStringLiteral("tab-general"), QStringLiteral("tab-devices"), QStringLiteral("tab-tray"),
                                   QStringLiteral("tab-history"), QStringLiteral("tab-about")};
        for (int i = 0; i < names.size(); ++i) {
            view->tabs()->setCurrentIndex(i);
            settle();
            QVERIFY(saveScreenshot(view, names[i]));
        }
    }
};

// Provides main() with a QApplication, which widgets need. The generated moc file is included
// after it because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
