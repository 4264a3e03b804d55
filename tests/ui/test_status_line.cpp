/*
 * Checks the status area, a StatusView above an UpdateBanner, against an engine whose rules and
 * updater are controlled through UiFixture. A test sets up the fixture and starts it, builds the
 * widgets with show, changes the state of a rule or of the updater, and then reads labels, rows
 * and buttons by object name or type. The widgets are given the fixture's engine and updates, so
 * each test creates the fixture before the Shown, and the Shown is destroyed first.
 */
#include "ui_fixture.h"
#include "support/test_support.h"

#include "ui/brand.h"
#include "ui/buttons.h"
#include "ui/status_dot.h"
#include "ui/status_view.h"
#include "ui/update_banner.h"
#include "support/event_bound.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace calmport;
using namespace calmport::test;

class TestStatusLine : public QObject
{
    Q_OBJECT

private:
    struct Shown
    {
        // Owns the status view and the banner through Qt parenting. Moving a Shown only moves this
        // pointer, so status and banner stay valid when show returns it by value.
        std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
        StatusView *status = nullptr;
        UpdateBanner *banner = nullptr;

        QLabel *label(const QString &name) const { return status->findChild<QLabel *>(name); }
        // isVisibleTo asks whether the widget would be visible if the host is, so the answer does
        // not depend on the window being on screen; a null widget counts as not visible.
        bool visible(QWidget *widget) const { return widget && widget->isVisibleTo(host.get()); }
        // The problem rows on screen, in order.
        QList<QWidget *> problems() const
        {
            // Goes through the layout instead of findChildren, because the layout's order is the
            // order on screen. Items that hold no widget and rows that are hidden are left out.
            QList<QWidget *> rows;
            auto *layout = status->findChild<QWidget *>(QStringLiteral("problems"))->layout();
            for (int i = 0; i < layout->count(); ++i) {
                if (QWidget *row = layout->itemAt(i)->widget(); row && !row->isHidden())
                    rows.append(row);
            }
            return rows;
        }
    };

    static Shown show(UiFixture &fixture, bool showCounter)
    {
        Shown shown;
        auto *layout = new QVBoxLayout(shown.host.get());
        shown.status = new StatusView(fixture.engine(), showCounter, QStringLiteral("from the panel"), shown.host.get());
        shown.banner = new UpdateBanner(fixture.updates(), QStringLiteral("calmport.app"), shown.host.get());
        layout->addWidget(shown.status);
        layout->addWidget(shown.banner);
        shown.host->show();
        settle();
        return shown;
    }

private Q_SLOTS:
    void counter_data()
    {
        QTest::addColumn<qint64>("fixCount");
        QTest::addColumn<bool>("showCounter");
        QTest::addColumn<QString>("counter"); // empty: not shown
        QTest::newRow("no fixes yet") << qint64(0) << true << QString();
        QTest::newRow("one fix") << qint64(1) << true << QStringLiteral("1 fixed");
        QTest::newRow("twelve fixes") << qint64(12) << true << QStringLiteral("12 fixed");
        // Does not fit a 32-bit int: cut down to 32 bits, 3000000000 would turn into -1294967296.
        QTest::newRow("past 2^31 fixes") << qint64(3'000'000'000) << true << QStringLiteral("3000000000 fixed");
        QTest::newRow("counter switched off") << qint64(1) << false << QString();
    }

    void counter()
    {
        QFETCH(qint64, fixCount);
        QFETCH(bool, showCounter);
        QFETCH(QString, counter);
        UiFixture fixture;
        // Stored before start() and before the view exists, so the count is already there when the
        // view is built.
        fixture.settings().setInteger(SettingsKeys::fixCount, fixCount);
        fixture.start();
        Shown shown = show(fixture, showCounter);
        QCOMPARE(shown.label(QStringLiteral("calmText"))->text(), QStringLiteral("No problems detected"));
        QVERIFY(shown.visible(shown.label(QStringLiteral("calmText"))));
        // An empty expected text stands for a hidden counter; the calm text above shows either
        // way.
        QCOMPARE(shown.visible(shown.label(QStringLiteral("counter"))), !counter.isEmpty());
        if (!counter.isEmpty())
            QCOMPARE(shown.label(QStringLiteral("counter"))->text(), counter);
        QCOMPARE(shown.status->findChild<StatusDot *>()->color(), Brand::mint());
    }

    void workingWhileAFixRuns()
    {
        UiFixture fixture;
        Engine &engine = fixture.start();
        Shown shown = show(fixture, true);
        // Set before fix() so that the run stays open until release(); otherwise it could end
        // before the label is read.
        fixture.base.reselect->state().hold = true;
        ScopedTask fix = engine.fix(fixture.base.reselect);
        QCOMPARE(shown.label(QStringLiteral("calmText"))->text(), QStringLiteral("Working..."));
        fixture.base.reselect->state().release();
        // Lets the fix run to its end before the calm text and the new count are read.
        QVERIFY(finish(fix));
        QCOMPARE(shown.label(QStringLiteral("calmText"))->text(), QStringLiteral("No problems detected"));
        QVERIFY(shown.visible(shown.label(QStringLiteral("counter"))));
        QCOMPARE(shown.label(QStringLiteral("counter"))->text(), QStringLiteral("1 fixed"));
    }

    void twoProblemsGiveTwoPinkRowsAndHideTheCounter()
    {
        UiFixture fixture;
        // A stored count of 5 would show a counter if there were no problems, so the hidden
        // counter below is due to the rows.
        fixture.settings().setInteger(SettingsKeys::fixCount, 5);
        Engine &engine = fixture.start();
        Shown shown = show(fixture, true);
        fixture.base.mic->state().detected = true;
        fixture.base.stuck->state().detected = true;
        engine.refresh();
        settle();
        const QList<QWidget *> rows = shown.problems();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0]->findChild<QLabel *>()->text(), QStringLiteral("Bluetooth mic is lowering sound quality"));
        QCOMPARE(rows[1]->findChild<QLabel *>()->text(), QStringLiteral("Headphones stuck in low quality"));
        for (QWidget *row : rows) {
            QCOMPARE(row->findChild<StatusDot *>()->color(), Brand::pink());
            auto *fix = row->findChild<ChipButton *>();
            QCOMPARE(fix->text(), QStringLiteral("Fix"));
            QCOMPARE(fix->tint(), Brand::pink());
        }
        QVERIFY(!shown.visible(shown.label(QStringLiteral("calmText"))));
        QVERIFY(!shown.visible(shown.label(QStringLiteral("counter"))));

        // "Fix" runs that row's rule; the row goes once the problem is gone.
        fixture.base.stuck->state().detected = false;
        // No refresh runs between clearing the problem and the click, so the second row is still
        // there to be clicked.
        QTest::mouseClick(rows[1]->findChild<ChipButton *>(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.base.stuck->state().fixCalls, 1, calmport::test::eventBoundMs);
        // Both rows have a Fix button; the untouched mic rule shows that the click reached only
        // its own row's rule.
        QCOMPARE(fixture.base.mic->state().fixCalls, 0);
        settle();
        // The rows are fetched again, since the pointers in rows may belong to widgets that are
        // gone by now.
        QCOMPARE(shown.problems().size(), 1);
        QCOMPARE(shown.problems()[0]->objectName(), QStringLiteral("mic-codec"));
    }

    // What the user chose shows under the problem's title; its Fix stays.
    void choiceShowsUnderTheTitle()
    {
        UiFixture fixture;
        Engine &engine = fixture.start();
        Shown shown = show(fixture, true);
        fixture.base.stuck->state().detected = true;
        engine.refresh();
        settle();
        QCOMPARE(shown.problems().size(), 1);
        // The label must not exist at all before a choice is made; a hidden one would fail here
        // too.
        QVERIFY(!shown.problems()[0]->findChild<QLabel *>(QStringLiteral("choice")));

        // Only the choice changes while the problem stays detected, so the refresh has to update a
        // problem that is already listed.
        fixture.base.stuck->state().choice = QStringLiteral("Call mode chosen");
        engine.refresh();
        settle();
        const QList<QWidget *> rows = shown.problems();
        QCOMPARE(rows.size(), 1);
        auto *choice = rows[0]->findChild<QLabel *>(QStringLiteral("choice"));
        QVERIFY(shown.visible(choice));
        QCOMPARE(choice->text(), QStringLiteral("Call mode chosen"));
        // Calls click() itself, so it does not matter where the button lies in the row.
        QMetaObject::invokeMethod(rows[0]->findChild<ChipButton *>(), &QAbstractButton::click);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.base.stuck->state().fixCalls, 1, calmport::test::eventBoundMs);
    }

    // A problem whose fix is not offered shows why in place of Fix, and Fix once it can.
    void aProblemThatCannotBeFixedSaysWhy()
    {
        UiFixture fixture;
        Engine &engine = fixture.start();
        Shown shown = show(fixture, true);
        fixture.base.mic->state().detected = true;
        fixture.base.mic->state().whyNotFixable = QStringLiteral("the built-in microphone is muted");
        engine.refresh();
        settle();
        QCOMPARE(shown.problems().size(), 1);
        QWidget *row = shown.problems().constFirst();
        // No button at all, not a disabled one.
        QVERIFY(!row->findChild<ChipButton *>());
        auto *why = row->findChild<QLabel *>(QStringLiteral("why"));
        QVERIFY(why && shown.visible(why));
        QCOMPARE(why->text(), QStringLiteral("the built-in microphone is muted"));

        fixture.base.mic->state().whyNotFixable.clear();
        engine.refresh();
        settle();
        // Fetched again because the refresh may have put a new widget in the row's place.
        row = shown.problems().constFirst();
        QVERIFY(!row->findChild<QLabel *>(QStringLiteral("why")));
        QCOMPARE(row->findChild<ChipButton *>()->text(), QStringLiteral("Fix"));
    }

    void banner_data()
    {
        QTest::addColumn<bool>("installs");
        QTest::addColumn<QString>("textAfter");
        QTest::newRow("installed") << true << QStringLiteral("Version 2.1 is available");
        QTest::newRow("failed") << false << QStringLiteral("Update failed. Try again, or download it from calmport.app.");
    }

    void banner()
    {
        QFETCH(bool, installs);
        QFETCH(QString, textAfter);
        UiFixture fixture;
        fixture.start();
        Shown shown = show(fixture, true);
        // Hidden until a check finds a release.
        QVERIFY(!shown.visible(shown.banner));

        fixture.updater.setRelease(Release{QStringLiteral("2.1"), QUrl(QStringLiteral("https://calmport.app/c.tar.gz")), QStringLiteral("00")});
        fixture.updates().check();
        QTRY_VERIFY_WITH_TIMEOUT(shown.visible(shown.banner), calmport::test::eventBoundMs);
        auto *text = shown.banner->findChild<QLabel *>();
        auto *button = shown.banner->findChild<ChipButton *>();
        QCOMPARE(text->text(), QStringLiteral("Version 2.1 is available"));
        QCOMPARE(button->text(), QStringLiteral("Update"));
        QCOMPARE(button->tint(), Brand::mint());
        QVERIFY(button->isEnabled());

        // Both are set before the click: installs decides how the installation ends, and hold
        // keeps it from ending until letInstallFinish(), so the busy button can be checked in
        // between.
        fixture.updater.installs = installs;
        fixture.updater.hold = true;
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->text(), QStringLiteral("Updating..."));
        QVERIFY(!button->isEnabled());
        fixture.updater.letInstallFinish();
        if (installs) {
            // A successful installation relaunches; until then the button stays busy.
            QTRY_COMPARE_WITH_TIMEOUT(fixture.history().log().size(), 1, calmport::test::eventBoundMs);
            QCOMPARE(button->text(), QStringLiteral("Updating..."));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(fixture.updates().updateFailed(), calmport::test::eventBoundMs);
        // After a failure the same banner explains it and the button works again, so the update
        // can be retried.
        QCOMPARE(text->text(), textAfter);
        QCOMPARE(button->text(), QStringLiteral("Update"));
        QVERIFY(button->isEnabled());
    }
};

QTEST_MAIN(TestStatusLine)
#include "test_status_line.moc"
