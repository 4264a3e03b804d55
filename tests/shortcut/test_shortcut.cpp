/*
 * Checks how a keyboard shortcut is displayed, compared, built from key presses and kept in
 * settings. The table-driven tests come in pairs: a slot ending in _data declares typed columns
 * and named rows, and Qt Test runs the slot of the same name once per row, where QFETCH reads the
 * columns back. Key presses are tested in two layers, first with position codes and modifier bits
 * given directly, then with a QKeyEvent that has to be translated into them. The settings tests
 * feed in hand-made entries and then write a file and read it back. Each test builds its own
 * values, so none depends on another having run.
 */
#include "shortcut/shortcut.h"

#include "core/settings.h"
#include "core/settings_keys.h"

#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>

#include <linux/input-event-codes.h>

using namespace calmport;

// addColumn and QFETCH carry values through QMetaType, so the column types that Qt does not know
// itself are declared here, at global scope as the macro requires.
Q_DECLARE_METATYPE(calmport::Shortcut)
Q_DECLARE_METATYPE(std::optional<calmport::Shortcut>)
Q_DECLARE_METATYPE(std::optional<QVariant>)

namespace {
constexpr std::uint32_t ctrl = Shortcut::control;
constexpr std::uint32_t opt = Shortcut::option;
constexpr std::uint32_t shift = Shortcut::shift;
constexpr std::uint32_t cmd = Shortcut::command;

// A key press as the X server reports it: keycode = evdev code + 8.
QKeyEvent press(int evdev, int qtKey, Qt::KeyboardModifiers held, const QString &text = {})
{
    // The native scan code is the field that carries the position. For KEY_U, evdev code 22 is
    // sent as 30. The native virtual key and native modifiers stay 0, so a test passes only if the
    // translation works without them.
    return QKeyEvent(QEvent::KeyPress, qtKey, held, quint32(evdev + 8), 0, 0, text);
}
} // namespace

class ShortcutTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Pins the default as literal numbers, because other tests use defaultShortcut() as their
    // expected value and would not notice if it changed. 0x1900 is control, option and command
    // together, without shift.
    void defaultIsControlOptionCommandU()
    {
        const Shortcut shortcut = Shortcut::defaultShortcut();
        QCOMPARE(shortcut.keyCode, 32u);
        QCOMPARE(shortcut.modifiers, 0x1900u);
        QCOMPARE(shortcut.key, QStringLiteral("U"));
        QCOMPARE(shortcut.display(), QStringLiteral("Ctrl+Alt+Super+U"));
    }

    // Linux names: Ctrl, Alt, Shift, Super in that order, joined with "+", then the key.
    void displayKeepsTheModifierOrder_data()
    {
        // The type given to addColumn, the type streamed into the row and the type named in QFETCH
        // must be identical, as Qt Test does not convert between them. This is why plain numbers
        // in such columns are written as 0u or 0x1A00u.
        QTest::addColumn<std::uint32_t>("modifiers");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("shift+command") << (shift | cmd) << QStringLiteral("F5") << QStringLiteral("Shift+Super+F5");
        QTest::newRow("control+option+shift") << 0x1A00u << QStringLiteral("K") << QStringLiteral("Ctrl+Alt+Shift+K");
        // The bits are combined in a scrambled order here to show that the text follows the fixed
        // display order.
        QTest::newRow("all four") << (cmd | shift | opt | ctrl) << QStringLiteral("Space") << QStringLiteral("Ctrl+Alt+Shift+Super+Space");
        QTest::newRow("special key keeps its label") << (ctrl | cmd) << QStringLiteral("←") << QStringLiteral("Ctrl+Super+←");
        QTest::newRow("none") << 0u << QStringLiteral("Key 105") << QStringLiteral("Key 105");
        // Bit 0x1 belongs to none of the four modifiers, so it must neither add a name nor leave a
        // stray "+" in the text.
        QTest::newRow("unknown bits ignored") << (0x1u | cmd) << QStringLiteral("A") << QStringLiteral("Super+A");
    }

    void displayKeepsTheModifierOrder()
    {
        QFETCH(std::uint32_t, modifiers);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        // The key code is 1 in each row although the labels differ, so the text has to come from
        // the modifiers and the label. The extra parentheses keep the commas inside the braces
        // from being read as macro arguments.
        QCOMPARE((Shortcut{1, modifiers, key}.display()), expected);
    }

    void specialKeysTable()
    {
        const auto &labels = Shortcut::specialKeys();
        // The size check catches added or dropped entries that the samples below would miss. For a
        // code that is not in the table, value() returns an empty string, so a missing sample
        // fails its comparison too.
        QCOMPARE(labels.size(), 19);
        QCOMPARE(labels.value(49), QStringLiteral("Space"));
        QCOMPARE(labels.value(123), QStringLiteral("←"));
        QCOMPARE(labels.value(126), QStringLiteral("↑"));
        QCOMPARE(labels.value(122), QStringLiteral("F1"));
        QCOMPARE(labels.value(111), QStringLiteral("F12"));
    }

    // Equality includes the label and its case: the same key code and modifiers with "U" and "u"
    // are two different shortcuts.
    void labelsDiffer()
    {
        QVERIFY(!(Shortcut{32, 0x1900, QStringLiteral("U")} == Shortcut{32, 0x1900, QStringLiteral("u")}));
    }

    // The platform-neutral step: which presses make a shortcut and with what label.
    void fromKeyPress_data()
    {
        QTest::addColumn<std::uint32_t>("keyCode");
        QTest::addColumn<std::uint32_t>("held");
        QTest::addColumn<QString>("characters");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<std::uint32_t>("modifiers");
        QTest::addColumn<QString>("label");
        // The typed character is lower case while the label is upper case, so this row also covers
        // the case conversion.
        QTest::newRow("default") << 32u << (ctrl | opt | cmd) << QStringLiteral("u") << true << 0x1900u << QStringLiteral("U");
        QTest::newRow("shift+command+space") << 49u << (shift | cmd) << QStringLiteral(" ") << true << 0x300u << QStringLiteral("Space");
        // A label from the special key table wins over the typed characters: code 111 gives "F12"
        // even though the press delivers "x".
        QTest::newRow("control+F12 whatever it types") << 111u << ctrl << QStringLiteral("x") << true << ctrl << QStringLiteral("F12");
        // Shift by itself is not enough to make a shortcut. In rejected rows the last two columns
        // are only fillers, since the test returns before it fetches them.
        QTest::newRow("shift+A") << 0u << shift << QStringLiteral("A") << false << 0u << QString();
        QTest::newRow("A alone") << 0u << 0u << QStringLiteral("a") << false << 0u << QString();
        // Without characters, and with no entry in the special key table, the label is built from
        // the code: 105 becomes "Key 105".
        QTest::newRow("no characters") << 105u << opt << QString() << true << opt << QStringLiteral("Key 105");
        QTest::newRow("escape is a key like any other") << 53u << cmd << QString() << true << cmd << QStringLiteral("Key 53");
        QTest::newRow("control+option+K") << 40u << (ctrl | opt) << QStringLiteral("k") << true << 0x1800u << QStringLiteral("K");
    }

    void fromKeyPress()
    {
        QFETCH(std::uint32_t, keyCode);
        QFETCH(std::uint32_t, held);
        QFETCH(QString, characters);
        QFETCH(bool, accepted);
        const auto shortcut = Shortcut::fromKeyPress({keyCode, held, characters});
        // Acceptance is compared first, and a failed QCOMPARE leaves the function, so the optional
        // is dereferenced further down only when it holds a value.
        QCOMPARE(shortcut.has_value(), accepted);
        if (!accepted)
            return;
        QFETCH(std::uint32_t, modifiers);
        QFETCH(QString, label);
        QCOMPARE(*shortcut, (Shortcut{keyCode, modifiers, label}));
    }

    // The Qt layer: positions come from the native keycode, never from the character, and
    // Control/Alt/Shift/Super stand for Control/Option/Shift/Command.
    void fromQtEvent_data()
    {
        QTest::addColumn<int>("evdev");
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<int>("held");
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<Shortcut>>("expected");
        // The modifier flags travel through the table as int and are turned back into
        // Qt::KeyboardModifiers when the event is made.
        const int ctrlAltSuper = int(Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        // With Control held, the text of U is the control character 0x15, which cannot serve as a
        // label. The expected "U" has to come from the Qt key value instead.
        QTest::newRow("ctrl+alt+super+u") << KEY_U << int(Qt::Key_U) << ctrlAltSuper << QStringLiteral("\x15") << std::optional(Shortcut::defaultShortcut());
        // A French layout types A at the Q position: the shortcut names the position, labelled A.
        QTest::newRow("layout moves the character") << KEY_Q << int(Qt::Key_A) << int(Qt::ControlModifier) << QString() << std::optional(Shortcut{12, ctrl, QStringLiteral("A")});
        QTest::newRow("shift+super+space") << KEY_SPACE << int(Qt::Key_Space) << int(Qt::ShiftModifier | Qt::MetaModifier) << QStringLiteral(" ") << std::optional(Shortcut{49, 0x300, QStringLiteral("Space")});
        QTest::newRow("ctrl+F12") << KEY_F12 << int(Qt::Key_F12) << int(Qt::ControlModifier) << QString() << std::optional(Shortcut{111, ctrl, QStringLiteral("F12")});
        // The keypad flag is set on the event but must leave no trace in the result, which holds
        // option alone. The position is still the keypad's own, 83, although the label is a plain
        // "1".
        QTest::newRow("keypad and caps ignored") << KEY_KP1 << int(Qt::Key_1) << int(Qt::AltModifier | Qt::KeypadModifier) << QStringLiteral("1") << std::optional(Shortcut{83, opt, QStringLiteral("1")});
        QTest::newRow("no character: Key label") << KEY_F13 << int(Qt::Key_F13) << int(Qt::AltModifier) << QString() << std::optional(Shortcut{105, opt, QStringLiteral("Key 105")});
        // Key_unknown stands for no character, so the label falls back to the event's text, in
        // upper case: "é" becomes "É".
        QTest::newRow("text when the key value is no character") << KEY_GRAVE << int(Qt::Key_unknown) << int(Qt::ControlModifier) << QStringLiteral("é") << std::optional(Shortcut{50, ctrl, QStringLiteral("É")});
        QTest::newRow("shift+a") << KEY_A << int(Qt::Key_A) << int(Qt::ShiftModifier) << QStringLiteral("A") << std::optional<Shortcut>();
        QTest::newRow("a") << KEY_A << int(Qt::Key_A) << 0 << QStringLiteral("a") << std::optional<Shortcut>();
        // Keys the position codes do not name get a code of their own, labelled by it.
        QTest::newRow("Print") << KEY_SYSRQ << int(Qt::Key_Print) << int(Qt::ControlModifier) << QString() << std::optional(Shortcut{227, ctrl, QStringLiteral("Key 227")});
        // The codes expected for these keys are the evdev code plus 128: Print 99 gives 227, Pause
        // 119 gives 247, Menu 127 gives 255 and play/pause 164 gives 292.
        QTest::newRow("Pause") << KEY_PAUSE << int(Qt::Key_Pause) << int(Qt::AltModifier) << QString() << std::optional(Shortcut{247, opt, QStringLiteral("Key 247")});
        QTest::newRow("Menu") << KEY_COMPOSE << int(Qt::Key_Menu) << int(Qt::ControlModifier | Qt::AltModifier) << QString() << std::optional(Shortcut{255, ctrl | opt, QStringLiteral("Key 255")});
        QTest::newRow("media key") << KEY_PLAYPAUSE << int(Qt::Key_MediaTogglePlayPause) << int(Qt::MetaModifier) << QString() << std::optional(Shortcut{292, cmd, QStringLiteral("Key 292")});
    }

    void fromQtEvent()
    {
        QFETCH(int, evdev);
        QFETCH(int, qtKey);
        QFETCH(int, held);
        QFETCH(QString, text);
        QFETCH(std::optional<Shortcut>, expected);
        const QKeyEvent event = press(evdev, qtKey, Qt::KeyboardModifiers(held), text);
        // Comparing the optionals covers both outcomes at once: a rejected press must give an
        // empty one, an accepted press an equal shortcut.
        QCOMPARE(Shortcut::fromEvent(event), expected);
    }

    void savedFallsBackToDefault_data()
    {
        QTest::addColumn<std::optional<QVariant>>("stored");
        QTest::addColumn<Shortcut>("expected");
        // Builds a stored dictionary from up to three entries. An invalid QVariant, written {} in
        // the rows, leaves its entry out entirely, which is how the "missing" rows are made.
        const auto entry = [](QVariant keyCode, QVariant modifiers, QVariant key) {
            QVariantMap map;
            if (keyCode.isValid())
                map.insert(QStringLiteral("keyCode"), keyCode);
            if (modifiers.isValid())
                map.insert(QStringLiteral("modifiers"), modifiers);
            if (key.isValid())
                map.insert(QStringLiteral("key"), key);
            return std::optional<QVariant>(map);
        };
        const Shortcut fallback = Shortcut::defaultShortcut();
        const QVariant k(QStringLiteral("K"));
        QTest::newRow("nothing stored") << std::optional<QVariant>() << fallback;
        QTest::newRow("not a dictionary") << std::optional<QVariant>(QStringLiteral("⌘K")) << fallback;
        QTest::newRow("valid") << entry(qint64(40), qint64(0x1800), k) << Shortcut{40, 0x1800, QStringLiteral("K")};
        // 0x200 is shift alone. A key press with only shift is refused, but a stored shortcut with
        // it is accepted: reading checks the types and ranges of the entries, not the choice of
        // modifiers.
        QTest::newRow("without control, option or command") << entry(qint64(40), qint64(0x200), k) << Shortcut{40, 0x200, QStringLiteral("K")};
        QTest::newRow("key missing") << entry(qint64(40), qint64(0x1800), {}) << fallback;
        QTest::newRow("key not text") << entry(qint64(40), qint64(0x1800), qint64(7)) << fallback;
        QTest::newRow("keyCode missing") << entry({}, qint64(0x1800), k) << fallback;
        // QVariant could convert the text "40" to a number, and true to 1 in the next row. Both
        // must be refused, so the stored type counts and not just whether a conversion succeeds.
        QTest::newRow("keyCode text") << entry(QStringLiteral("40"), qint64(0x1800), k) << fallback;
        QTest::newRow("keyCode boolean") << entry(true, qint64(0x1800), k) << fallback;
        QTest::newRow("modifiers missing") << entry(qint64(40), {}, k) << fallback;
        // 6144.0 equals 0x1800 exactly, so this row fails only because of its type.
        QTest::newRow("modifiers real") << entry(qint64(40), 6144.0, k) << fallback;
        // Cut down to 32 unsigned bits, -1 would become 0xFFFFFFFF, a value that the last row
        // accepts.
        QTest::newRow("keyCode negative") << entry(qint64(-1), qint64(0x1800), k) << fallback;
        // The low 32 bits of 0x100001800 are 0x1800, so the range has to be checked before
        // narrowing or this would pass as a valid value.
        QTest::newRow("modifiers beyond 32 bits") << entry(qint64(40), qint64(0x100001800), k) << fallback;
        QTest::newRow("largest 32-bit values") << entry(qint64(0xFFFFFFFF), qint64(0xFFFFFFFF), k) << Shortcut{0xFFFFFFFF, 0xFFFFFFFF, QStringLiteral("K")};
    }

    void savedFallsBackToDefault()
    {
        QFETCH(std::optional<QVariant>, stored);
        QFETCH(Shortcut, expected);
        Settings settings;
        // With an empty optional nothing is written, so that row reads a key that was not set by
        // the test.
        if (stored)
            settings.setObject(SettingsKeys::shortcut, stored);
        QCOMPARE(Shortcut::saved(settings), expected);
        // Reading never rewrites what is stored.
        QCOMPARE(settings.object(SettingsKeys::shortcut), stored);
    }

    void saveWritesTheThreeEntriesAndSurvivesAReload()
    {
        // Declared before both Settings objects so that it is destroyed after them; its destructor
        // removes the directory and the file in it.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        // The largest key code shows that the value stays unsigned on its way through the file.
        // Read back as -1, it would be refused and the default returned.
        const Shortcut recorded{0xFFFFFFFF, 0x300, QStringLiteral("Space")};
        {
            // The inner block ends the first Settings object before the second one opens the same
            // path, so the two are not alive together.
            Settings settings(path);
            recorded.save(settings);
            const QVariantMap expected{{QStringLiteral("keyCode"), qint64(0xFFFFFFFF)},
                                       {QStringLiteral("modifiers"), qint64(0x300)},
                                       {QStringLiteral("key"), QStringLiteral("Space")}};
            QCOMPARE(settings.dictionary(SettingsKeys::shortcut), std::optional(expected));
        }
        Settings reloaded(path);
        QCOMPARE(Shortcut::saved(reloaded), recorded);
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display; the key events are
// plain objects that are passed directly to the code under test. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ShortcutTest)
#include "test_shortcut.moc"
