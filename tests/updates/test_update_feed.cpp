// The update feed: decoding, the host check, version order, and who asks at all.
#include "support/https_test_server.h"
#include "support/test_bundle.h"

#include "updates/updater.h"
#include "updates/version_order.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace calmport;
using namespace calmport::test;

// Checks how an installed copy decides whether a newer release exists. Version order is tested on
// its own through compareVersions; the other tests write a bundle, put a feed document on a local
// HTTPS server and call availableRelease, which returns the release or nothing. Bad documents, a
// missing or stalled feed, an unknown certificate and a bundle outside the Applications folder all
// have to end in nothing. Server and folder are shared by all tests, so each one sets the bundle
// and feed it needs.
class UpdateFeedTest : public QObject
{
    Q_OBJECT

    HttpsTestServer server;
    QTemporaryDir dir;

    // Directly inside Applications, the place from which the updater does ask;
    // notInstalledMakesNoRequest covers other places.
    QString installedBundle() const { return dir.path() + QStringLiteral("/Applications/Calmport"); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(server.start()); }

    void versionOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order"); // of a against b

        // Parts compare as numbers: 10 is more than 9, though as text "1.10" would sort before
        // "1.9".
        QTest::newRow("1.10 after 1.9") << "1.10" << "1.9" << 1;
        QTest::newRow("2.0 after 1.99") << "2.0" << "1.99" << 1;
        // When all shared parts are equal, the version with a further part is the later one.
        QTest::newRow("1.2.1 after 1.2") << "1.2.1" << "1.2" << 1;
        QTest::newRow("1.2 equals 1.2") << "1.2" << "1.2" << 0;
        QTest::newRow("10 after 9") << "10" << "9" << 1;
        // 02 and 2 have the same value, so the two versions are equal although their texts differ.
        QTest::newRow("leading zeros count by value") << "1.02" << "1.2" << 0;
        QTest::newRow("letters by code") << "1.0b" << "1.0a" << 1;
        // By character code 'a' is 97 and 'B' is 66, so the lower-case letter comes later.
        QTest::newRow("case matters") << "1.0a" << "1.0B" << 1;
        // These parts do not fit a 64-bit integer, so converting them would fail or overflow. The
        // one with more digits is the larger.
        QTest::newRow("longer than any integer") << "1.100000000000000000000" << "1.99999999999999999999" << 1;
        QTest::newRow("anything after nothing") << "0.1" << "0" << 1;
    }
    void versionOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        // Turns the table's number into an ordering: 1 <=> 0 is greater, 0 <=> 0 is equal.
        const auto expected = order <=> 0;
        QCOMPARE(compareVersions(a, b), expected);
        // Swapping the arguments must give the opposite answer, so each row also covers the "less"
        // case.
        QCOMPARE(compareVersions(b, a), 0 <=> order);
    }

    void feed_data()
    {
        QTest::addColumn<QString>("running");   // "-" for no short version in Info.json
        QTest::addColumn<QByteArray>("document"); // $URL is the archive on the feed's host
        QTest::addColumn<QString>("expected");  // the release's version, or empty for nothing

        // 64 hex digits, the length of a SHA-256 in text form. The feed check downloads no
        // archive, so the digest need not match one.
        const QByteArray sha = "\"sha256\": \"" + QByteArray(64, 'a') + "\"";
        QTest::newRow("equal version") << "1.9" << "{\"version\": \"1.9\", \"url\": \"$URL\", " + sha + "}" << "";
        QTest::newRow("1.10 after 1.9") << "1.9" << "{\"version\": \"1.10\", \"url\": \"$URL\", " + sha + "}" << "1.10";
        // 1.1.9 has more parts, but the second part decides first: 1 is less than 2.
        QTest::newRow("older feed") << "1.2" << "{\"version\": \"1.1.9\", \"url\": \"$URL\", " + sha + "}" << "";
        // A bundle without a version counts as older than any release, so even 0.1 is offered.
        QTest::newRow("no running version") << "-" << "{\"version\": \"0.1\", \"url\": \"$URL\", " + sha + "}" << "0.1";
        // Newer and complete, so only the url can be the reason for refusing it. The same holds
        // for the plain http and relative url rows.
        QTest::newRow("foreign host") << "1.0" << "{\"version\": \"2.0\", \"url\": \"https://downloads.example.org/Calmport.tar.gz\", " + sha + "}" << "";
        QTest::newRow("plain http on the same host") << "1.0" << "{\"version\": \"2.0\", \"url\": \"http://127.0.0.1/Calmport.tar.gz\", " + sha + "}" << "";
        QTest::newRow("missing sha256") << "1.0" << QByteArray("{\"version\": \"2.0\", \"url\": \"$URL\"}") << "";
        // Unknown members are ignored, so the feed can grow without cutting off installed copies.
        QTest::newRow("extra members") << "1.0" << "{\"version\": \"2.0\", \"notes\": [1, 2], \"url\": \"$URL\", \"size\": 5, " + sha + "}" << "2.0";
        QTest::newRow("version not a text") << "1.0" << "{\"version\": 2, \"url\": \"$URL\", " + sha + "}" << "";
        QTest::newRow("relative url") << "1.0" << "{\"version\": \"2.0\", \"url\": \"/Calmport.tar.gz\", " + sha + "}" << "";
        QTest::newRow("not an object") << "1.0" << QByteArray("[\"2.0\"]") << "";
        // What a server might send in place of the feed, such as a maintenance page, counts as no
        // update and not as an error.
        QTest::newRow("not JSON") << "1.0" << QByteArray("<html>maintenance</html>") << "";
    }
    void feed()
    {
        QFETCH(QString, running);
        QFETCH(QByteArray, document);
        QFETCH(QString, expected);

        QVERIFY(writeBundle(installedBundle(), bundleInfo(running == QStringLiteral("-") ? QString() : running)));
        const QUrl archive = server.url(QStringLiteral("/Calmport.tar.gz"));
        // The archive's address is known only once the server runs, so the rows carry $URL and it
        // is filled in here.
        server.put(QStringLiteral("/version.json"), document.replace("$URL", archive.toEncoded()));

        Updater updater(Bundle(installedBundle()), server.webHost());
        const auto release = updater.availableRelease();
        if (expected.isEmpty()) {
            QCOMPARE(release, std::nullopt);
            return;
        }
        // Compares the whole release: the url and digest must come through unchanged along with
        // the version.
        QCOMPARE(release, (Release{expected, archive, QString(64, QLatin1Char('a'))}));
    }

    void missingFeedGivesNothing()
    {
        QVERIFY(writeBundle(installedBundle(), bundleInfo(QStringLiteral("1.0"))));
        // An earlier test may have left a feed on the shared server.
        server.remove(QStringLiteral("/version.json"));
        Updater updater(Bundle(installedBundle()), server.webHost());
        QCOMPARE(updater.availableRelease(), std::nullopt);
        QVERIFY(!server.requests(QStringLiteral("GET"), QStringLiteral("/version.json")).isEmpty());
    }

    void notInstalledMakesNoRequest_data()
    {
        QTest::addColumn<QString>("bundle");
        QTest::newRow("downloads folder") << "/Downloads/Calmport";
        // Being somewhere below Applications is not enough; the bundle has to lie directly in it.
        QTest::newRow("subfolder of Applications") << "/Applications/Tools/Calmport";
    }
    void notInstalledMakesNoRequest()
    {
        QFETCH(QString, bundle);
        const QString path = dir.path() + bundle;
        QVERIFY(writeBundle(path, bundleInfo(QStringLiteral("1.0"))));
        // 9.0 would be an update for the 1.0 bundle, so getting nothing is due to where the bundle
        // lies.
        server.put(QStringLiteral("/version.json"), "{\"version\": \"9.0\", \"url\": \"" + server.url(QStringLiteral("/c.tar.gz")).toEncoded() + "\", \"sha256\": \"00\"}");
        // Counts requests of every kind, so that not even another path may be asked for.
        const qsizetype before = server.requests().size();

        Updater updater(Bundle(path), server.webHost());
        QCOMPARE(updater.availableRelease(), std::nullopt);
        QCOMPARE(server.requests().size(), before);
    }

    // The test certificate is trusted only where a test hands it over.
    void untrustedCertificateGivesNothing()
    {
        QVERIFY(writeBundle(installedBundle(), bundleInfo(QStringLiteral("1.0"))));
        server.put(QStringLiteral("/version.json"), "{\"version\": \"2.0\", \"url\": \"" + server.url(QStringLiteral("/c.tar.gz")).toEncoded() + "\", \"sha256\": \"00\"}");
        WebHost systemTrust = server.webHost();
        // Without the test's own authority, the server's certificate has nothing to vouch for it
        // and the connection fails.
        systemTrust.authorities.clear();
        QCOMPARE(Updater(Bundle(installedBundle()), systemTrust).availableRelease(), std::nullopt);
        // The same feed with the authority in place does give a release, which shows that the
        // certificate alone made the difference.
        QVERIFY(Updater(Bundle(installedBundle()), server.webHost()).availableRelease().has_value());
    }

    void stalledFeedGivesNothing()
    {
        QVERIFY(writeBundle(installedBundle(), bundleInfo(QStringLiteral("1.0"))));
        server.put(QStringLiteral("/version.json"), QByteArray(4096, ' '));
        server.stall(QStringLiteral("/version.json"));
        UpdaterOptions options;
        // availableRelease blocks the test until it gives up, so a limit of 300 ms keeps the wait
        // short.
        options.stallTime = std::chrono::milliseconds(300);
        QCOMPARE(Updater(Bundle(installedBundle()), server.webHost(), options).availableRelease(), std::nullopt);
        server.remove(QStringLiteral("/version.json.stall"));
    }
};

QTEST_GUILESS_MAIN(UpdateFeedTest)
#include "test_update_feed.moc"
