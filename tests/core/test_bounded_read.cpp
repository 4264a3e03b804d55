/*
 * Runs readAtMost over an in-memory device: short content comes back whole, and from content far
 * past the limit only a prefix does, with a size above the limit as the sign of excess.
 */
#include "core/bounded_read.h"

#include <QBuffer>
#include <QTest>

using namespace calmport;

class TestBoundedRead : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsWholeOrStopsPastTheLimit_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("whole");
        QTest::newRow("empty") << 0 << 100 << true;
        QTest::newRow("small") << 37 << 100 << true;
        QTest::newRow("exactly the limit") << 100 << 100 << true;
        // All 101 bytes may come back: the result's size, 101 > 100, is what tells the caller that
        // the limit was passed.
        QTest::newRow("one past the limit") << 101 << 100 << true;
        QTest::newRow("several pieces") << 70'000 << 100'000 << true;
        QTest::newRow("far past the limit") << 1'000'000 << 20'000 << false;
    }
    void readsWholeOrStopsPastTheLimit()
    {
        QFETCH(int, size);
        QFETCH(int, limit);
        QFETCH(bool, whole);
        QByteArray contents(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            contents[i] = char('a' + i % 26);
        QBuffer device(&contents);
        QVERIFY(device.open(QIODevice::ReadOnly));

        const QByteArray read = readAtMost(device, limit);
        if (whole) {
            QCOMPARE(read, contents);
        } else {
            // Past the limit, and not much further: the rest is never read.
            QVERIFY(read.size() > limit);
            QVERIFY(read.size() < 2 * limit);
            QCOMPARE(read, contents.left(read.size()));
        }
        // Holds in each row, so a caller can test the size alone: 100 bytes at limit 100 fit, 101
        // do not.
        QCOMPARE(read.size() > limit, size > limit);
    }
};

QTEST_GUILESS_MAIN(TestBoundedRead)
#include "test_bounded_read.moc"
