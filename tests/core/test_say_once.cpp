/*
 * Checks the memory that keeps a message from being repeated. SayOnce holds the last thing said
 * for each topic: isNews answers true when the text differs from it or nothing is held, and the
 * hush calls forget topics so that the same text counts as news again.
 */
#include "core/say_once.h"

#include <QTest>

using namespace calmport;
using namespace Qt::StringLiterals;

class SayOnceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each step: what is said (or hushed) about a topic, and whether it is news.
    void saysEachThingOnceUntilItChanges_data()
    {
        QTest::addColumn<QStringList>("steps"); // "topic=what", "topic!" to hush
        QTest::addColumn<QList<bool>>("news");
        QTest::newRow("the same twice") << QStringList{u"a=muted"_s, u"a=muted"_s} << QList<bool>{true, false};
        QTest::newRow("a change, then back") << QStringList{u"a=muted"_s, u"a=gone"_s, u"a=muted"_s} << QList<bool>{true, true, true};
        QTest::newRow("nothing said yet: empty is news") << QStringList{u"a="_s, u"a="_s} << QList<bool>{true, false};
        QTest::newRow("topics apart") << QStringList{u"a=x"_s, u"b=x"_s, u"a=x"_s} << QList<bool>{true, true, false};
        // The hush itself answers true because "a" had something to forget; in the next row the
        // first "a!" finds nothing and answers false.
        QTest::newRow("hushed, said again") << QStringList{u"a=x"_s, u"a!"_s, u"a=x"_s} << QList<bool>{true, true, true};
        QTest::newRow("hushed with nothing said") << QStringList{u"a!"_s, u"b=x"_s, u"a!"_s} << QList<bool>{false, true, false};
    }

    void saysEachThingOnceUntilItChanges()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<bool>, news);
        SayOnce said;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const QString &step = steps[i];
            // "a=muted" splits into topic "a" and text "muted", "a=" gives an empty text, and "a!"
            // loses its last character to leave the topic.
            const bool result = step.endsWith(u'!') ? said.hush(step.chopped(1)) : said.isNews(step.section(u'=', 0, 0), step.section(u'=', 1));
            QCOMPARE(result, news[i]);
        }
    }

    void hushesWhatNoLongerHolds()
    {
        SayOnce said;
        QVERIFY(said.isNews(u"kept"_s, u"x"_s));
        QVERIFY(said.isNews(u"gone"_s, u"x"_s));
        // The predicate names the topics to keep; "gone" fails it and is forgotten.
        said.hushUnless([](const QString &topic) { return topic == u"kept"_s; });
        QVERIFY(!said.isNews(u"kept"_s, u"x"_s));
        QVERIFY(said.isNews(u"gone"_s, u"x"_s));
        said.hushAll();
        QVERIFY(said.isNews(u"kept"_s, u"x"_s));
        QVERIFY(said.isNews()); // one topic of its own: a state told once
        QVERIFY(!said.isNews());
    }
};

QTEST_GUILESS_MAIN(SayOnceTest)
#include "test_say_once.moc"
