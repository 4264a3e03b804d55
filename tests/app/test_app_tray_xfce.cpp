#include "app_process.h"
#include "x11_tray.h"

#include "core/settings.h"
#include "core/settings_keys.h"
#include "ui/ui_fixture.h"

#include <QTest>

using namespace calmport;
using namespace calmport::test;

namespace {

// The right end of XFCE's 30 pixel bar, where its tray shows the icons.
const QRect trayArea(1280 - 120, 0, 120, 30);
// Below the bar, where a menu or the panel opens from the icon.
const QRect belowTheBar(1280 - 420, 30, 420, 420);

} // namespace

// The real program on XFCE 4.18's panel: with its StatusNotifierWatcher the tray shows a D-Bus
// item, without one (--xfce-xembed) an XEmbed icon.
class TestAppTrayXfce : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void iconPanelAndAMenuThatStaysOpen()
    {
        const bool xembed = qEnvironmentVariableIntValue("CALMPORT_XFCE_XEMBED") == 1;
        const QString kind = xembed ? QStringLiteral("xfce-xembed") : QStringLiteral("xfce-sni");
        Settings settings(Settings::defaultPath());
        settings.setBool(SettingsKeys::didShowMainWindowOnce, true);
        settings.setBool(SettingsKeys::didFinishWelcome, true);
        const QImage bare = x11Screen();
        QVERIFY(markOn(bare, trayArea).isEmpty());

        Instance instance;
        QTRY_VERIFY_WITH_TIMEOUT(instance.logged(xembed ? QStringLiteral("tray icon: made as an XEmbed icon, in the XEmbed tray of window 0x")
                                                        : QStringLiteral("tray icon: made as a StatusNotifierItem")),
                                 30000);
        // The mark shows on the bar.
        QTRY_VERIFY_WITH_TIMEOUT(markOn(x11Screen(), trayArea).width() >= 10, 30000);
        const QImage shown = x11Screen();
        const QRect mark = markOn(shown, trayArea);
        qInfo("%s: the mark at %d,%d %dx%d", qPrintable(kind), mark.x(), mark.y(), mark.width(), mark.height());
        QVERIFY(mark.height() >= 8);
        QVERIFY(saveScreenshot(shown.copy(QRect(1280 - 400, 0, 400, 30)), kind + QStringLiteral("-icon")));

        // A click opens the panel; Escape closes it.
        QVERIFY(click(mark.center(), 1));
        QTRY_VERIFY_WITH_TIMEOUT(panelShown(), 30000);
        QTest::qWait(500); // drawn
        QVERIFY(saveScreenshot(x11Screen().copy(belowTheBar.adjusted(0, -30, 0, 0)), kind + QStringLiteral("-panel")));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(!panelShown(), 30000);

        // A right click opens the menu, which is still there 2 s later: its entries change in
        // place as the refresh it started comes back.
        const QImage before = x11Screen().copy(belowTheBar);
        QVERIFY(click(mark.center(), 3));
        QTRY_VERIFY_WITH_TIMEOUT(x11Screen().copy(belowTheBar) != before, 30000);
        QTest::qWait(2000);
        const QImage open = x11Screen();
        QVERIFY(saveScreenshot(open.copy(belowTheBar.adjusted(0, -30, 0, 0)), kind + QStringLiteral("-menu")));
        QVERIFY(open.copy(belowTheBar) != before);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(x11Screen().copy(belowTheBar) == before, 30000);
        QVERIFY(instance.running());
    }
};

QTEST_MAIN(TestAppTrayXfce)
#include "test_app_tray_xfce.moc"
