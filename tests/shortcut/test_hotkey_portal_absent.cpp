// The hot key on a session bus where no desktop portal answers.
#include "shortcut/hotkey.h"

#include "support/manual_clock.h"

#include "engine/engine.h"
#include "core/settings.h"
#include "core/settings_keys.h"

#include <QTest>

using namespace calmport;
using namespace calmport::test;

class HotkeyPortalAbsentTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Without a portal nothing is registered: the switch shows off, however often it is
    // switched on, and the setting keeps the wish.
    void switchShowsOff()
    {
        qputenv("WAYLAND_DISPLAY", "wayland-calmport-test");
        ManualClock clock;
        Settings settings;
        EngineDeps deps{settings, clock, {}};
        deps.makeHotkey = Hotkey::factory();
        Engine engine(std::move(deps));
        QTRY_VERIFY(!engine.hotkeyEnabled());
        engine.setHotkeyEnabled(true);
        QTRY_VERIFY(!engine.hotkeyEnabled());
        engine.setShortcut(Shortcut{40, Shortcut::control | Shortcut::option, QStringLiteral("K")});
        QTRY_VERIFY(!engine.hotkeyEnabled());
        QVERIFY(settings.boolValue(SettingsKeys::hotkey));
        clock.drain();
    }
};

QTEST_GUILESS_MAIN(HotkeyPortalAbsentTest)
#include "test_hotkey_portal_absent.moc"
