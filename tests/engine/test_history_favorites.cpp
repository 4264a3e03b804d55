/*
 * Checks how the history and the favourites are kept in the settings: the exact stored form, what
 * is salvaged from damaged values, and when a bad value is replaced. History is tested both
 * directly through encode and decode and through a started engine, which loads the stored list and
 * rewrites it when a fix adds an entry. Favourites are tested on a bare settings object without an
 * engine. A damaged history loses single lines where it can, while a favourites list with one
 * wrong element counts as empty.
 */
#include "engine_fixture.h"
#include "support/test_support.h"

#include "core/favorites.h"
#include "core/history.h"
#include "core/settings_keys.h"
#include "support/event_bound.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

using namespace calmport;
using namespace calmport::test;

class HistoryFavoritesTest : public QObject
{
    Q_OBJECT

    static QList<LogEntry> entries(int count)
    {
        // Newest first, one second apart: "old 0" carries the start time and "old 2" is two
        // seconds older. The ids are random, so a test must compare against the list it was given,
        // not a second call.
        QList<LogEntry> list;
        for (int i = 0; i < count; ++i)
            list.append(LogEntry{QUuid::createUuid(), ManualClock::defaultStart().addSecs(-i), QStringLiteral("old %1").arg(i)});
        return list;
    }

private Q_SLOTS:
    void storedFormIsExact()
    {
        const QUuid id = QUuid::fromString(QStringLiteral("6f1c2a4e-8b3d-4e5f-9a7b-0c1d2e3f4a5b"));
        // The first number is 2001-01-01 UTC in Unix milliseconds. Dates are stored as seconds
        // from that day, so the added 1,500 ms must come out as 1.5.
        const QDateTime date = QDateTime::fromMSecsSinceEpoch(978'307'200'000 + 1'500, QTimeZone::utc()); // 2001-01-01 + 1.5 s
        const QJsonArray array = QJsonDocument::fromJson(History::encode({LogEntry{id, date, QStringLiteral("Restart Bluetooth: OK - restarted")}})).array();
        QCOMPARE(array.size(), 1);
        const QJsonObject object = array.first().toObject();
        QCOMPARE(object.keys(), (QStringList{QStringLiteral("date"), QStringLiteral("id"), QStringLiteral("text")}));
        // QUuid prints lower case, so the stored upper case is part of the format. Reading it back
        // below must still give the same id.
        QCOMPARE(object.value(QStringLiteral("id")).toString(), QStringLiteral("6F1C2A4E-8B3D-4E5F-9A7B-0C1D2E3F4A5B"));
        QCOMPARE(object.value(QStringLiteral("date")).toDouble(), 1.5);
        // Dates before the reference day are negative and keep their fraction: -86400.25 s is one
        // day and 250 ms earlier, or -86,400,250 ms.
        const auto before = History::decode(R"([{"id":"6F1C2A4E-8B3D-4E5F-9A7B-0C1D2E3F4A5B","date":-86400.25,"text":"x"}])");
        QVERIFY(before);
        QCOMPARE(before->dropped, 0);
        QCOMPARE(before->entries.first().date, History::referenceDate().addMSecs(-86'400'250));
        QCOMPARE(before->entries.first().id, id);
    }

    // In these rows the value as a whole is refused, not single lines. The last one is a valid
    // empty array padded with spaces to two bytes over the limit, so its length alone is the
    // reason.
    void undecodableHistory_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("not json") << QByteArray("nope");
        QTest::newRow("object") << QByteArray(R"({"id":"x"})");
        // Far more than fifty lines ever take: refused before it is parsed.
        QTest::newRow("too long") << "[" + QByteArray(History::storedLimit, ' ') + "]";
    }

    void undecodableHistory()
    {
        QFETCH(QByteArray, stored);
        EngineFixture f;
        f.settings.setObject(SettingsKeys::log, QVariant(stored));
        // Must be set before start(), which loads the history. The test also fails if the expected
        // warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("starting an empty one")));
        Engine &engine = f.start();
        QVERIFY(f.history->log().isEmpty());
        // The first new entry replaces the bad value with a one-entry list.
        ScopedTask run = engine.fixNow();
        QTRY_VERIFY_WITH_TIMEOUT(run.isReady(), calmport::test::eventBoundMs);
        QCOMPARE(History::decode(*f.settings.data(SettingsKeys::log))->entries.size(), 1);
    }

    // One line a hand edit or a damaged disk spoilt costs only that line.
    void oneBadLineCostsOnlyItself_data()
    {
        QTest::addColumn<QByteArray>("bad");
        // A valid id, so in the rows that use it the fault lies in another field.
        const QByteArray id = "\"id\":\"6F1C2A4E-8B3D-4E5F-9A7B-0C1D2E3F4A5B\"";
        QTest::newRow("not an object") << QByteArray("3");
        QTest::newRow("missing text") << "{" + id + ",\"date\":1}";
        QTest::newRow("bad uuid") << QByteArray(R"({"id":"not-a-uuid","date":1,"text":"t"})");
        QTest::newRow("date as text") << "{" + id + ",\"date\":\"1\",\"text\":\"t\"}";
        // Beyond what a 64-bit count of milliseconds holds.
        QTest::newRow("date far ahead") << "{" + id + ",\"date\":1e300,\"text\":\"t\"}";
        // In milliseconds this is -9.3e18, just below the 64-bit minimum of about -9.22e18.
        QTest::newRow("date far back") << "{" + id + ",\"date\":-9.3e15,\"text\":\"t\"}";
        // About 8,240 years after 2001, so past the year 10000. It fits 64 bits easily as
        // milliseconds and is refused by the year limit instead.
        QTest::newRow("date past year 9999") << "{" + id + ",\"date\":2.6e11,\"text\":\"t\"}";
        // The byte E9 followed by a quote is not valid UTF-8. The lines around it must survive all
        // the same.
        QTest::newRow("text not UTF-8") << "{" + id + ",\"date\":1,\"text\":\"caf\xe9\"}";
    }

    void oneBadLineCostsOnlyItself()
    {
        QFETCH(QByteArray, bad);
        const QList<LogEntry> good = entries(2);
        const QByteArray pair = History::encode(good);
        // Puts the bad line between the two good ones. From [{a},{b}] the left part keeps "[{a},"
        // and the right part ",{b}]", giving [{a},bad,{b}]. This relies on encode writing no
        // spaces between entries.
        const QByteArray stored = pair.left(pair.indexOf("},{") + 2) + bad + pair.mid(pair.indexOf("},{") + 1);
        const auto decoded = History::decode(stored);
        QVERIFY2(decoded, stored.constData());
        QCOMPARE(decoded->dropped, 1);
        QCOMPARE(decoded->entries, good);

        EngineFixture f;
        f.settings.setObject(SettingsKeys::log, QVariant(stored));
        // A plain string must match the whole message, so both counts are checked: one dropped,
        // two kept.
        QTest::ignoreMessage(QtWarningMsg, "dropped 1 unreadable history lines and kept 2");
        f.start();
        QCOMPARE(f.history->log(), good);
    }

    void historyKeepsFiftyNewestFirst()
    {
        EngineFixture f;
        f.settings.setObject(SettingsKeys::log, QVariant(History::encode(entries(60))));
        Engine &engine = f.start();
        QCOMPARE(f.history->log().size(), 60); // as stored until the next entry

        // The new entry makes 61, and the list is cut to 50: the new one plus "old 0" to "old 48".
        // The eleven oldest go.
        ScopedTask run = engine.fix(f.reselect);
        QTRY_VERIFY_WITH_TIMEOUT(run.isReady(), calmport::test::eventBoundMs);
        QCOMPARE(f.history->log().size(), 50);
        QCOMPARE(f.history->log().first().text, QStringLiteral("Fix crackling or missing sound: OK - done"));
        QCOMPARE(f.history->log().at(1).text, QStringLiteral("old 0"));
        QCOMPARE(f.history->log().last().text, QStringLiteral("old 48"));

        const auto stored = History::decode(*f.settings.data(SettingsKeys::log));
        QCOMPARE(stored->entries, f.history->log()); // same ids, texts and dates after the round trip
    }

    void favouritesToggleAndStoreSorted()
    {
        Settings settings;
        Favorites favorites(settings);
        QVERIFY(favorites.addresses().isEmpty());
        // Added out of order on purpose of the check below: the stored list must be sorted,
        // whatever the order of the toggles. Each toggle returns the new set and saves it at once.
        favorites.toggle(QStringLiteral("CC:00"));
        favorites.toggle(QStringLiteral("AA:00"));
        QCOMPARE(favorites.toggle(QStringLiteral("BB:00")), (QSet<QString>{QStringLiteral("AA:00"), QStringLiteral("BB:00"), QStringLiteral("CC:00")}));
        QCOMPARE(settings.stringList(SettingsKeys::favoriteAddresses), std::optional<QStringList>({QStringLiteral("AA:00"), QStringLiteral("BB:00"), QStringLiteral("CC:00")}));
        // A second toggle of the same address removes it, from the set and from the settings.
        QCOMPARE(favorites.toggle(QStringLiteral("BB:00")), (QSet<QString>{QStringLiteral("AA:00"), QStringLiteral("CC:00")}));
        QCOMPARE(settings.stringList(SettingsKeys::favoriteAddresses), std::optional<QStringList>({QStringLiteral("AA:00"), QStringLiteral("CC:00")}));
    }

    // One element that is not text voids the whole list, and a single text is not taken as a list
    // of one.
    void favouritesOfAnotherTypeReadAsNone_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("list with a number") << QVariant(QVariantList{QStringLiteral("AA"), qint64(3)});
        QTest::newRow("text") << QVariant(QStringLiteral("AA"));
    }

    void favouritesOfAnotherTypeReadAsNone()
    {
        QFETCH(QVariant, stored);
        Settings settings;
        settings.setObject(SettingsKeys::favoriteAddresses, stored);
        Favorites favorites(settings);
        QVERIFY(favorites.addresses().isEmpty());
        // The first toggle overwrites the unreadable value. The "AA" inside it is not carried
        // over, so only "BB" is stored.
        favorites.toggle(QStringLiteral("BB"));
        QCOMPARE(settings.stringList(SettingsKeys::favoriteAddresses), std::optional<QStringList>(QStringList{QStringLiteral("BB")}));
    }
};

QTEST_GUILESS_MAIN(HistoryFavoritesTest)
#include "test_history_favorites.moc"
