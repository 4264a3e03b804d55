#include "tray_screen.h"
#include "ui_fixture.h"

#include "ui/device_menu.h"
#include "ui/panel_row.h"
#include "ui/main_window.h"
#include "ui/menu_panel.h"
#include "ui/menu_view.h"
#include "support/event_bound.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

using namespace calmport;
using namespace calmport::test;

namespace {

// First match by exact text, or null, which the caller checks before using it.
QAbstractButton *button(QWidget *root, const QString &text)
{
    for (auto *candidate : root->findChildren<QAbstractButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

} // namespace

// Runs under Xvfb with a window manager.
class TestTrayOpenWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void openCalmportClosesThePanelAndTheWindowTakesTheFirstClick()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        UiFixture fixture;
        fixture.settings().setBool(SettingsKeys::didFinishWelcome, true);
        fixture.start();
        MainWindow window(fixture.context());
        // A window shown under an open popup competes with the popup's pointer grab.
        bool popupOpenWhenShown = true;
        MenuPanel panel(fixture.context(), [&] {
            popupOpenWhenShown = QApplication::activePopupWidget() != nullptr;
            window.show();
        });
        panel.popup(QRect(1200, 0, 24, 24));
        QVERIFY(QTest::qWaitForWindowExposed(&panel, calmport::test::eventBoundMs));
        settle();
        QAbstractButton *open = button(panel.view(), QStringLiteral("Open Calmport\u2026"));
        QVERIFY(open);
        QVERIFY(click(open->mapToGlobal(open->rect().center()), 1));

        QTRY_VERIFY_WITH_TIMEOUT(window.view() && window.view()->isVisible(), calmport::test::eventBoundMs);
        QTRY_VERIFY_WITH_TIMEOUT(!panel.isVisible(), calmport::test::eventBoundMs);
        QVERIFY(!popupOpenWhenShown);
        QVERIFY(QTest::qWaitForWindowExposed(window.view(), calmport::test::eventBoundMs));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == window.view(), calmport::test::eventBoundMs);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activePopupWidget(), nullptr, calmport::test::eventBoundMs);

        // The first click in the window does what it points at.
        QTabBar *tabs = window.view()->tabs()->tabBar();
        QCOMPARE(window.view()->tabs()->currentIndex(), 0);
        QVERIFY(click(tabs->mapToGlobal(tabs->tabRect(1).center()), 1));
        QTRY_COMPARE_WITH_TIMEOUT(window.view()->tabs()->currentIndex(), 1, calmport::test::eventBoundMs);
    }

    // A click on a connected device's "⋯" in the panel opens its menu over the panel, which
    // stays open under it and after it.
    void deviceMenuOverThePanel()
    {
        UiFixture fixture;
        fixture.start();
        QVERIFY(fixture.loadDevices({UiFixture::device(QStringLiteral("AA:01"), QStringLiteral("WH-1000XM4"), true)}));
        MenuPanel panel(fixture.context(), {});
        panel.popup(QRect(1200, 0, 24, 24));
        QVERIFY(QTest::qWaitForWindowExposed(&panel, calmport::test::eventBoundMs));
        settle();
        PanelRow *row = panel.view()->findChild<PanelRow *>();
        QVERIFY(row && row->menuButton() && row->menuButton()->isVisible());
        DeviceMenu *menu = row->menuButton()->deviceMenu();

        // The menu runs its own loop: look at the screen from there, then close it.
        QImage shown;
        bool panelStayed = false;
        const auto watch = whenShown(menu, [&] {
            shown = onScreen(panel.geometry().united(menu->geometry()));
            panelStayed = panel.isVisible();
            menu->close();
        });
        QVERIFY(click(row->menuButton()->mapToGlobal(row->menuButton()->rect().center()), 1));
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isNull(), calmport::test::eventBoundMs);
        QVERIFY(saveScreenshot(shown, QStringLiteral("tray-panel-x11-device-menu")));
        QVERIFY(panelStayed);
        QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), calmport::test::eventBoundMs);
        QTest::qWait(300);
        QVERIFY(panel.isVisible());
        // The click was the menu's, not the row's: nothing was disconnected.
        QVERIFY(!fixture.devices().busyDevice());
        QVERIFY(fixture.history().log().isEmpty());
        QVERIFY(fixture.devices().devices().value(0).connected);
        panel.close();
    }
};

QTEST_MAIN(TestTrayOpenWindow)
#include "test_tray_open_window.moc"
