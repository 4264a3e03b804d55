/*
 * Tests the Settings store mainly through its file: one object sets values and a second one on the
 * same path reads them back, or the JSON on disk is written and inspected directly. Damage is met
 * by degree: a file that is not the store's own is moved aside, a single value it cannot decode
 * stays in the file unread, and a file it may not open is left untouched. Other tests cover
 * leftover temporary files, two threads sharing one store, and a separate writer program that is
 * killed over and over. File tests work in a temporary directory of their own, so directory
 * listings can be compared exactly.
 */
#include "core/settings.h"
#include "support/event_bound.h"
#include "core/settings_keys.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>

#include <csignal>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace calmport;

namespace {

// A failed check returns from this helper only; the calling test is marked as failed but runs on.
void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(contents), contents.size());
}

// An empty result can mean an empty file or one that could not be opened.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Root reads any file; without these two capabilities this thread meets file permissions
// like any user (for a user the drop changes nothing).
class WithoutFileOverride
{
public:
    // Only the effective bits are cleared. The permitted set stays, which is what lets the
    // destructor raise them again. Each capability is a bit in an array of 32-bit words: number 1
    // lands in word 0 as mask 1u << 1.
    WithoutFileOverride()
    {
        ::syscall(SYS_capget, &m_header, m_saved);
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            reduced[capability / 32].effective &= ~(1u << (capability % 32));
        ::syscall(SYS_capset, &m_header, reduced);
    }
    // Capabilities belong to a thread, so the object must be destroyed on the thread that made it.
    ~WithoutFileOverride() { ::syscall(SYS_capset, &m_header, m_saved); }
    // A copy's destructor would give the capabilities back while the original is still meant to
    // hold them off.
    WithoutFileOverride(const WithoutFileOverride &) = delete;
    WithoutFileOverride &operator=(const WithoutFileOverride &) = delete;

private:
    // Process id 0 means the calling thread.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface passes 64 capability bits as two 32-bit elements, so the kernel
    // reads and writes both.
    __user_cap_data_struct m_saved[2]{};
};

} // namespace

class SettingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyTypeSurvivesAReload()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("calmport/settings.json"));
        // The odd 123 milliseconds show whether the stored date keeps more than whole seconds.
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, QTimeZone::utc());
        const QVariantMap dict{{QStringLiteral("keyCode"), qint64(32)}, {QStringLiteral("key"), QStringLiteral("U")}};
        {
            Settings settings(path);
            settings.setBool(QStringLiteral("b"), true);
            // This is -(2^53 + 1); passed through a double it would come back as
            // -9007199254740992.
            settings.setInteger(QStringLiteral("i"), -9'007'199'254'740'993); // beyond a double's precision
            settings.setObject(QStringLiteral("s"), QVariant(QStringLiteral("text ✓")));
            settings.setObject(QStringLiteral("l"), QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")}));
            settings.setObject(QStringLiteral("d"), QVariant(dict));
            // The length is explicit because the data begins with a zero byte, where a C string
            // would end. The 11 bytes are the ten written out and the literal's closing zero.
            settings.setObject(QStringLiteral("data"), QVariant(QByteArray("\x00\x01[\"json\"]", 11)));
            settings.setObject(QStringLiteral("date"), QVariant(when));
        }
        // A fresh object has only the file to go by, so the answers below cannot come from the
        // first store's memory.
        Settings reloaded(path);
        QCOMPARE(reloaded.boolValue(QStringLiteral("b")), true);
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
        // The typed getters do not convert: the string "true" is not a boolean, and a list with
        // one integer among its strings is not a string list. A missing key gets the same answers
        // as a wrong type.
        for (const QString &key : {QStringLiteral("missing"), QStringLiteral("text"), QStringLiteral("mixed")}) {
            QCOMPARE(settings.boolValue(key), false);
            QCOMPARE(settings.integer(key), 0);
            QVERIFY(!settings.data(key));
            QVERIFY(!settings.dictionary(key));
            QVERIFY(!settings.stringList(key));
        }
        QVERIFY(!settings.string(QStringLiteral("flag")));
        QCOMPARE(settings.integer(QStringLiteral("flag")), 0); // a boolean is not an integer
        // The untyped getter still returns what stringList refused, so a wrong type is not a lost
        // value.
        QVERIFY(settings.object(QStringLiteral("mixed")).has_value());
        // Setting nullopt removes the key.
        settings.setObject(QStringLiteral("text"), std::nullopt);
        QVERIFY(!settings.object(QStringLiteral("text")));
    }

    void unreadableFileIsMovedAsideNotLost_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("not json") << QByteArray("{\"format\": ");
        QTest::newRow("not an object") << QByteArray("[1, 2]");
        // Well-formed JSON, but without the format marker it is not taken for the store's own,
        // even though it holds a familiar key.
        QTest::newRow("foreign object") << QByteArray("{\"autoFix\": true}");
        // Valid, but far beyond anything Calmport writes: not read at all.
        const QByteArray valid = R"({"format": "calmport-settings-1", "values": {}})";
        // Trailing spaces leave the JSON valid and bring the file to exactly maxFileSize + 1
        // bytes, so the length alone is the reason to refuse it.
        QTest::newRow("far too long") << valid + QByteArray(Settings::maxFileSize + 1 - valid.size(), ' ');
    }

    void unreadableFileIsMovedAsideNotLost()
    {
        QFETCH(QByteArray, contents);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        // Closing flushes QFile's buffer, so the store below finds the full contents on disk.
        file.close();

        // Must come before the constructor that warns. It is also a check: Qt Test fails the test
        // if the expected message never arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("; moved it to")));
        Settings settings(path);
        QVERIFY(!settings.object(SettingsKeys::autoFix));
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("settings.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QFile kept(dir.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), contents);

        // With the bad file out of the way the path is free again, and a new setting is saved
        // there as usual.
        settings.setBool(SettingsKeys::autoFix, true);
        QVERIFY(Settings(path).boolValue(SettingsKeys::autoFix));
    }

    // A newer version's type, a hand edit, a date beyond the calendar: that value alone is lost
    // to this version, and the file keeps it for the version that wrote it.
    void oneUndecodableValueCostsOnlyItself_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("unknown type") << QByteArray(R"({"set": [{"string": "a"}]})");
        QTest::newRow("integer that is not a number") << QByteArray(R"({"int": "12x"})");
        QTest::newRow("list with an unknown element") << QByteArray(R"({"array": [{"string": "a"}, {"url": "x"}]})");
        QTest::newRow("date past year 9999") << QByteArray(R"({"date": "+275760-09-13T00:00:00.000Z"})");
        QTest::newRow("date that is no date") << QByteArray(R"({"date": "2024-13-45T99:00:00Z"})");
        // Either tag would decode alone, but a value must have exactly one, so the store does not
        // choose between them.
        QTest::newRow("two tags") << QByteArray(R"({"bool": true, "int": "1"})");
    }

    void oneUndecodableValueCostsOnlyItself()
    {
        QFETCH(QByteArray, stored);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        const QJsonValue odd = QJsonDocument::fromJson(stored).object();
        QVERIFY(odd.isObject());
        // The store's own layout: each value is an object whose single key names its type, and
        // integers are kept as text, as in {"int": "7"}.
        const QJsonObject values{
            {SettingsKeys::autoFix, QJsonObject{{QStringLiteral("bool"), true}}},
            {SettingsKeys::fixCount, QJsonObject{{QStringLiteral("int"), QStringLiteral("7")}}},
            {QStringLiteral("installID"), QJsonObject{{QStringLiteral("string"), QStringLiteral("ABC")}}},
            {QStringLiteral("newer"), odd},
        };
        writeFile(path, QJsonDocument(QJsonObject{{QStringLiteral("format"), QStringLiteral("calmport-settings-1")}, {QStringLiteral("values"), values}}).toJson());

        {
            Settings settings(path);
            QVERIFY(!settings.object(QStringLiteral("newer")));
            QCOMPARE(settings.boolValue(SettingsKeys::autoFix), true);
            QCOMPARE(settings.integer(SettingsKeys::fixCount), 7);
            QCOMPARE(settings.string(QStringLiteral("installID")), std::optional<QString>(QStringLiteral("ABC")));
            // Changing another key makes the store write the file anew, which is when an undecoded
            // value could be dropped.
            settings.setInteger(SettingsKeys::fixCount, 8);
        }
        const QJsonObject written = QJsonDocument::fromJson(readFile(path)).object().value(QStringLiteral("values")).toObject();
        QCOMPARE(written.value(QStringLiteral("newer")), odd);
        // One odd value is no reason to move the file aside. QDir::Hidden brings in the dot-named
        // temporary files, so none of those may remain either.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("settings.json")});
        Settings reloaded(path);
        QCOMPARE(reloaded.integer(SettingsKeys::fixCount), 8);
        QCOMPARE(reloaded.boolValue(SettingsKeys::autoFix), true);

        // A value the user sets replaces the kept one; removing the key removes it.
        reloaded.setBool(QStringLiteral("newer"), true);
        QCOMPARE(Settings(path).boolValue(QStringLiteral("newer")), true);
        reloaded.setObject(QStringLiteral("newer"), std::nullopt);
        QVERIFY(!QJsonDocument::fromJson(readFile(path)).object().value(QStringLiteral("values")).toObject().contains(QStringLiteral("newer")));
    }

    // A device name a damaged disk spoilt: that value is kept unread, every other setting stands.
    void bytesThatAreNotUtf8CostOnlyTheirValue()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        // Byte 0xff never occurs in UTF-8, and 0xe9 opens a three-byte sequence that the closing
        // quote breaks off. One sits in a dictionary's key, the other in a plain string.
        const QByteArray original = "{\"format\": \"calmport-settings-1\", \"values\": {"
                                    "\"autoFix\": {\"bool\": true}, \"fixCount\": {\"int\": \"7\"},"
                                    "\"names\": {\"dict\": {\"Head\xffset\": {\"string\": \"x\"}}},"
                                    "\"label\": {\"string\": \"caf\xe9\"}}}";
        writeFile(path, original);
        // The two are "names" and "label": a bad byte deep inside a dictionary counts against the
        // whole top-level value.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^2 values in .* are not UTF-8; kept them unread")));
        {
            Settings settings(path);
            QCOMPARE(settings.boolValue(SettingsKeys::autoFix), true);
            QCOMPARE(settings.integer(SettingsKeys::fixCount), 7);
            QVERIFY(!settings.object(QStringLiteral("names")));
            QVERIFY(!settings.object(QStringLiteral("label")));
            settings.setInteger(SettingsKeys::fixCount, 8);
        }
        // Unlike an unknown type, these bytes cannot pass through a rewrite: the new file holds
        // U+FFFD in their place. The copy set aside is what keeps the original exactly.
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("settings.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(dir.filePath(aside.first())), original);
        const QJsonObject written = QJsonDocument::fromJson(readFile(path)).object().value(QStringLiteral("values")).toObject();
        QCOMPARE(written.value(QStringLiteral("label")).toObject().value(QStringLiteral("string")).toString(), QStringLiteral("caf\uFFFD"));
        QVERIFY(written.contains(QStringLiteral("names")));
        QCOMPARE(Settings(path).integer(SettingsKeys::fixCount), 8);
    }

    void fileThatCannotBeReadIsNeverWrittenOver()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        {
            Settings original(path);
            original.setBool(SettingsKeys::autoFix, true);
        }
        const QByteArray contents = readFile(path);
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        {
            // Must be in place before the store opens the file: under root the missing permissions
            // would not stop the read, and the case would not arise.
            WithoutFileOverride asAUser;
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot read .*settings.json.*running on defaults")));
            Settings settings(path);
            QVERIFY(!settings.object(SettingsKeys::autoFix));
            // The store never learned what the file holds, so saving now would replace the user's
            // settings with defaults plus this one value.
            settings.setInteger(SettingsKeys::fixCount, 3);
            QCOMPARE(settings.integer(SettingsKeys::fixCount), 3); // the run goes on in memory
        }
        // The test needs to read the file itself again to compare it.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(readFile(path), contents);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("settings.json")});
    }

    void leftoverTemporariesGoAtStart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        // The temporary store is gone by the end of this statement, leaving a real settings file
        // for the later start to load.
        Settings(path).setBool(SettingsKeys::autoFix, true);
        const QString stale = dir.filePath(QStringLiteral(".settings.json.tmp-a1B2c3"));
        const QString live = dir.filePath(QStringLiteral(".settings.json.tmp-Z9y8X7"));
        // Shares the beginning of the name but not the ".settings.json.tmp-" pattern, so the
        // cleanup must pass it by.
        const QString other = dir.filePath(QStringLiteral("settings.json.backup"));
        for (const QString &file : {stale, live, other})
            writeFile(file, "{\"format\": ");
        // A writer still at work holds a lock on its temporary file.
        QFile writing(live);
        QVERIFY(writing.open(QIODevice::ReadOnly));
        // An flock lock belongs to this open file, so it counts against other opens even within
        // the same process. It lasts until "writing" is closed, after the checks below.
        QCOMPARE(::flock(writing.handle(), LOCK_EX), 0);

        Settings settings(path);
        QVERIFY(settings.boolValue(SettingsKeys::autoFix));
        QVERIFY(!QFile::exists(stale));
        QVERIFY(QFile::exists(live));
        QVERIFY(QFile::exists(other));
    }

    // Two threads set different keys on one store. Each save covers both keys, so without mutual
    // exclusion one thread could write back a stale value of the other's; both must end at 199, in
    // memory and in the file.
    void concurrentWritersAndReaders()
    {
        QTemporaryDir dir;
        Settings settings(dir.filePath(QStringLiteral("settings.json")));
        auto writer = QtConcurrent::run([&settings] {
            for (int i = 0; i < 200; ++i)
                settings.setObject(QStringLiteral("installID"), QVariant(QString::number(i)));
        });
        for (int i = 0; i < 200; ++i)
            settings.setInteger(SettingsKeys::fixCount, i);
        // The writer uses "settings" by reference, and its last value must be saved before the
        // reload.
        writer.waitForFinished();
        QCOMPARE(settings.integer(SettingsKeys::fixCount), 199);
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
        // Kept across rounds: each writer continues from the counter it finds in the file, so a
        // smaller number would mean that saved data was lost.
        qint64 lastCounter = 0;
        for (int round = 0; round < 40; ++round) {
            QProcess process;
            process.start(writer, {path});
            QVERIFY(process.waitForStarted());
            // Only the first round has no file yet; without this wait a slow start could be killed
            // before anything was written.
            if (round == 0)
                QVERIFY(QTest::qWaitFor([&] { return QFile::exists(path); }, calmport::test::eventBoundMs));
            // A pause of 1 to 40 ms lets the kill fall at different points of a write.
            QTest::qSleep(1 + int(QRandomGenerator::global()->bounded(40)));
            ::kill(pid_t(process.processId()), SIGKILL);
            // The writer must be gone before the store opens the path, or it could still be
            // changing the directory being checked.
            QVERIFY(process.waitForFinished());

            Settings reloaded(path); // an unreadable file would be moved aside with a warning
            const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("*.unreadable-*")});
            QVERIFY2(aside.isEmpty(), qPrintable(QStringLiteral("torn file in round %1").arg(round)));
            // The killed writer's temporary file is gone once the store starts again.
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("settings.json")});
            const qint64 counter = reloaded.integer(QStringLiteral("counter"));
            // Equal is allowed: a writer killed before its first counter was saved leaves the
            // number as it was.
            QVERIFY(counter >= lastCounter);
            lastCounter = counter;
        }
        // Guards against an empty pass: had no writer ever saved a counter, every comparison of 0
        // with 0 would have held.
        QVERIFY(lastCounter > 0);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size() >= 1, true);
    }
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "test_settings.moc"
