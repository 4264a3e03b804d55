// The hot key on a session bus where no desktop portal answers.
#include "shortcut/hotkey.h"

#include "shortcut/fix_hotkey.h"
#include "core/settings.h"
#include "core/settings_keys.h"
#include "support/event_bound.h"

#include <QTest>

using namespace calmport;

class HotkeyPortalAbsentTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Without a portal nothing is registered: the switch shows off, however often it is
    // switched on, and the setting keeps the wish.
    void switchShowsOff()
    {
        qputenv("WAYLAND_DISPLAY", "wayland-calmport-test");
        Settings settings;
        FixHotkey fixHotkey(settings, Hotkey::factory(), {});
        QTRY_VERIFY_WITH_TIMEOUT(!fixHotkey.isEnabled(), calmport::test::eventBoundMs);
        fixHotkey.setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(!fixHotkey.isEnabled(), calmport::test::eventBoundMs);
        fixHotkey.setShortcut(Shortcut{40, Shortcut::control | Shortcut::option, QStringLiteral("K")});
        QTRY_VERIFY_WITH_TIMEOUT(!fixHotkey.isEnabled(), calmport::test::eventBoundMs);
        QVERIFY(settings.boolValue(SettingsKeys::hotkey));
    }
};

QTEST_GUILESS_MAIN(HotkeyPortalAbsentTest)
#include "test_hotkey_portal_absent.moc"
