#include "ui_fixture.h"

#include "ui/device_menu.h"
#include "ui/panel_row.h"
#include "ui/menu_panel.h"
#include "ui/main_window.h"
#include "ui/menu_view.h"
#include "ui/tray_item.h"

#include "core/settings_keys.h"

#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace calmport;
using namespace calmport::test;

namespace {

const QRgb otherColour = qRgb(0xff, 0x00, 0xff);

bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// The X server's picture, in which the compositor shows its output.
QImage screen()
{
    QProcess import;
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
    if (!import.waitForFinished(30000))
        return {};
    return QImage::fromData(import.readAllStandardOutput(), "PNG");
}

// A point well inside an area of `colour`.
std::optional<QPoint> inside(const QImage &image, QRgb colour)
{
    // The compositor's output may round the colour a little.
    const auto near = [](int a, int b) { return qAbs(a - b) <= 16; };
    const auto is = [&](int x, int y) {
        if (!image.valid(x, y))
            return false;
        const QRgb pixel = image.pixel(x, y);
        return near(qRed(pixel), qRed(colour)) && near(qGreen(pixel), qGreen(colour)) && near(qBlue(pixel), qBlue(colour));
    };
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            if (is(x, y) && is(x - 8, y - 8) && is(x + 8, y - 8) && is(x - 8, y + 8) && is(x + 8, y + 8))
                return QPoint(x, y);
        }
    }
    return std::nullopt;
}

// A picture in one colour for another program's window (weston-image) to show, in `dir`.
QString otherPicture(const QTemporaryDir &dir)
{
    QImage flat(400, 300, QImage::Format_RGB32);
    flat.fill(otherColour);
    const QString picture = dir.filePath(QStringLiteral("other.png"));
    return flat.save(picture) ? picture : QString();
}

} // namespace

// Runs in weston, whose seat gets xdotool's pointer and keys: the compositor places the panel
// and gives the focus to another program's window on a click there.
class TestTrayPanelWayland : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void panelClosesOnEscapeAndOnAClickElsewhere_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape") << true;
        QTest::newRow("click elsewhere") << false;
    }

    void panelClosesOnEscapeAndOnAClickElsewhere()
    {
        QFETCH(bool, escape);
        QVERIFY(QGuiApplication::platformName().startsWith(QLatin1String("wayland")));
        UiFixture fixture;
        fixture.start();
        // Another program's window, in a colour to find on screen.
        QTemporaryDir dir;
        const QString picture = otherPicture(dir);
        QVERIFY(!picture.isEmpty());
        QProcess other;
        other.start(QStringLiteral("weston-image"), {picture});
        QVERIFY(other.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(inside(screen(), otherColour), calmport::test::eventBoundMs);

        // As after a click on the tray item: no window of the program has had input.
        MenuPanel panel(fixture.context(), {});
        panel.popup(QRect(640, 0, 1, 1));
        QVERIFY(QTest::qWaitForWindowExposed(&panel, 20000));
        QTRY_VERIFY_WITH_TIMEOUT(panel.isActiveWindow(), calmport::test::eventBoundMs);
        QCOMPARE(panel.width(), panel.view()->width() + 2);
        if (escape) {
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        } else {
            const QImage shown = screen();
            QVERIFY(saveScreenshot(shown, QStringLiteral("tray-panel-wayland")));
            const auto target = inside(shown, otherColour);
            QVERIFY(target);
            // A loaded compositor may still be settling the other window: click again if the
            // first one changed nothing. Qt takes the focus change from the compositor with the
            // panel's next frame, which a covered panel may not draw by itself.
            bool closed = false;
            for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
                QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(target->x()), QString::number(target->y()),
                                 QStringLiteral("click"), QStringLiteral("1")}));
                closed = QTest::qWaitFor([&] { panel.update(); return !panel.isVisible(); }, 10000);
            }
            if (!closed)
                saveScreenshot(screen(), QStringLiteral("tray-panel-wayland-still-open"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!panel.isVisible(), calmport::test::eventBoundMs);
        other.terminate();
        other.waitForFinished(5000);
    }

    // Where no panel can sit by the icon (GNOME's Wayland session), a click on the icon brings
    // the main window up focused, also when it was open behind another window; Escape closes
    // it. Elsewhere the click opens the panel.
    void activationOnGnomeOpensTheMainWindow()
    {
        UiFixture fixture;
        fixture.settings().setBool(SettingsKeys::didFinishWelcome, true);
        fixture.start();
        MainWindow window(fixture.context());
        TrayItem tray([&window](const QString &) { window.show(); });
        tray.attach(fixture.context());
        const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
        qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
        QVERIFY(!TrayItem::panelCanSitByTheIcon());
        QTemporaryDir dir;
        const QString picture = otherPicture(dir);
        QVERIFY(!picture.isEmpty());
        QProcess other;
        for (int round = 0; round < 2; ++round) {
            // Another program's window in front, focused.
            other.start(QStringLiteral("weston-image"), {picture});
            QVERIFY(other.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(inside(screen(), otherColour), calmport::test::eventBoundMs);
            QTRY_VERIFY_WITH_TIMEOUT(!window.view() || !window.view()->isActiveWindow(), calmport::test::eventBoundMs);
            tray.activate(QPoint(640, 0));
            QVERIFY(!tray.panel());
            QVERIFY(window.view());
            QTRY_VERIFY_WITH_TIMEOUT(window.view()->isActiveWindow(), calmport::test::eventBoundMs);
            if (round == 0)
                QVERIFY(saveScreenshot(screen(), QStringLiteral("tray-activate-gnome-main-window")));
            other.terminate();
            other.waitForFinished(5000);
        }
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(!window.view()->isVisible(), calmport::test::eventBoundMs);

        qputenv("XDG_CURRENT_DESKTOP", "sway");
        QVERIFY(TrayItem::panelCanSitByTheIcon());
        tray.activate(QPoint(640, 0));
        QVERIFY(tray.panel() && tray.panel()->isVisible());
        tray.panel()->close();
        qputenv("XDG_CURRENT_DESKTOP", desktop);
    }

    // A device's menu opened from the keyboard in the panel shows over it; the panel stays
    // while the menu has the focus and after it closed.
    void deviceMenuOverThePanel()
    {
        UiFixture fixture;
        fixture.start();
        QVERIFY(fixture.loadDevices({UiFixture::device(QStringLiteral("AA:01"), QStringLiteral("WH-1000XM4"), true)}));
        MenuPanel panel(fixture.context(), {});
        panel.popup(QRect(640, 0, 1, 1));
        QVERIFY(QTest::qWaitForWindowExposed(&panel, 20000));
        QTRY_VERIFY_WITH_TIMEOUT(panel.isActiveWindow(), calmport::test::eventBoundMs);
        PanelRow *row = panel.view()->findChild<PanelRow *>();
        QVERIFY(row && row->menuButton() && row->menuButton()->isVisible());
        DeviceMenu *menu = row->menuButton()->deviceMenu();
        row->setFocus(Qt::TabFocusReason);
        // Real keys through the compositor's seat: a Wayland popup needs the input it answers.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Tab")}));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), row->menuButton(), calmport::test::eventBoundMs);

        // The menu runs its own loop: look at it from there, then close it with Escape.
        QImage shown;
        bool panelStayed = false;
        const auto watch = whenShown(menu, [&] {
            shown = screen();
            panelStayed = panel.isVisible();
            xdotool({QStringLiteral("keyup"), QStringLiteral("space")});
            xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        });
        // Held as a person holds it: the menu takes the compositor's grab with the press, which
        // a release already sent would make stale.
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("space")}));
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isNull(), calmport::test::eventBoundMs);
        QVERIFY(saveScreenshot(shown, QStringLiteral("tray-panel-wayland-device-menu")));
        QVERIFY(panelStayed);
        QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), calmport::test::eventBoundMs);
        QTest::qWait(500);
        QVERIFY(panel.isVisible());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(!panel.isVisible(), calmport::test::eventBoundMs);
    }
};

QTEST_MAIN(TestTrayPanelWayland)
#include "test_tray_panel_wayland.moc"
