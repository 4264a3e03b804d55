// The hot key on a session bus where no desktop portal answers.
#include "shortcut/hotkey.h"
#include "shortcut/hotkey_backends.h"

#include <QTest>

using namespace calmport;

class HotkeyPortalAbsentTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nothingCanRegister()
    {
        Hotkey hotkey(Shortcut::defaultShortcut(), [] {}, makePortalHotkeyBackend());
        // Once the portal's absence is known every registration is refused.
        QTRY_VERIFY(!hotkey.use(Shortcut::defaultShortcut()));
        QVERIFY(!hotkey.set(true));
    }
};

QTEST_GUILESS_MAIN(HotkeyPortalAbsentTest)
#include "test_hotkey_portal_absent.moc"
