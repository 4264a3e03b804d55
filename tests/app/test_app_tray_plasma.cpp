#include "app_process.h"
#include "x11_tray.h"

#include "core/settings.h"
#include "core/settings_keys.h"
#include "ui/sway_desktop.h"
#include "ui/ui_fixture.h"

#include <QTest>

using namespace calmport;
using namespace calmport::test;

namespace {

// Plasma's stock panel is 44 pixels high along the bottom; its tray sits left of the clock.
const QRect trayArea(1280 - 480, 800 - 44, 480 - 130, 44);

} // namespace

// The real program on KDE Plasma 5.27's panel, on X11 under kwin.
class TestAppTrayPlasma : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void iconAndPanelByIt()
    {
        Settings settings(Settings::defaultPath());
        settings.setBool(SettingsKeys::didShowMainWindowOnce, true);
        settings.setBool(SettingsKeys::didFinishWelcome, true);
        const QImage bare = x11Screen();

        Instance instance;
        QTRY_VERIFY_WITH_TIMEOUT(instance.logged(QStringLiteral("tray icon: made as a StatusNotifierItem")), 30000);
        // The mark shows on the bar, standing out from it.
        QTRY_VERIFY_WITH_TIMEOUT(markOn(x11Screen(), trayArea, bare).width() >= 10, 30000);
        QTest::qWait(500); // the tray's other icons have moved aside
        const QImage shown = x11Screen();
        // The tray puts a new item first, left of its own icons, which may shift a pixel: the
        // mark is the square at the left of what changed.
        const QRect changed = markOn(shown, trayArea, bare);
        const QRect mark(changed.topLeft(), QSize(changed.height(), changed.height()));
        qInfo("plasma: the mark at %d,%d %dx%d", mark.x(), mark.y(), mark.width(), mark.height());
        QVERIFY(mark.height() >= 8);
        QVERIFY(saveScreenshot(shown.copy(QRect(1280 - 480, 800 - 44, 480, 44)), QStringLiteral("plasma-icon")));

        // A left click opens the panel right above the icon; Escape closes it.
        QVERIFY(click(mark.center(), 1));
        QTRY_VERIFY_WITH_TIMEOUT(panelShown(), 30000);
        const QRect panel = windowGeometry(shownPanel());
        qInfo("plasma: the panel at %d,%d %dx%d", panel.x(), panel.y(), panel.width(), panel.height());
        QVERIFY(panel.bottom() <= trayArea.top() && panel.bottom() >= trayArea.top() - 40);
        QVERIFY(panel.left() <= mark.right() + 40 && panel.right() >= mark.left() - 40);
        QTest::qWait(500); // drawn
        QVERIFY(saveScreenshot(x11Screen().copy(QRect(1280 - 480, 800 - 44 - panel.height() - 20, 480, panel.height() + 64)),
                               QStringLiteral("plasma-panel")));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(!panelShown(), 30000);

        // Opened again, a click on the desktop (another window) closes it.
        QVERIFY(click(mark.center(), 1));
        QTRY_VERIFY_WITH_TIMEOUT(panelShown(), 30000);
        QVERIFY(click(QPoint(200, 200), 1));
        QTRY_VERIFY_WITH_TIMEOUT(!panelShown(), 30000);

        // Activated from the keyboard, the host names the icon's place while the pointer is
        // elsewhere: the panel goes by the icon.
        const QString item = itemOf(instance.pid());
        QVERIFY(!item.isEmpty());
        const qsizetype slash = item.indexOf(u'/');
        QDBusMessage activate = QDBusMessage::createMethodCall(item.left(slash), item.mid(slash), QStringLiteral("org.kde.StatusNotifierItem"),
                                                               QStringLiteral("Activate"));
        activate << mark.center().x() << mark.center().y();
        QDBusConnection::sessionBus().asyncCall(activate);
        QTRY_VERIFY_WITH_TIMEOUT(panelShown(), 30000);
        const QRect byTheIcon = windowGeometry(shownPanel());
        qInfo("plasma: the panel activated at the icon's point, at %d,%d %dx%d", byTheIcon.x(), byTheIcon.y(), byTheIcon.width(), byTheIcon.height());
        QVERIFY(byTheIcon.bottom() <= trayArea.top() && byTheIcon.bottom() >= trayArea.top() - 40);
        QVERIFY(byTheIcon.left() <= mark.right() + 40 && byTheIcon.right() >= mark.left() - 40);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(!panelShown(), 30000);
        QVERIFY(instance.running());
    }
};

QTEST_MAIN(TestAppTrayPlasma)
#include "test_app_tray_plasma.moc"
