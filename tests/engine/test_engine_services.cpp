// The services beside the engine, as the composition root wires them: the Fix now hot key,
// the launch-at-login switch and the 6-hour round of the usage events and update checks.
#include "engine/engine_fixture.h"

#include "core/settings_keys.h"
#include "support/event_bound.h"

#include <QSignalSpy>
#include <QTest>

using namespace calmport;
using namespace calmport::test;
using namespace std::chrono_literals;

class EngineServicesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void storedHotkeySwitchIsNormalised_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("expected");
        QTest::newRow("text") << QVariant(QStringLiteral("false")) << true;
        QTest::newRow("integer") << QVariant(qint64(0)) << true;
        QTest::newRow("false") << QVariant(false) << false;
    }

    void storedHotkeySwitchIsNormalised()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, expected);
        EngineFixture f;
        f.settings.setObject(SettingsKeys::hotkey, stored);
        f.start();
        QCOMPARE(f.services->hotkey.isEnabled(), expected);
        QCOMPARE(f.settings.object(SettingsKeys::hotkey), std::optional<QVariant>(expected));
        QCOMPARE(f.hotkey->setCalls, QList<bool>{expected});
    }

    void hotkeyAndShortcutWiring()
    {
        EngineFixture f;
        f.settings.setBool(SettingsKeys::hotkey, false);
        f.start();
        QVERIFY(!f.services->hotkey.isEnabled());

        // Recording while switched off switches the hot key on.
        const Shortcut recorded{0x31, 0x1100, QStringLiteral("Space")};
        f.services->hotkey.setShortcut(recorded);
        QVERIFY(f.services->hotkey.isEnabled());
        QCOMPARE(f.settings.boolValue(SettingsKeys::hotkey), true);
        QCOMPARE(Shortcut::saved(f.settings), recorded);
        QCOMPARE(f.services->hotkey.shortcut(), recorded);

        // Taken by another application: the switch shows off, the setting keeps the wish.
        f.hotkey->accept = false;
        f.services->hotkey.setEnabled(true);
        QVERIFY(!f.services->hotkey.isEnabled());
        QCOMPARE(f.settings.boolValue(SettingsKeys::hotkey), true);

        // A service that answers later: its answers, and later changes, are what the switch shows.
        f.hotkey->accept = true;
        f.services->hotkey.setEnabled(true);
        QVERIFY(f.services->hotkey.isEnabled());
        f.hotkey->answered(false);
        QVERIFY(!f.services->hotkey.isEnabled());
        f.hotkey->answered(true);
        QVERIFY(f.services->hotkey.isEnabled());
        QCOMPARE(f.settings.boolValue(SettingsKeys::hotkey), true);

        // The press runs fixNow: nothing detected, so the re-select rule.
        f.hotkeyAction();
        QTRY_COMPARE_WITH_TIMEOUT(f.reselect->state().fixCalls, 1, calmport::test::eventBoundMs);
    }

    void launchAtLoginReadsBackTheRealState()
    {
        EngineFixture f;
        f.start();
        f.services->launchAtLogin.setEnabled(true);
        QVERIFY(f.services->launchAtLogin.isEnabled());
        f.loginItem.refuse = true;
        QSignalSpy spy(&f.services->launchAtLogin, &LaunchAtLogin::enabledChanged);
        f.services->launchAtLogin.setEnabled(false);
        QVERIFY(f.services->launchAtLogin.isEnabled());
        QCOMPARE(spy.size(), 1); // notified, so a switch springs back
    }

    void timerTicksTwiceIn13Hours()
    {
        EngineFixture f;
        f.start();
        QCOMPARE(f.usage.activeCalls, 1);
        f.clock.advance(13h);
        QCOMPARE(f.usage.activeCalls, 3);
    }
};

QTEST_GUILESS_MAIN(EngineServicesTest)
#include "test_engine_services.moc"
