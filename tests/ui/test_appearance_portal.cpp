/*
 * Plays a desktop's settings portal on the session bus with a mock process and checks which color
 * scheme AppearancePortal reports and how often it signals a change. Tests start the mock with
 * startPortal(), change its value with setScheme() and wait for schemeChanged. A portal started
 * before the AppearancePortal exercises the first read, one started after it the late arrival.
 * Answers come from another process, so each wait has a limit, and a later known change shows that
 * nothing unwanted came before it.
 */
#include "support/dbus_mock_process.h"

#include "ui/appearance_portal.h"
#include "support/event_bound.h"

#include <QSignalSpy>
#include <QTest>

using namespace calmport;
using namespace calmport::test;

namespace {

using Scheme = AppearancePortal::Scheme;

// The mock takes the well-known name of the real desktop portal, so the class under test finds it
// without being told. Only one can own the name at a time.
const QString portalName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Null when the mock doesn't start, so callers check before use. The caller owns the process, and
// the portal leaves the bus when the pointer is reset.
std::unique_ptr<DBusMockProcess> startPortal(const QString &parameters)
{
    auto portal = std::make_unique<DBusMockProcess>(QDBusConnection::SessionBus, qEnvironmentVariable("CALMPORT_SOURCE_DIR") + QStringLiteral("/tests/ui/settings_portal.py"),
                                                    portalName, parameters);
    return portal->start() ? std::move(portal) : nullptr;
}

// The portal's numbers are 0 for no preference, 1 for dark and 2 for light. They must go out
// unsigned, as the setting is on the bus.
void setScheme(const DBusMockProcess &portal, uint scheme)
{
    portal.call(portalPath, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("SetColorScheme"), {scheme});
}

} // namespace

// Runs on a private session bus; each case starts its own settings portal.
class TestAppearancePortal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsTheSchemeAtStart_data()
    {
        QTest::addColumn<QString>("parameters");
        QTest::addColumn<int>("scheme"); // -1: the portal has none
        QTest::addColumn<Scheme>("expected");
        QTest::newRow("dark") << QString() << 1 << Scheme::dark;
        QTest::newRow("light") << QString() << 2 << Scheme::light;
        QTest::newRow("no preference") << QString() << 0 << Scheme::unknown;
        QTest::newRow("not set") << QString() << -1 << Scheme::unknown;
        // Version 1 of the settings interface has no ReadOne, so the value must come through the
        // older Read.
        QTest::newRow("dark, portal with Read only") << QStringLiteral("{\"version\": 1}") << 1 << Scheme::dark;
        QTest::newRow("light, portal with Read only") << QStringLiteral("{\"version\": 1}") << 2 << Scheme::light;
    }

    void readsTheSchemeAtStart()
    {
        QFETCH(QString, parameters);
        QFETCH(int, scheme);
        QFETCH(Scheme, expected);
        const auto portal = startPortal(parameters);
        QVERIFY(portal);
        // Set before the AppearancePortal exists, so the scheme can only come from its first read
        // and not from a change signal.
        if (scheme >= 0)
            setScheme(*portal, uint(scheme));
        AppearancePortal appearance(QDBusConnection::sessionBus());
        // wait() counts only signals emitted while it runs. The test relies on the first answer
        // coming through the event loop, not from within the constructor.
        QSignalSpy changed(&appearance, &AppearancePortal::schemeChanged);
        if (expected != Scheme::unknown) {
            QVERIFY(changed.wait(10000));
            QCOMPARE(appearance.scheme(), expected);
        } else {
            // The change to dark comes after the answer to the first read: had that answer
            // been a scheme, there would be no change or two.
            setScheme(*portal, 1);
            QVERIFY(changed.wait(10000));
            QCOMPARE(appearance.scheme(), Scheme::dark);
        }
        // Handles events already queued, so a second signal waiting there would still be counted.
        QTest::qWait(0);
        QCOMPARE(changed.count(), 1);
    }

    // The portal signals dark while the first read is on its way back with light: the read is
    // older news. A last change to no preference shows that nothing came in between.
    void aReadAnsweredAfterAChangeIsOlderNews()
    {
        const auto portal = startPortal(QStringLiteral("{\"change_while_reading\": true}"));
        QVERIFY(portal);
        setScheme(*portal, 2);
        AppearancePortal appearance(QDBusConnection::sessionBus());
        // Keeps the scheme at each signal, so a short-lived wrong value shows up even if it is
        // corrected at once.
        QList<Scheme> seen;
        connect(&appearance, &AppearancePortal::schemeChanged, &appearance, [&] { seen.append(appearance.scheme()); });
        QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), calmport::test::eventBoundMs);
        setScheme(*portal, 0);
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, calmport::test::eventBoundMs);
        // If the late answer had won, light would stand between these two.
        QCOMPARE(seen, (QList<Scheme>{Scheme::dark, Scheme::unknown}));
    }

    void followsChangesAndThePortalLeaving()
    {
        AppearancePortal appearance(QDBusConnection::sessionBus());
        QSignalSpy changed(&appearance, &AppearancePortal::schemeChanged);
        QCOMPARE(appearance.scheme(), Scheme::unknown);
        // A portal that comes later is read when it appears.
        auto portal = startPortal({});
        QVERIFY(portal);
        setScheme(*portal, 2);
        QTRY_COMPARE_WITH_TIMEOUT(appearance.scheme(), Scheme::light, calmport::test::eventBoundMs);
        setScheme(*portal, 1);
        QTRY_COMPARE_WITH_TIMEOUT(appearance.scheme(), Scheme::dark, calmport::test::eventBoundMs);
        setScheme(*portal, 0);
        QTRY_COMPARE_WITH_TIMEOUT(appearance.scheme(), Scheme::unknown, calmport::test::eventBoundMs);
        // Dark again before the portal goes; from unknown, its leaving would cause no change to
        // see.
        setScheme(*portal, 1);
        QTRY_COMPARE_WITH_TIMEOUT(appearance.scheme(), Scheme::dark, calmport::test::eventBoundMs);
        portal.reset();
        QTRY_COMPARE_WITH_TIMEOUT(appearance.scheme(), Scheme::unknown, calmport::test::eventBoundMs);
        // Light, dark, unknown, dark and unknown after the leaving make five; an extra signal
        // without a new scheme would break the count.
        QCOMPARE(changed.count(), 5);
    }
};

QTEST_GUILESS_MAIN(TestAppearancePortal)
#include "test_appearance_portal.moc"
