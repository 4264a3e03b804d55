#include "tray_screen.h"
#include "ui_fixture.h"

#include "ui/menu_panel.h"
#include "ui/tray_item.h"
#include "support/event_bound.h"

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>

#include <optional>

using namespace calmport;
using namespace calmport::test;

// Runs under Xvfb with a tray host.
class TestTrayItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    }

    void iconShowsProblemsAndOpensThePanel()
    {
        UiFixture fixture;
        Engine &engine = fixture.start();
        int opened = 0;
        // The icon goes to the tray host before the rest of the program is tied to it.
        TrayItem tray([&](const QString &) { ++opened; });
        QTRY_VERIFY_WITH_TIMEOUT(!tray.iconRect().isEmpty() && tray.iconRect().topLeft() != QPoint(0, 0), calmport::test::eventBoundMs);
        tray.attach(fixture.context());
        QVERIFY(!tray.showsAlert());
        const QRect icon = placedIcon(tray);
        QVERIFY(!icon.isEmpty());
        const QImage calm = onScreen(icon);

        fixture.base.mic->state().detected = true;
        engine.refresh();
        QVERIFY(tray.showsAlert());
        // The alert dot appears at the top right, and nowhere else.
        QTRY_VERIFY_WITH_TIMEOUT(onScreen(icon) != calm, calmport::test::eventBoundMs);
        const QImage alert = onScreen(icon);
        QRect changed;
        for (int y = 0; y < alert.height(); ++y)
            for (int x = 0; x < alert.width(); ++x)
                if (alert.pixel(x, y) != calm.pixel(x, y))
                    changed |= QRect(x, y, 1, 1);
        QVERIFY(changed.left() >= icon.width() / 2);
        QVERIFY(changed.bottom() < icon.height() / 2);

        fixture.base.mic->state().detected = false;
        engine.refresh();
        QVERIFY(!tray.showsAlert());
        QTRY_COMPARE_WITH_TIMEOUT(onScreen(icon), calm, calmport::test::eventBoundMs);

        // A click opens the panel below the icon; a click on the icon again closes it.
        QVERIFY(click(icon.center(), 1));
        QTRY_VERIFY_WITH_TIMEOUT(tray.panel() && tray.panel()->isVisible(), calmport::test::eventBoundMs);
        QCOMPARE(tray.panel()->geometry().top(), icon.bottom() + 1 + 4);
        QVERIFY(qAbs(tray.panel()->geometry().center().x() - icon.center().x()) <= 1 ||
                tray.panel()->geometry().right() <= QGuiApplication::primaryScreen()->geometry().right());
        settle();
        QVERIFY(saveScreenshot(tray.panel(), QStringLiteral("tray-panel")));
        QVERIFY(click(icon.center(), 1));
        QTRY_VERIFY_WITH_TIMEOUT(!tray.panel()->isVisible(), calmport::test::eventBoundMs);
        settle();
        QVERIFY(!tray.panel()->isVisible());
        QCOMPARE(opened, 0);
    }

    // What the program makes after the icon waits for the tray host to take it.
    void whatFollowsTheIconWaitsForTheDock()
    {
        TrayItem tray([](const QString &) {});
        std::optional<QRect> placedAtCall;
        tray.whenDocked(std::chrono::minutes(1), [&] { placedAtCall = tray.iconRect(); });
        QVERIFY(!placedAtCall);
        QTRY_VERIFY_WITH_TIMEOUT(placedAtCall.has_value(), calmport::test::eventBoundMs);
        QVERIFY(!placedAtCall->isEmpty());
        QVERIFY(placedAtCall->topLeft() != QPoint(0, 0));
    }

    void contextMenuCarriesTheSameContent()
    {
        UiFixture fixture;
        Engine &engine = fixture.start();
        TrayItem tray([](const QString &) {});
        tray.attach(fixture.context());
        // Only an icon that is on screen gets the click.
        const QRect icon = placedIcon(tray);
        QVERIFY(!icon.isEmpty());
        QVERIFY(click(icon.center(), 3));
        QVERIFY(tray.icon());
        QMenu *menu = tray.icon()->contextMenu();
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), calmport::test::eventBoundMs);
        QStringList texts;
        for (QAction *action : menu->actions()) {
            if (!action->isSeparator())
                texts.append(action->text());
        }
        QCOMPARE(texts.first(), QStringLiteral("No problems detected"));
        QVERIFY(texts.contains(QStringLiteral("Fix crackling or missing sound")));
        QVERIFY(texts.contains(QStringLiteral("Restart Bluetooth")));
        // A short line where nothing is paired, so the menu keeps a menu's width.
        QVERIFY(texts.contains(QStringLiteral("No paired devices")));
        QVERIFY2(menu->width() <= 400, qPrintable(QString::number(menu->width())));
        QCOMPARE(texts.mid(texts.size() - 2), (QStringList{QStringLiteral("Open Calmport\u2026"), QStringLiteral("Quit")}));

        // What the engine finds while the menu is shown changes its entries where they are:
        // the menu stays open, and the lines that stay are the same actions.
        const QList<QAction *> before = menu->actions();
        fixture.base.mic->state().detected = true;
        engine.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(menu->actions().first()->text(), fixture.base.mic->title(), 30000);
        settle();
        QVERIFY(menu->isVisible());
        QCOMPARE(menu->actions().last(), before.last());
        QCOMPARE(menu->actions().at(menu->actions().size() - 2), before.at(before.size() - 2));
        menu->close();
    }
};

QTEST_MAIN(TestTrayItem)
#include "test_tray_item.moc"
