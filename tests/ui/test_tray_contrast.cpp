/*
 * Checks that the tray icon's mark can be told apart from the tray behind it, on a dark tray, a
 * light one and one that publishes its own colours. Each contrast row starts a real tray host,
 * waits until it owns the selection and has painted its tint, then docks an icon and measures
 * pixels grabbed from the screen. A tray has one owner at a time, so a case first waits for the
 * previous host to be gone. One further case covers docking with no host at all.
 */
#include "tray_screen.h"
#include "ui_fixture.h"

#include "ui/tray_item.h"
#include "support/event_bound.h"

#include <QProcess>
#include <QTest>

#include <memory>

using namespace calmport;
using namespace calmport::test;

namespace {

// Matches the geometry given to the host in startTray: 200 by 32 at the top right. On a screen
// 1280 wide it starts at x = 1080.
const QRect trayArea(1280 - 200, 0, 200, 32);

// The tray host's selection owner, or an empty text while there is none.
QString trayOwner()
{
    QProcess probe;
    probe.start(qEnvironmentVariable("CALMPORT_SOURCE_DIR") + QStringLiteral("/tests/harness/tray-owner.py"), {});
    // A probe that fails to start, times out or exits with an error gives the same empty text as
    // having no owner.
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
        return {};
    return QString::fromLatin1(probe.readAllStandardOutput()).trimmed();
}

// A tray host in one flat colour at the top right of the screen; stopped with the object.
std::unique_ptr<QProcess> startTray(QRgb tint)
{
    auto tray = std::make_unique<QProcess>();
    // The mask drops the alpha byte that qRgb sets, so 0xff202020 is passed as 0x202020, padded to
    // six digits.
    tray->start(QStringLiteral("trayer"),
                {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"), QStringLiteral("--widthtype"),
                 QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("200"), QStringLiteral("--height"), QStringLiteral("32"),
                 QStringLiteral("--SetDockType"), QStringLiteral("true"), QStringLiteral("--transparent"), QStringLiteral("true"),
                 QStringLiteral("--alpha"), QStringLiteral("0"), QStringLiteral("--tint"),
                 QStringLiteral("0x%1").arg(tint & RGB_MASK, 6, 16, QLatin1Char('0'))});
    return tray;
}

// Samples the centre pixel, so it has to run before an icon can cover it. With a tint channel of
// 0x20 (32), values from 28 to 36 pass.
bool painted(QRgb tint)
{
    const QImage area = onScreen(trayArea);
    const QRgb middle = area.pixel(area.width() / 2, area.height() / 2);
    return qAbs(qRed(middle) - qRed(tint)) <= 4 && qAbs(qGreen(middle) - qGreen(tint)) <= 4 && qAbs(qBlue(middle) - qBlue(tint)) <= 4;
}

} // namespace

// Runs under Xvfb; each case starts its own tray host.
class TestTrayContrast : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Without a tray host there is no dock to wait for.
    void withoutTrayHostNothingWaits()
    {
        QTRY_VERIFY_WITH_TIMEOUT(trayOwner().isEmpty(), calmport::test::eventBoundMs);
        TrayItem tray([](const QString &) {});
        bool called = false;
        tray.whenDocked(std::chrono::minutes(1), [&] { called = true; });
        // The callback must not run inside whenDocked itself; it comes later, from the event loop
        // that the next line spins.
        QVERIFY(!called);
        QTRY_VERIFY_WITH_TIMEOUT(called, calmport::test::eventBoundMs);
    }

    void markStandsOutOnTheTray_data()
    {
        QTest::addColumn<QRgb>("tint");
        QTest::addColumn<QString>("colours"); // _NET_SYSTEM_TRAY_COLORS, when the tray sets it
        QTest::addColumn<QRgb>("asked");
        QTest::addColumn<QString>("screenshot");
        QTest::newRow("dark tray") << qRgb(0x20, 0x20, 0x20) << QString() << QRgb(0) << QStringLiteral("tray-dark");
        QTest::newRow("light tray") << qRgb(0xee, 0xee, 0xee) << QString() << QRgb(0) << QStringLiteral("tray-light");
        // The property holds four RGB triples of 16-bit channels. The first is the one compared:
        // 65535, 55255, 0 divided by 257 gives 255, 215, 0, which is the `asked` colour ff d7 00.
        QTest::newRow("tray asks for yellow") << qRgb(0x20, 0x20, 0x20)
                                              << QStringLiteral("65535,55255,0,65535,0,0,65535,65535,0,0,65535,0") << qRgb(0xff, 0xd7, 0x00)
                                              << QStringLiteral("tray-asked-colour");
    }

    void markStandsOutOnTheTray()
    {
        QFETCH(QRgb, tint);
        QFETCH(QString, colours);
        QFETCH(QRgb, asked);
        QFETCH(QString, screenshot);
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QTRY_VERIFY_WITH_TIMEOUT(trayOwner().isEmpty(), calmport::test::eventBoundMs);
        const auto host = startTray(tint);
        QTRY_VERIFY_WITH_TIMEOUT(!trayOwner().isEmpty(), calmport::test::eventBoundMs);
        // Owning the selection does not mean the window is drawn yet.
        QTRY_VERIFY_WITH_TIMEOUT(painted(tint), calmport::test::eventBoundMs);
        if (!colours.isEmpty()) {
            // Set before the TrayItem exists, so the colours are already there when its icon
            // docks.
            QCOMPARE(QProcess::execute(QStringLiteral("xprop"), {QStringLiteral("-id"), trayOwner(), QStringLiteral("-f"),
                                                                 QStringLiteral("_NET_SYSTEM_TRAY_COLORS"), QStringLiteral("32c"),
                                                                 QStringLiteral("-set"), QStringLiteral("_NET_SYSTEM_TRAY_COLORS"), colours}),
                     0);
        }

        UiFixture fixture;
        fixture.start();
        {
            TrayItem tray([](const QString &) {});
            tray.attach(fixture.context());
            const QRect icon = placedIcon(tray);
            QVERIFY(!icon.isEmpty());
            const QImage shown = onScreen(icon);
            const QRgb mark = markPixel(shown);
            // The most frequent colour in the icon's rectangle stands for the background.
            const double contrast = contrastRatio(mark, commonest(shown));
            QVERIFY2(contrast >= 3.0, qPrintable(QStringLiteral("contrast %1:1 of %2 on %3")
                                                     .arg(contrast, 0, 'f', 2)
                                                     .arg(mark, 6, 16, QLatin1Char('0'))
                                                     .arg(commonest(shown), 6, 16, QLatin1Char('0'))));
            if (!colours.isEmpty()) {
                QVERIFY2(qAbs(qRed(mark) - qRed(asked)) <= 8 && qAbs(qGreen(mark) - qGreen(asked)) <= 8 && qAbs(qBlue(mark) - qBlue(asked)) <= 8,
                         qPrintable(QString::number(mark, 16)));
            }
            QVERIFY(saveScreenshot(onScreen(trayArea), screenshot));
        }
        // The icon is already destroyed by the end of the inner scope, so it leaves a live host.
        // Waiting for the exit here lets the next row start without one.
        host->terminate();
        QVERIFY(host->waitForFinished(10000));
    }
};

QTEST_MAIN(TestTrayContrast)
#include "test_tray_contrast.moc"
