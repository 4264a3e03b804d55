/*
 * Drives the tray panel, the plain tray menu and the Devices tab against faked Bluetooth and fix
 * backends, and checks what they show and what a click or key sets off. A test usually seeds the
 * fixture's log, settings or release first, then starts it, loads devices and opens the panel,
 * since the seeded state has to be there when the engine and views first read it. Actions are
 * frozen with a backend's hold switch, so the busy state can be looked at before release lets them
 * finish. Work that ends later is awaited with bounded, polling checks, and the fixture's settle
 * step lets pending events run before a layout or menu is read.
 */
#include "ui_fixture.h"

#include "ui/dbus_menu.h"
#include "ui/device_menu.h"
#include "ui/panel_row.h"
#include "ui/devices_tab.h"
#include "ui/labels.h"
#include "ui/menu_panel.h"
#include "ui/menu_view.h"
#include "ui/tray_menu.h"
#include "ui/platform_texts.h"
#include "ui/status_dot.h"
#include "ui/buttons.h"
#include "ui/brand.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QRegularExpression>
#include <QCheckBox>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace calmport;
using namespace calmport::test;

// Qt Test runs the private slots as tests. A slot ending in _data fills a table, and the slot of
// the same name runs once per row. The helpers above the slots are plain private functions, so
// they are not run as tests; they return values and leave the checking to the tests, because a
// failed QVERIFY or QCOMPARE only returns from the function it stands in.
class TestMenuView : public QObject
{
    Q_OBJECT

private:
    // The panel's blocks that are on screen, top to bottom.
    static QStringList shownSections(MenuView &view)
    {
        // Walks the layout rather than the child list, so the names come out in on-screen order
        // and the tests can compare the whole list at once.
        QStringList names;
        for (int i = 0; i < view.layout()->count(); ++i) {
            // widget() is null for a spacer or a nested layout, hence the check below. isVisibleTo
            // asks whether the section would show if the view did, so a section hidden on purpose
            // is left out even when the window itself is not up.
            QWidget *section = view.layout()->itemAt(i)->widget();
            if (section && section->isVisibleTo(&view))
                names.append(section->objectName());
        }
        return names;
    }

    // The visible accessible objects under the widget, as "ROLE NAME" ("button Connect Speaker").
    static QStringList accessibleTree(QWidget &widget)
    {
        // Depth first, a parent before its children. Tests look for single entries in the result,
        // so a control that has lost its name shows up as a missing line.
        QStringList found;
        // A std::function, because the lambda calls itself and a plain auto lambda cannot name
        // itself in its own initializer.
        const std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *node) {
            // An invisible node ends the walk for its whole branch, so what lies inside a hidden
            // section is not reported. The null check also covers a widget for which Qt has no
            // accessible interface.
            if (!node || node->state().invisible)
                return;
            const QString name = node->text(QAccessible::Name);
            const QAccessible::Role role = node->role();
            const QString kind = role == QAccessible::Button    ? QStringLiteral("button")
                               : role == QAccessible::CheckBox  ? QStringLiteral("checkbox")
                               : role == QAccessible::StaticText ? QStringLiteral("text")
                                                                  : QStringLiteral("other");
            // Unnamed nodes, such as plain containers, add no line, but their children are still
            // walked.
            if (!name.isEmpty())
                found.append(kind + u' ' + name);
            for (int i = 0; i < node->childCount(); ++i)
                walk(node->child(i));
        };
        walk(QAccessible::queryAccessibleInterface(&widget));
        return found;
    }

    // Zed has the lower address but the later name. With both disconnected the tests expect Alpha
    // first, so an order by address would be caught.
    static inline const QString zed = QStringLiteral("AA:01");
    static inline const QString alpha = QStringLiteral("AA:02");

    // The middle of a widget, in its window's coordinates.
    static QPoint centreOf(const QWidget &widget)
    {
        // Window coordinates are for tests that send the mouse to the QWindow instead of a widget;
        // Qt then finds the row under the point itself, as it does for a real pointer.
        return widget.mapTo(widget.window(), widget.rect().center());
    }

    // The tests index this list as the order on screen: 0 is the top row. Fetch it again after
    // anything that may rebuild the list, unless the test is about the same row objects surviving.
    static QList<PanelRow *> rows(MenuView &view)
    {
        QList<PanelRow *> shown;
        for (PanelRow *row : view.findChildren<PanelRow *>()) {
            if (row->isVisibleTo(&view))
                shown.append(row);
        }
        return shown;
    }

    // The panel as the tray opens it, below an icon at the top of the screen.
    static std::unique_ptr<MenuPanel> open(UiFixture &fixture, std::function<void()> openMainWindow = {})
    {
        // Callers declare the fixture before the panel, so the panel is destroyed first, while the
        // context it was given still exists. Keep that order in new tests.
        auto panel = std::make_unique<MenuPanel>(fixture.context(), std::move(openMainWindow));
        // A 24 by 24 icon at the top edge, the same anchor as the first row of placement_data. The
        // panel therefore opens at y = 24 + 4 = 28, which a later test relies on.
        panel->popup(QRect(600, 0, 24, 24));
        settle();
        return panel;
    }

private Q_SLOTS:
    // The column names and types must match the QFETCH lines in sections(). The first three
    // columns are user settings, the fourth is whether a newer release is on offer, the last is
    // the expected blocks from top to bottom.
    void sections_data()
    {
        QTest::addColumn<bool>("devices");
        QTest::addColumn<bool>("actions");
        QTest::addColumn<bool>("lastResult");
        QTest::addColumn<bool>("update");
        QTest::addColumn<QStringList>("shown");
        const QString status = QStringLiteral("status"), banner = QStringLiteral("banner"), card = QStringLiteral("devices"),
                      fixes = QStringLiteral("actions"), last = QStringLiteral("lastResult"), divider = QStringLiteral("divider"),
                      footer = QStringLiteral("footer");
        QTest::newRow("everything") << true << true << true << true << QStringList{status, banner, card, fixes, last, divider, footer};
        // The banner follows the available update and not a setting: with all three settings off
        // it still shows here, and it is gone in the next row, where only the update differs.
        // Status, divider and footer are in every row.
        QTest::newRow("all off") << false << false << false << true << QStringList{status, banner, divider, footer};
        QTest::newRow("all off, no update") << false << false << false << false << QStringList{status, divider, footer};
        QTest::newRow("devices only") << true << false << false << false << QStringList{status, card, divider, footer};
        QTest::newRow("fix buttons only") << false << true << false << false << QStringList{status, fixes, divider, footer};
        QTest::newRow("last result only") << false << false << true << false << QStringList{status, last, divider, footer};
    }

    void sections()
    {
        QFETCH(bool, devices);
        QFETCH(bool, actions);
        QFETCH(bool, lastResult);
        QFETCH(bool, update);
        QFETCH(QStringList, shown);
        UiFixture fixture;
        // The log needs an entry in every row, because an empty history hides the last result
        // whatever its setting says (see emptyHistoryTakesNoRoom). With the entry there, the
        // setting alone decides.
        fixture.seedLog({{QDateTime::currentDateTime(), QStringLiteral("Restart Bluetooth: OK - restarted")}});
        if (update)
            fixture.updater.setRelease(Release{QStringLiteral("2.0"), QUrl(QStringLiteral("https://calmport.app/c.tar.gz")), QStringLiteral("00")});
        fixture.start();
        // The release is found some time after start, so rows with an update wait for it before
        // the panel opens. In rows without one the comparison already holds at the first look.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.updates().availableUpdate().has_value(), update, calmport::test::eventBoundMs);
        fixture.prefs->setFlag(MenuPrefs::devices, devices);
        fixture.prefs->setFlag(MenuPrefs::actions, actions);
        fixture.prefs->setFlag(MenuPrefs::lastResult, lastResult);
        fixture.prefs->setFlag(MenuPrefs::counter, false);
        auto panel = open(fixture);
        MenuView *view = panel->view();
        QCOMPARE(shownSections(*view), shown);
    }

    // No events are processed between setFlag and the check, so the panel has to react within the
    // setFlag call itself. Queuing that update would make this test fail.
    void settingsApplyToAnOpenPanel()
    {
        UiFixture fixture;
        fixture.start();
        auto panel = open(fixture);
        MenuView *view = panel->view();
        QVERIFY(shownSections(*view).contains(QStringLiteral("devices")));
        fixture.prefs->setFlag(MenuPrefs::devices, false);
        QVERIFY(!shownSections(*view).contains(QStringLiteral("devices")));
        fixture.prefs->setFlag(MenuPrefs::devices, true);
        QVERIFY(shownSections(*view).contains(QStringLiteral("devices")));
    }

    void appearingRereadsDevicesOnlyWhenShown_data()
    {
        QTest::addColumn<bool>("devices");
        QTest::newRow("devices shown") << true;
        QTest::newRow("devices hidden") << false;
    }

    // Opening the panel looks for problems in both rows, but reads the paired devices from
    // Bluetooth only when the devices block is shown.
    void appearingRereadsDevicesOnlyWhenShown()
    {
        QFETCH(bool, devices);
        UiFixture fixture;
        fixture.start();
        // Reads begun by start() on pool threads must be over before the counters are noted; a
        // late one would be counted as caused by the opening.
        QThreadPool::globalInstance()->waitForDone();
        fixture.prefs->setFlag(MenuPrefs::devices, devices);
        // Counts are compared as differences, since start() may already have detected and read a
        // number of times of its own.
        const int detections = fixture.base.mic->state().detectCalls;
        const int reads = fixture.bluetoothBackend.listReads;
        auto panel = open(fixture);
        QCOMPARE(fixture.base.mic->state().detectCalls, detections + 1);
        // One more read with the devices shown, none with them hidden. A second read on opening
        // would fail this too, not just a missing one.
        QCOMPARE(fixture.bluetoothBackend.listReads.load(), reads + (devices ? 1 : 0));
    }

    // No devices are loaded, so the block shows the hint in place of rows. The checks make sure
    // that the text wraps inside the panel's width and is given all the height it needs.
    void noDevicesShowsTheWholeHint()
    {
        UiFixture fixture;
        fixture.start();
        auto panel = open(fixture);
        MenuView *view = panel->view();
        QLabel *hint = nullptr;
        // Looks the label up by its text and keeps it in hint as a side effect. It is called again
        // on each poll, because the hint may only appear once the device read has come back.
        const auto findHint = [&] {
            for (QLabel *label : view->findChildren<QLabel *>()) {
                if (label->text() == PlatformTexts::noPairedDevices && label->isVisibleTo(view))
                    hint = label;
            }
            return hint != nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(findHint(), calmport::test::eventBoundMs);
        QVERIFY(hint->wordWrap());
        QVERIFY(rows(*view).isEmpty());
        // Wrapped, never cut: it gets the height its width needs.
        QTRY_VERIFY_WITH_TIMEOUT(hint->height() >= hint->heightForWidth(hint->width()), calmport::test::eventBoundMs);
        QVERIFY(hint->width() <= MenuView::panelWidth);
    }

    void busyDeviceDisablesEveryRow()
    {
        UiFixture fixture;
        fixture.start();
        QVERIFY(fixture.loadDevices({UiFixture::device(QStringLiteral("AA:01"), QStringLiteral("Headphones"), true),
                                     UiFixture::device(QStringLiteral("AA:02"), QStringLiteral("Speaker"), false)}));
        auto panel = open(fixture);
        MenuView *view = panel->view();
        QList<PanelRow *> shown = rows(*view);
        QCOMPARE(shown.size(), 2);
        // The two rows show both forms: a connected device states its state, a disconnected one
        // offers the action. The tooltip says what a click would do.
        QCOMPARE(shown[0]->stateText(), QStringLiteral("Connected"));
        QCOMPARE(shown[0]->toolTip(), QStringLiteral("Click to disconnect"));
        QCOMPARE(shown[1]->stateText(), QStringLiteral("Connect"));
        QCOMPARE(shown[1]->toolTip(), QStringLiteral("Click to connect"));

        // Set before the click, so the connection attempt stays unfinished and the busy state can
        // be examined without racing against the backend.
        fixture.bluetoothBackend.hold = true;
        QTest::mouseClick(shown[1], Qt::LeftButton);
        // The manager is busy as soon as the click returns, before any event is processed. That
        // leaves no gap in which another row could start a second action.
        QCOMPARE(fixture.devices().busyDevice(), std::optional<QString>(QStringLiteral("AA:02")));
        QCoreApplication::processEvents();
        // Read anew, as the list may have been rebuilt for the busy state. Only the pressed row
        // says it is working, and its tooltip stays as it was, but both rows are disabled.
        shown = rows(*view);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[1]->stateText(), QStringLiteral("Working..."));
        QCOMPARE(shown[0]->stateText(), QStringLiteral("Connected"));
        QCOMPARE(shown[1]->toolTip(), QStringLiteral("Click to connect"));
        for (PanelRow *row : shown)
            QVERIFY(!row->isEnabled());

        fixture.bluetoothBackend.release();
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.devices().busyDevice(), calmport::test::eventBoundMs);
        // The device being free does not yet mean the rows are redrawn, so the rows are polled
        // separately, and fetched again on each poll.
        QTRY_VERIFY_WITH_TIMEOUT(rows(*view).size() == 2 && rows(*view)[0]->isEnabled() && rows(*view)[1]->isEnabled(), calmport::test::eventBoundMs);
        // The dots show the state again, not the faded colour of the busy moment.
        for (PanelRow *row : rows(*view))
            QCOMPARE(row->findChild<StatusDot *>()->color(), StatusDot::forDevice(row->device().connected, view->palette()));
        // Speaker has joined Headphones, so both are connected. Asking for both at once leaves
        // their order in the list out of it.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.devices().devices().at(0).connected && fixture.devices().devices().at(1).connected, true, calmport::test::eventBoundMs);
    }

    // A double click on a connected device's row disconnects it once; the second press never
    // lands on the device the list would have moved under the pointer.
    void doublePressOnARowActsOnce()
    {
        UiFixture fixture;
        fixture.start();
        QVERIFY(fixture.loadDevices({UiFixture::device(zed, QStringLiteral("Zed Headphones"), true), UiFixture::device(alpha, QStringLiteral("Alpha Speaker"), false)}));
        auto panel = open(fixture);
        settle();
        QWindow *window = panel->windowHandle();
        // Row 0 is Zed, the connected device. Once it is disconnected Alpha sorts first, so
        // without the hold the second press of the double click could land on Alpha and connect
        // it.
        const QPoint at = centreOf(*rows(*panel->view()).value(0));
        QTest::mouseMove(window, at);
        QTest::mouseDClick(window, Qt::LeftButton, {}, at);
        // Waits for both: the stack has dropped the device and the manager is free again, so a
        // second action started by the double click would have had its chance to show up below.
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.stack.isConnected(zed) && !fixture.devices().busyDevice(), 30000);
        QTest::mouseClick(window, Qt::LeftButton, {}, panel->mapFromGlobal(QPoint(-50, -50))); // elsewhere: no row
        // One log line means one action. The zero open calls for Alpha then show that the other
        // device was not even tried.
        QCOMPARE(fixture.history().log().size(), 1);
        QCOMPARE(fixture.history().log().value(0).text, QStringLiteral("OK - Zed Headphones disconnected"));
        QCOMPARE(fixture.stack.openCalls(alpha), 0);
    }

    // The rows stay where they are while the pointer is over the panel and for a second after
    // a press; they take their new order once it has left. New problems wait the same way.
    void rowsHoldStillUnderThePointer()
    {
        UiFixture fixture;
        fixture.start();
        QVERIFY(fixture.loadDevices({UiFixture::device(zed, QStringLiteral("Zed Headphones"), true), UiFixture::device(alpha, QStringLiteral("Alpha Speaker"), false)}));
        auto panel = open(fixture);
        MenuView *view = panel->view();
        settle();
        QWindow *window = panel->windowHandle();
        // The row object is kept, not just its position, so the checks below can tell whether the
        // same widget is still in the same place after the device's state has changed.
        PanelRow *pressed = rows(*view).value(0);
        const QPoint at = centreOf(*pressed);
        const QRect before = pressed->geometry();
        QTest::mouseMove(window, at);
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.stack.isConnected(zed) && !fixture.devices().busyDevice(), 30000);
        // A problem comes while the pointer is still there.
        fixture.base.mic->state().detected = true;
        fixture.engine().refresh();
        QCoreApplication::processEvents();
        // The row's content is updated while its place is held: it still stands for Zed, at the
        // same geometry, but now offers to connect.
        QCOMPARE(rows(*view).value(0), pressed);
        QCOMPARE(pressed->device().address, zed);
        QCOMPARE(pressed->stateText(), QStringLiteral("Connect"));
        QCOMPARE(pressed->geometry(), before);
        // The problem is known to the engine by now, but showing its block above the rows would
        // push them down under the pointer.
        QVERIFY(!view->findChild<QWidget *>(QStringLiteral("problems"))->isVisibleTo(view));

        QEvent leave(QEvent::Leave);
        // The leave event is sent straight to the view, as that is where the pointer is tracked;
        // sendEvent delivers it before it returns.
        QCoreApplication::sendEvent(view, &leave);
        // The new order may come only after the hold that follows a press has run out, so this
        // polls instead of checking at once. Both devices are disconnected now, which puts Alpha
        // on top.
        QTRY_VERIFY_WITH_TIMEOUT(rows(*view).size() == 2 && rows(*view).value(0)->device().address == alpha, 30000);
        QVERIFY(view->findChild<QWidget *>(QStringLiteral("problems"))->isVisibleTo(view));
    }

    // What a screen reader gets through Qt's accessibility interface: every control names the
    // device it acts on, and every shown text is there, the hand-drawn labels' too.
    void screenReadersHearEachDevice()
    {
        UiFixture fixture;
        fixture.seedLog({{QDateTime::currentDateTime(), QStringLiteral("Failed - could not connect Speaker (switched off or out of range)")}});
        fixture.start();
        // One connected and one disconnected device, so both wordings, Disconnect and Connect, are
        // checked with a device name in them.
        QVERIFY(fixture.loadDevices({UiFixture::device(QStringLiteral("AA:01"), QStringLiteral("Headphones"), true),
                                     UiFixture::device(QStringLiteral("AA:02"), QStringLiteral("Speaker"), false)}));
        DevicesTab tab(fixture.devices());
        tab.show();
        auto panel = open(fixture);
        settle();

        const QStringList inTab = accessibleTree(tab);
        for (const QString &expected : {QStringLiteral("button Disconnect Headphones"), QStringLiteral("button Connect Speaker"),
                                        QStringLiteral("checkbox Auto-connect Headphones"), QStringLiteral("checkbox Auto-connect Speaker"),
                                        QStringLiteral("text Headphones"), QStringLiteral("text Speaker")})
            QVERIFY2(inTab.contains(expected), qPrintable(expected + QStringLiteral(" not in: ") + inTab.join(u'|')));
        // No control may be called just "Connect" or "Auto-connect". The pattern is anchored at
        // both ends, so "button Connect Speaker" does not match, but a button without its device
        // name would.
        QCOMPARE(inTab.filter(QRegularExpression(QStringLiteral("^(button|checkbox) (Connect|Auto-connect)$"))), QStringList());

        const QStringList inPanel = accessibleTree(*panel);
        for (const QString &expected : {QStringLiteral("button Disconnect Headphones"), QStringLiteral("button Connect Speaker"),
                                        QStringLiteral("text Headphones")})
            QVERIFY2(inPanel.contains(expected), qPrintable(expected + QStringLiteral(" not in: ") + inPanel.join(u'|')));
        // The last result, after its time.
        const QStringList lastResult = inPanel.filter(QRegularExpression(QStringLiteral("^text \\S+ +Failed - could not connect Speaker \\(switched off or out of range\\)$")));
        // Exactly one match: the hand-drawn label must be there, and its text must not be read out
        // twice.
        QVERIFY2(lastResult.size() == 1, qPrintable(inPanel.join(u'|')));
    }

    // The menu of a connected device, from the keyboard alone: Tab from the row reaches its
    // button, Enter or Space opens it; screen readers hear what it is for.
    void deviceMenuFromTheKeyboard_data()
    {
        // The key travels as an int, and QFETCH must name the same type as its column; it is
        // turned back into a Qt::Key where it is pressed.
        QTest::addColumn<bool>("inTheTab");
        QTest::addColumn<int>("key");
        QTest::newRow("panel, Enter") << false << int(Qt::Key_Return);
        QTest::newRow("panel, Space") << false << int(Qt::Key_Space);
        QTest::newRow("Devices tab, Enter") << true << int(Qt::Key_Return);
        QTest::newRow("Devices tab, Space") << true << int(Qt::Key_Space);
    }

    void deviceMenuFromTheKeyboard()
    {
        QFETCH(bool, inTheTab);
        QFETCH(int, key);
        UiFixture fixture;
        fixture.start();
        QVERIFY(fixture.loadDevices({UiFixture::device(QStringLiteral("AA:01"), QStringLiteral("Headphones"), true),
                                     UiFixture::device(QStringLiteral("AA:02"), QStringLiteral("Speaker"), false)}));
        // Only one of the two is created per row. Both are owned out here so that the window
        // outlives the branch that makes it; window and before just point into it.
        std::unique_ptr<MenuPanel> panel;
        std::unique_ptr<DevicesTab> tab;
        QWidget *window = nullptr;
        QWidget *before = nullptr; // the control a Tab press leaves for the menu's button
        if (inTheTab) {
            tab = std::make_unique<DevicesTab>(fixture.devices());
            tab->show();
            settle();
            window = tab.get();
            // The tab names each device's widget after its address, so this finds the auto-connect
            // box of the connected device, the stop before the menu button in the tab order.
            before = tab->findChild<QWidget *>(QStringLiteral("AA:01"))->findChild<QCheckBox *>();
        } else {
            panel = open(fixture);
            window = panel.get();
            before = rows(*panel->view()).value(0);
        }
        QList<DeviceMenuButton *> buttons;
        for (DeviceMenuButton *button : window->findChildren<DeviceMenuButton *>()) {
            if (button->isVisibleTo(window))
                buttons.append(button);
        }
        // Counts visible buttons only, since a button may exist for a disconnected device and be
        // hidden. The single one left has to belong to Headphones.
        QCOMPARE(buttons.size(), 1); // the connected device only
        DeviceMenuButton *button = buttons.first();
        QCOMPARE(button->accessibleName(), QStringLiteral("Options for Headphones"));
        QVERIFY(before);
        before->setFocus(Qt::TabFocusReason);
        // The key goes to whatever holds the focus rather than to a fixed widget, so this tests
        // the real tab order.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), button);

        QStringList shown;
        // Queued before the key press, because the press may not return until the menu is closed.
        // The timer then fires while the menu is open, notes its entries and closes it, so the
        // test cannot get stuck there.
        QTimer::singleShot(0, button, [&] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget()); menu) {
                for (QAction *action : menu->actions())
                    shown.append(action->text());
                menu->close();
            }
        });
        QTest::keyClick(button, Qt::Key(key));
        // A device without a sound device on this server: nothing to play on or switch.
        QTRY_COMPARE_WITH_TIMEOUT(shown, QStringList{QStringLiteral("Reconnect")}, calmport::test::eventBoundMs);
    }

    void rereadOfTheSameListKeepsTheRows()
    {
        UiFixture fixture;
        fixture.start();
        QVERIFY(fixture.loadDevices({UiFixture::device(QStringLiteral("AA:01"), QStringLiteral("Headphones"), true),
                                     UiFixture::device(QStringLiteral("AA:02"), QStringLiteral("Speaker"), false)}));
        auto panel = open(fixture);
        const QList<PanelRow *> before = rows(*panel->view());
        QCOMPARE(before.size(), 2);
        // QPointer turns null when its widget is deleted, so a rebuild that replaced the rows is
        // noticed below instead of leading to a dangling pointer.
        const QPointer<PanelRow> pressed = before[0], focused = before[1];
        focused->setFocus();
        // A press without a release: the row stays down over the re-read, which is the state a
        // rebuild would lose.
        QTest::mousePress(pressed, Qt::LeftButton);
        QVERIFY(pressed->isDown());

        // A re-read that publishes the same list again.
        QSignalSpy published(&fixture.devices(), &DeviceManager::devicesChanged);
        fixture.devices().refreshDevices();
        // Wait for the list to be published before looking at the rows; otherwise they would pass
        // simply because nothing had happened yet.
        QTRY_VERIFY_WITH_TIMEOUT(published.count() >= 1, calmport::test::eventBoundMs);
        settle();
        // Checked first, as the lines after it use both pointers. Then the same row objects, in
        // the same order, must still hold the focus and the press.
        QVERIFY(pressed && focused);
        QVERIFY(rows(*panel->view()) == before);
        QVERIFY(panel->focusWidget() == focused);
        QVERIFY(pressed->isDown());
        // The press that began before the re-read still ends in a click.
        fixture.bluetoothBackend.hold = true;
        // The backend is held before this release, so the disconnect it starts stays busy long
        // enough to see the row change its text without being replaced.
        QTest::mouseRelease(pressed, Qt::LeftButton);
        QCOMPARE(fixture.devices().busyDevice(), std::optional<QString>(QStringLiteral("AA:01")));
        QCoreApplication::processEvents();
        QVERIFY(rows(*panel->view()) == before);
        QCOMPARE(pressed->stateText(), QStringLiteral("Working..."));
        fixture.bluetoothBackend.release();
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.devices().busyDevice(), calmport::test::eventBoundMs);
        settle();
        QVERIFY(pressed);
        // After the disconnect the same row object has gone from "Working..." to the offer to
        // connect, and its tooltip has changed with it.
        QCOMPARE(pressed->stateText(), QStringLiteral("Connect"));
        QCOMPARE(pressed->toolTip(), QStringLiteral("Click to connect"));
    }

    // All but the footer: the window and Quit stay within reach while a fix runs.
    void runningFixDisablesThePanel()
    {
        UiFixture fixture;
        fixture.start();
        bool opened = false;
        auto panel = open(fixture, [&] { opened = true; });
        MenuView *view = panel->view();
        // Holds the fix open before the button is pressed, so the engine is still fixing while
        // every control is checked.
        fixture.base.reselect->state().hold = true;
        auto *button = view->findChild<RowButton *>(QStringLiteral("reselect-output"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("Fix crackling or missing sound"));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(fixture.engine().isFixing());
        const QWidget *footer = view->findChild<QWidget *>(QStringLiteral("footer"));
        QStringList enabled;
        for (QAbstractButton *control : view->findChildren<QAbstractButton *>()) {
            // One comparison covers both directions: a button in the footer must be enabled, and
            // one outside it must be disabled.
            QVERIFY2(control->isEnabled() == footer->isAncestorOf(control), qPrintable(control->text()));
            if (control->isEnabled())
                enabled.append(control->text());
        }
        QCOMPARE(enabled, (QStringList{QStringLiteral("Open Calmport\u2026"), QStringLiteral("Quit")}));
        auto *openButton = view->findChild<PlainButton *>();
        // Clicked while the fix is still held, to prove that opening the window really works then
        // and that the button does not merely look enabled.
        QTest::mouseClick(openButton, Qt::LeftButton);
        QVERIFY(opened);

        fixture.base.reselect->state().release();
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.engine().isFixing(), calmport::test::eventBoundMs);
        // The button comes back by itself once the fix is over, and the fix has run exactly once.
        QVERIFY(button->isEnabled());
        QCOMPARE(fixture.base.reselect->state().fixCalls, 1);
    }

    // With nothing detected the panel offers these two fixes, in this order. A change to which
    // fixes may be run by hand, or to their order, shows up here.
    void fixButtonsFollowTheManualRules()
    {
        UiFixture fixture;
        fixture.start();
        auto panel = open(fixture);
        MenuView *view = panel->view();
        QStringList titles;
        for (RowButton *button : view->findChildren<RowButton *>())
            titles.append(button->text());
        QCOMPARE(titles, (QStringList{QStringLiteral("Fix crackling or missing sound"), QStringLiteral("Restart Bluetooth")}));
    }

    void lastResultShowsTheNewestLineInThreeLinesAtMost()
    {
        UiFixture fixture;
        // The seconds are there to be dropped: the panel shows the time in the locale's short
        // format, which leaves them out.
        const QDateTime when(QDate(2025, 3, 4), QTime(14, 5, 59));
        // 28 characters plus 8 times 30 make 268, far more than three lines of the panel can hold,
        // so the text has to be cut.
        const QString longText = QStringLiteral("Restart Bluetooth: Failed - ") + QStringLiteral("Headphones did not come back. ").repeated(8);
        // The newest entry comes first. The one a minute older must not be the one shown.
        fixture.seedLog({{when, longText}, {when.addSecs(-60), QStringLiteral("older")}});
        fixture.start();
        auto panel = open(fixture);
        MenuView *view = panel->view();
        auto *last = view->findChild<ClampedLabel *>(QStringLiteral("lastResult"));
        QVERIFY(last && last->isVisibleTo(view));
        // text() keeps the whole line, and only the drawn lines are shortened. This is what lets
        // other readers of the label get the full result.
        QCOMPARE(last->text(), QLocale().toString(when.time(), QLocale::ShortFormat) + QStringLiteral("  ") + longText);
        const QStringList lines = last->lines(last->width());
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.last().endsWith(QStringLiteral("…")));
        // The label takes the height of its three lines exactly, with no room kept for the part
        // that was cut.
        QCOMPARE(last->height(), last->heightForWidth(last->width()));
    }

    // The setting stays at its default, which the test above shows to be on, so only the empty log
    // can be what hides the block.
    void emptyHistoryTakesNoRoom()
    {
        UiFixture fixture;
        fixture.start();
        auto panel = open(fixture);
        MenuView *view = panel->view();
        QVERIFY(!shownSections(*view).contains(QStringLiteral("lastResult")));
    }

    // Expected rectangles for a panel of 300 by 400 on a screen of 1280 by 800, with a gap of 4 to
    // the icon and to the screen's edges.
    void placement_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QRect>("expected");
        const QRect screen(0, 0, 1280, 800);
        // The icon's centre is x = 611, as QRect rounds (600 + 623) / 2 down, and 611 - 150 = 461.
        // The top is 24 + 4 = 28.
        QTest::newRow("icon at the top: below it") << QRect(600, 0, 24, 24) << QRect(461, 28, 300, 400);
        // There is no room below, so the panel goes above: 776 - 4 - 400 = 372.
        QTest::newRow("icon at the bottom: above it") << QRect(600, 776, 24, 24) << QRect(461, 372, 300, 400);
        // Centred, it would run off the right side, so it is moved to 1280 - 300 - 4 = 976.
        QTest::newRow("icon at the right edge: kept on screen") << QRect(1270, 0, 10, 24) << QRect(976, 28, 300, 400);
        // A single point stands in for an icon. Centred, the panel would start at 2 - 150 = -148,
        // so it is held at 4; its top is 300 + 1 + 4 = 305.
        QTest::newRow("activation point at the left edge") << QRect(2, 300, 1, 1) << QRect(4, 305, 300, 400);
    }

    void placement()
    {
        QFETCH(QRect, anchor);
        QFETCH(QRect, expected);
        // placement is a static function of the anchor, the size and the screen area, so it can be
        // tested without a window or a fixture.
        QCOMPARE(MenuPanel::placement(anchor, QSize(300, 400), QRect(0, 0, 1280, 800)), expected);
    }

    void panelFollowsItsContentAndClosesOnEscape()
    {
        UiFixture fixture;
        fixture.start();
        auto panel = open(fixture);
        QVERIFY(panel->isVisible());
        // Taken while the panel still shows the hint for no devices; three rows must make it
        // taller than that.
        const int before = panel->height();
        // The window is 2 pixels wider than the view inside it.
        QCOMPARE(panel->width(), MenuView::panelWidth + 2);
        QVERIFY(fixture.loadDevices({UiFixture::device(QStringLiteral("AA:01"), QStringLiteral("One"), true),
                                     UiFixture::device(QStringLiteral("AA:02"), QStringLiteral("Two"), false),
                                     UiFixture::device(QStringLiteral("AA:03"), QStringLiteral("Three"), false)}));
        settle();
        QVERIFY(panel->height() > before);
        // Every row gets its full height and the footer ends at the bottom margin.
        const QList<PanelRow *> shown = rows(*panel->view());
        QCOMPARE(shown.size(), 3);
        for (PanelRow *row : shown)
            QCOMPARE(row->height(), row->sizeHint().height());
        // QRect::bottom() is the last row of pixels, one less than top plus height, hence the + 1;
        // the 12 is the margin below the footer. In a view 300 high, bottom() would be 287.
        QCOMPARE(panel->view()->findChild<QWidget *>(QStringLiteral("footer"))->geometry().bottom() + 1 + 12, panel->view()->height());
        // Growing must not move the panel: it still sits 4 below the 24 high icon it was opened
        // from.
        QCOMPARE(panel->y(), 24 + 4);
        QTest::keyClick(panel.get(), Qt::Key_Escape);
        QVERIFY(!panel->isVisible());
    }

    void menuFormCarriesTheSameSections()
    {
        UiFixture fixture;
        fixture.seedLog({{QDateTime(QDate(2025, 3, 4), QTime(9, 41, 7)), QStringLiteral("Restart Bluetooth: OK - restarted")}});
        // A stored count of 3 gives the "3 fixed" entry. It has to be set before start.
        fixture.settings().setInteger(SettingsKeys::fixCount, 3);
        Engine &engine = fixture.start();
        QVERIFY(fixture.loadDevices({UiFixture::device(QStringLiteral("AA:01"), QStringLiteral("Headphones"), true)}));
        TrayMenu menu(fixture.context(), {});
        // Settles before it reads, as the menu is rebuilt some time after a change and not within
        // it. Separators are written as "-", so the grouping is compared too.
        const auto texts = [&] {
            settle();
            QStringList shown;
            for (QAction *action : menu.actions())
                shown.append(action->isSeparator() ? QStringLiteral("-") : action->text());
            return shown;
        };
        const QString last = QLocale().toString(QTime(9, 41, 7), QLocale::ShortFormat) + QStringLiteral("  Restart Bluetooth: OK - restarted");
        QCOMPARE(texts(), (QStringList{QStringLiteral("No problems detected"), QStringLiteral("3 fixed"), QStringLiteral("-"),
                                       QStringLiteral("Headphones - Connected"), QStringLiteral("-"), QStringLiteral("Fix crackling or missing sound"),
                                       QStringLiteral("Restart Bluetooth"), QStringLiteral("-"), last, QStringLiteral("-"),
                                       QStringLiteral("Open Calmport\u2026"), QStringLiteral("Quit")}));
        // With all four off, their entries go and so do the separators around them: one "-" is
        // left between the status and the footer, not a run of them.
        for (const QString &key : {MenuPrefs::devices, MenuPrefs::actions, MenuPrefs::lastResult, MenuPrefs::counter})
            fixture.prefs->setFlag(key, false);
        QCOMPARE(texts(), (QStringList{QStringLiteral("No problems detected"), QStringLiteral("-"), QStringLiteral("Open Calmport\u2026"), QStringLiteral("Quit")}));

        fixture.base.stuck->state().detected = true;
        engine.refresh();
        // A detected problem takes the place of the status line, and its Fix follows at index 1.
        // The sections that are turned off stay away.
        QCOMPARE(texts(), (QStringList{QStringLiteral("Headphones stuck in low quality"), QStringLiteral("Fix"), QStringLiteral("-"),
                                       QStringLiteral("Open Calmport\u2026"), QStringLiteral("Quit")}));
        // What the user chose is said under the problem; its Fix stays.
        fixture.base.stuck->state().choice = QStringLiteral("Call mode chosen");
        engine.refresh();
        QCOMPARE(texts(), (QStringList{QStringLiteral("Headphones stuck in low quality"), QStringLiteral("Call mode chosen"), QStringLiteral("Fix"),
                                       QStringLiteral("-"), QStringLiteral("Open Calmport\u2026"), QStringLiteral("Quit")}));
        // With the choice gone its line goes too, so Fix moves from index 2 back to index 1, where
        // it is triggered below.
        fixture.base.stuck->state().choice.clear();
        engine.refresh();
        // The hold has to be in place before the trigger, so that the menu can be read while the
        // fix is running.
        fixture.base.stuck->state().hold = true;
        // Called only to let the rebuild happen; the returned list is not needed.
        texts();
        menu.actions().at(1)->trigger();
        QVERIFY(engine.isFixing());
        texts();
        const QList<QAction *> entries = menu.actions();
        // All but the last two entries, which open the window and quit, must be disabled during
        // the fix. Separators are exempt, since they cannot be chosen anyway.
        for (QAction *action : entries.first(entries.size() - 2))
            QVERIFY2(!action->isEnabled() || action->isSeparator(), qPrintable(action->text()));
        QVERIFY(entries.at(entries.size() - 2)->isEnabled() && entries.last()->isEnabled());
        fixture.base.stuck->state().release();
        QTRY_VERIFY_WITH_TIMEOUT(!engine.isFixing(), calmport::test::eventBoundMs);
        QCOMPARE(fixture.base.stuck->state().fixCalls, 1);
    }

    // A rebuild that changes nothing touches no action, so a host is told of nothing.
    void sameMenuAgainChangesNoEntry()
    {
        UiFixture fixture;
        fixture.start();
        QVERIFY(fixture.loadDevices({UiFixture::device(QStringLiteral("AA:01"), QStringLiteral("Headphones"), true)}));
        TrayMenu menu(fixture.context(), {});
        DBusMenu exported(&menu);
        // The first build of the menu must be done before the spies are attached, or its changes
        // would be counted as well.
        settle();
        QSignalSpy updated(&exported, &DBusMenu::propertiesUpdated);
        QSignalSpy layouts(&exported, &DBusMenu::layoutUpdated);
        // QSignalSpy is a QObject and can be neither copied nor moved, so the vector holds
        // pointers to the spies.
        std::vector<std::unique_ptr<QSignalSpy>> changed;
        int dotted = 0;
        for (QAction *action : menu.actions()) {
            changed.push_back(std::make_unique<QSignalSpy>(action, &QAction::changed));
            dotted += action->icon().isNull() ? 0 : 1;
        }
        // Makes sure that entries with icons are among those watched. QIcon has no equality
        // operator, so an icon is the easiest thing to set again without need, and that would
        // count as a change.
        QVERIFY(dotted >= 2);
        // Both signals are sent by hand with the data left as it was, which sets off a rebuild
        // that has nothing new to show.
        Q_EMIT fixture.context().devices.devicesChanged();
        Q_EMIT fixture.context().engine.issuesChanged();
        settle();
        // Spies and entries are paired by index, in the order in which the spies were made.
        for (qsizetype i = 0; i < menu.actions().size(); ++i)
            QVERIFY2(changed[std::size_t(i)]->isEmpty(), qPrintable(menu.actions().at(i)->text()));
        QCOMPARE(updated.count(), 0);
        QCOMPARE(layouts.count(), 0);
        // A real change is still told, for that entry alone.
        fixture.stack.setConnected(QStringLiteral("AA:01"), false);
        fixture.devices().refreshDevices();
        QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, eventBoundMs);
        // The signal's first argument lists the changed entries. One signal holding one entry
        // means that the device's line alone was sent again.
        QCOMPARE(qvariant_cast<MenuItemPropertiesList>(updated.at(0).at(0)).size(), 1);
    }

    void outsideTextsShowAsWritten()
    {
        // History line, version and device name all come from outside the program and are put in
        // before anything is shown, so each one passes through both the panel and the menu.
        UiFixture fixture;
        fixture.seedLog({{QDateTime(QDate(2025, 3, 4), QTime(9, 41, 7)), OutsideText::historyLine}});
        fixture.updater.setRelease(Release{OutsideText::version, QUrl(QStringLiteral("https://calmport.app/c.tar.gz")), QStringLiteral("00")});
        fixture.start();
        QTRY_VERIFY_WITH_TIMEOUT(fixture.updates().availableUpdate().has_value(), calmport::test::eventBoundMs);
        QVERIFY(fixture.loadDevices({UiFixture::device(QStringLiteral("AA:01"), OutsideText::deviceName, true)}));

        auto panel = open(fixture);
        // The helper collects the labels that would read the part as markup. An empty list means
        // that the tags appear as plain characters.
        for (const QString &part : {QStringLiteral("<b>"), QStringLiteral("<i>")})
            QCOMPARE(labelsReadingMarkup(panel.get(), part), QStringList());

        // A menu takes '&' for a mnemonic mark; what it shows is the text as written.
        const auto shownInMenu = [](const QString &text) {
            // Undoes the menu's marking: an '&' is dropped and the character after it is kept, so
            // "R&&B" reads "R&B" and "&Quit" reads "Quit". An '&' at the very end has nothing to
            // mark and stays.
            QString shown;
            for (qsizetype i = 0; i < text.size(); ++i)
                shown += text[i] == u'&' && i + 1 < text.size() ? text[++i] : text[i];
            return shown;
        };
        TrayMenu menu(fixture.context(), {});
        settle();
        QStringList shown;
        for (QAction *action : menu.actions())
            shown.append(shownInMenu(action->text()));
        const QString time = QLocale().toString(QTime(9, 41, 7), QLocale::ShortFormat);
        for (const QString &expected : {OutsideText::deviceName + QStringLiteral(" - Connected"), QStringLiteral("Version %1 is available").arg(OutsideText::version),
                                        time + QStringLiteral("  ") + OutsideText::historyLine})
            QVERIFY2(shown.contains(expected), qPrintable(shown.join(u'|')));
    }

    void screenshotInADarkTheme()
    {
        // The palette belongs to the whole application, so it is saved here and put back below;
        // otherwise later tests in this program would run dark.
        const QPalette saved = QApplication::palette();
        QPalette dark(QColor(0x2b, 0x2b, 0x2b));
        dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
        dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
        dark.setColor(QPalette::PlaceholderText, QColor(0xee, 0xee, 0xee, 128));
        // Set before the panel is made, so its widgets take the dark colours from the start.
        QApplication::setPalette(dark);
        UiFixture fixture;
        fixture.seedLog({{QDateTime(QDate(2025, 3, 4), QTime(9, 41, 7)), QStringLiteral("Restart Bluetooth: OK - restarted")}});
        fixture.settings().setInteger(SettingsKeys::fixCount, 3);
        fixture.updater.setRelease(Release{QStringLiteral("1.5.0"), QUrl(QStringLiteral("https://calmport.app/c.tar.gz")), QStringLiteral("00")});
        fixture.start();
        QVERIFY(fixture.loadDevices({UiFixture::device(QStringLiteral("AA:01"), QStringLiteral("WH-1000XM4"), true),
                                     UiFixture::device(QStringLiteral("AA:02"), QStringLiteral("Car Kit"), false)}));
        QTRY_VERIFY_WITH_TIMEOUT(fixture.updates().availableUpdate(), calmport::test::eventBoundMs);
        auto panel = open(fixture);
        // The result is kept and only checked at the end. A failing QVERIFY returns at once, and
        // here that would skip putting the palette back.
        const bool saved_ = saveScreenshot(panel.get(), QStringLiteral("panel-dark"));
        panel.reset();
        QApplication::setPalette(saved);
        QVERIFY(saved_);
    }

    // Covers the full panel in one picture: an update, a problem, a last result, and three
    // devices, one with a name too long for its row to be shown comfortably.
    void screenshot()
    {
        UiFixture fixture;
        fixture.updater.setRelease(Release{QStringLiteral("1.5.0"), QUrl(QStringLiteral("https://calmport.app/c.tar.gz")), QStringLiteral("00")});
        fixture.seedLog({{QDateTime(QDate(2025, 3, 4), QTime(9, 41, 7)), QStringLiteral("Fix crackling or missing sound: OK - output re-selected")}});
        // Set before start, so the problem is already there when the engine first looks.
        fixture.base.mic->state().detected = true;
        fixture.start();
        QVERIFY(fixture.loadDevices({UiFixture::device(QStringLiteral("AA:01"), QStringLiteral("WH-1000XM4"), true),
                                     UiFixture::device(QStringLiteral("AA:02"), QStringLiteral("Living Room Speaker with a Rather Long Name"), false),
                                     UiFixture::device(QStringLiteral("AA:03"), QStringLiteral("Car Kit"), false)}));
        QTRY_VERIFY_WITH_TIMEOUT(fixture.updates().availableUpdate(), calmport::test::eventBoundMs);
        auto panel = open(fixture);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.devices().devices().size(), 3, calmport::test::eventBoundMs);
        QVERIFY(saveScreenshot(panel.get(), QStringLiteral("panel")));
    }
};

// Supplies main(), which creates the application and runs the slots. The moc output is included
// after it because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestMenuView)
#include "test_menu_view.moc"
