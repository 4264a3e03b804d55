/*
 * Checks that settings keep their values and types across a reload, and that the file survives bad
 * contents, parallel use and a killed writer. Most tests write through one Settings object and
 * read through a second one on the same path, which sees only what reached the file. The typed
 * getters are also tested for what they answer when a key is absent or holds another type. The
 * last test needs a separate writer program, named by an environment variable, because the process
 * must really be killed.
 */
#include "engine/settings.h"
#include "engine/settings_keys.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>

#include <csignal>

using namespace calmport;

class SettingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyTypeSurvivesAReload()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("calmport/settings.json"));
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, QTimeZone::utc());
        const QVariantMap dict{{QStringLiteral("keyCode"), qint64(32)}, {QStringLiteral("key"), QStringLiteral("U")}};
        {
            Settings settings(path);
            settings.setBool(QStringLiteral("b"), true);
            settings.setInteger(QStringLiteral("i"), -9'007'199'254'740'993); // beyond a double's precision
            settings.setObject(QStringLiteral("s"), QVariant(QStringLiteral("text ✓")));
            settings.setObject(QStringLiteral("l"), QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")}));
            settings.setObject(QStringLiteral("d"), QVariant(dict));
            // The explicit length is needed because the data begins with a zero byte, where a
            // plain C string would end. The 11 bytes include the literal's closing zero.
            settings.setObject(QStringLiteral("data"), QVariant(QByteArray("\x00\x01[\"json\"]", 11)));
            settings.setObject(QStringLiteral("date"), QVariant(when));
        }
        Settings reloaded(path);
        QCOMPARE(reloaded.boolValue(QStringLiteral("b")), true);
        // Passed through a double, this would come back as -9'007'199'254'740'992, because 2^53 +
        // 1 cannot be represented there.
        QCOMPARE(reloaded.integer(QStringLiteral("i")), -9'007'199'254'740'993);
        QCOMPARE(reloaded.string(QStringLiteral("s")), std::optional<QString>(QStringLiteral("text ✓")));
        QCOMPARE(reloaded.stringList(QStringLiteral("l")), std::optional<QStringList>({QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(reloaded.dictionary(QStringLiteral("d")), std::optional<QVariantMap>(dict));
        QCOMPARE(reloaded.data(QStringLiteral("data")), std::optional<QByteArray>(QByteArray("\x00\x01[\"json\"]", 11)));
        QCOMPARE(reloaded.object(QStringLiteral("date"))->toDateTime(), when);
    }

    void absentAndWrongTypeAnswers()
    {
        Settings settings;
        settings.setObject(QStringLiteral("text"), QVariant(QStringLiteral("true")));
        settings.setObject(QStringLiteral("mixed"), QVariant(QVariantList{QStringLiteral("a"), qint64(1)}));
        settings.setBool(QStringLiteral("flag"), true);
        // A missing key and a value of the wrong type get the same answers, and nothing is
        // converted: the text "true" does not read as a boolean.
        for (const QString &key : {QStringLiteral("missing"), QStringLiteral("text"), QStringLiteral("mixed")}) {
            QCOMPARE(settings.boolValue(key), false);
            QCOMPARE(settings.integer(key), 0);
            QVERIFY(!settings.data(key));
            QVERIFY(!settings.dictionary(key));
            QVERIFY(!settings.stringList(key));
        }
        QVERIFY(!settings.string(QStringLiteral("flag")));
        QCOMPARE(settings.integer(QStringLiteral("flag")), 0); // a boolean is not an integer
        // The typed getters refuse the mixed list but leave it in place, so the untyped getter
        // still returns it.
        QVERIFY(settings.object(QStringLiteral("mixed")).has_value());
        // Storing nullopt removes the key.
        settings.setObject(QStringLiteral("text"), std::nullopt);
        QVERIFY(!settings.object(QStringLiteral("text")));
    }

    void unreadableFileIsMovedAsideNotLost_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("not json") << QByteArray("{\"format\": ");
        QTest::newRow("not an object") << QByteArray("[1, 2]");
        // Valid JSON, but not in the form Calmport writes. Its "autoFix" must not be taken over as
        // a setting.
        QTest::newRow("foreign object") << QByteArray("{\"autoFix\": true}");
    }

    void unreadableFileIsMovedAsideNotLost()
    {
        QFETCH(QByteArray, contents);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        // Closing flushes the contents to disk before Settings opens the same path.
        file.close();

        // This also demands the warning: the test fails if the message never appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is not readable; moved it to")));
        Settings settings(path);
        QVERIFY(!settings.object(SettingsKeys::autoFix));
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("settings.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QFile kept(dir.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The file set aside must hold the original bytes, so that nothing the user had is lost.
        QCOMPARE(kept.readAll(), contents);

        // Once the bad file is out of the way, the path can be written and read again as usual.
        settings.setBool(SettingsKeys::autoFix, true);
        QVERIFY(Settings(path).boolValue(SettingsKeys::autoFix));
    }

    void concurrentWritersAndReaders()
    {
        QTemporaryDir dir;
        Settings settings(dir.filePath(QStringLiteral("settings.json")));
        // The two threads write different keys of the same object, so each save must also carry
        // the other thread's latest value.
        auto writer = QtConcurrent::run([&settings] {
            for (int i = 0; i < 200; ++i)
                settings.setObject(QStringLiteral("installID"), QVariant(QString::number(i)));
        });
        for (int i = 0; i < 200; ++i)
            settings.setInteger(SettingsKeys::fixCount, i);
        // The thread uses settings by reference and has to end before the final values are
        // compared.
        writer.waitForFinished();
        QCOMPARE(settings.integer(SettingsKeys::fixCount), 199);
        // The reload checks the file itself: an older state saved last would show a value below
        // 199 for one of the keys.
        Settings reloaded(settings.filePath());
        QCOMPARE(reloaded.string(QStringLiteral("installID")), std::optional<QString>(QStringLiteral("199")));
        QCOMPARE(reloaded.integer(SettingsKeys::fixCount), 199);
    }

    // A writer killed at any moment leaves a complete old or new file, never a torn one.
    void killedWriterNeverLeavesATornFile()
    {
        const QString writer = qEnvironmentVariable("CALMPORT_SETTINGS_WRITER");
        QVERIFY2(QFile::exists(writer), "CALMPORT_SETTINGS_WRITER must name the settings_writer program");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        qint64 lastCounter = 0;
        for (int round = 0; round < 40; ++round) {
            QProcess process;
            process.start(writer, {path});
            QVERIFY(process.waitForStarted());
            // Only the first round waits for the file. Killing the writer before its first save
            // would leave nothing to examine; later rounds find the file already there.
            if (round == 0)
                QVERIFY(QTest::qWaitFor([&] { return QFile::exists(path); }, 10000));
            // bounded(40) gives 0 to 39, so the kill comes after 1 to 40 ms, at a different point
            // of the writer's work each time.
            QTest::qSleep(1 + int(QRandomGenerator::global()->bounded(40)));
            ::kill(pid_t(process.processId()), SIGKILL);
            // The writer must be gone before the file is read, or it could still be changing it.
            QVERIFY(process.waitForFinished());

            Settings reloaded(path); // an unreadable file would be moved aside with a warning
            const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("*.unreadable-*")});
            QVERIFY2(aside.isEmpty(), qPrintable(QStringLiteral("torn file in round %1").arg(round)));
            const qint64 counter = reloaded.integer(QStringLiteral("counter"));
            // A kill may cost the save in progress but not an earlier one. Equal values are
            // allowed, since a round can end before anything new is saved.
            QVERIFY(counter >= lastCounter);
            lastCounter = counter;
        }
        // Guards against passing with nothing tested: if no counter was ever saved, each
        // comparison above would be 0 with 0.
        QVERIFY(lastCounter > 0);
        // Asks for at least one file, not exactly one, so a leftover from an interrupted save is
        // tolerated.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size() >= 1, true);
    }
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "test_settings.moc"
