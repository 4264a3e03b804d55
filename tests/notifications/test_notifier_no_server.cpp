// The notifier on a session bus where no notification server runs.
#include "notifications/notifier.h"
#include "support/event_bound.h"

#include <QSignalSpy>
#include <QTest>

using namespace calmport;

// Posts two notifications that no server takes and checks that each still ends in postFinished, in
// posting order and with 0 as its number, that no warning is logged, and that the callback given
// to the notifier never runs.
class NotifierNoServerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void postIsDroppedSilently()
    {
        int fixes = 0;
        Notifier notifier([&fixes](const QString &) { ++fixes; });
        // The pattern matches any non-empty text, so one warning after this point fails the test;
        // it has to be set before the posts.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QSignalSpy finished(&notifier, &Notifier::postFinished);
        notifier.post(QStringLiteral("mic-codec"), QStringLiteral("Bluetooth mic is lowering sound quality"));
        notifier.post(QStringLiteral("stuck-low-quality"), QStringLiteral("Headphones stuck in low quality"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, calmport::test::eventBoundMs);
        QCOMPARE(finished.at(0), (QVariantList{QStringLiteral("mic-codec"), 0u}));
        QCOMPARE(finished.at(1), (QVariantList{QStringLiteral("stuck-low-quality"), 0u}));
        QCOMPARE(fixes, 0);
    }
};

QTEST_GUILESS_MAIN(NotifierNoServerTest)
#include "test_notifier_no_server.moc"
