#include "app_process.h"

#include "core/settings.h"
#include "core/settings_keys.h"
#include "ui/ui_fixture.h"

#include <QTest>

#include <optional>

using namespace calmport;
using namespace calmport::test;

namespace {

// The right end of XFCE's 30 pixel bar, where its tray shows the icons.
const QRect trayArea(1280 - 120, 0, 120, 30);
// Below the bar, where a menu or the panel opens from the icon.
const QRect belowTheBar(1280 - 420, 30, 420, 420);

bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

QRgb commonest(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) & RGB_MASK];
    return std::max_element(counts.cbegin(), counts.cend()) .key();
}

// The pixels of the tray that stand out from the bar at 3:1 or more, on the whole screen.
QRect markOn(const QImage &screen)
{
    const QImage tray = screen.copy(trayArea);
    const QColor bar = QColor::fromRgb(commonest(tray));
    const auto luminance = [](const QColor &c) {
        const auto linear = [](qreal v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    QRect mark;
    for (int y = 0; y < tray.height(); ++y) {
        for (int x = 0; x < tray.width(); ++x) {
            const qreal a = luminance(tray.pixelColor(x, y)), b = luminance(bar);
            if ((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05) >= 3.0)
                mark |= QRect(trayArea.topLeft() + QPoint(x, y), QSize(1, 1));
        }
    }
    return mark;
}

bool click(const QPoint &at, int button)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"), QString::number(button)});
}

// The panel's window while it is mapped: 302 pixels wide.
bool panelShown()
{
    for (const QString &id : windows(QStringLiteral("Calmport"), QStringLiteral("302x\\d+"))) {
        if (run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}).contains(QStringLiteral("Map State: IsViewable")))
            return true;
    }
    return false;
}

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
        QVERIFY(markOn(bare).isEmpty());

        Instance instance;
        QTRY_VERIFY_WITH_TIMEOUT(instance.logged(xembed ? QStringLiteral("tray icon: made as an XEmbed icon, in the XEmbed tray of window 0x")
                                                        : QStringLiteral("tray icon: made as a StatusNotifierItem")),
                                 30000);
        // The mark shows on the bar.
        QTRY_VERIFY_WITH_TIMEOUT(markOn(x11Screen()).width() >= 10, 30000);
        const QImage shown = x11Screen();
        const QRect mark = markOn(shown);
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
