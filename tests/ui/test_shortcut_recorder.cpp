/*
 * Checks a RecorderButton in a real window: what it shows, whether it is recording, and what it
 * reports through its recorded signal. Each test builds its own Window, waits until it is active,
 * since a widget has keyboard focus only in an active window, then puts the recorder in the state
 * it needs and sends keys with press. The recorder reports a finished combination but keeps
 * showing the old shortcut until the owner calls setShortcut, so the tests check the label and the
 * signal separately.
 */
#include "shortcut/shortcut_recorder.h"
#include "support/event_bound.h"

#include <QLineEdit>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace calmport;

// Lets QSignalSpy keep a Shortcut in a QVariant, so the tests can read it back with
// value<Shortcut>().
Q_DECLARE_METATYPE(calmport::Shortcut)

namespace {

// A key press as the X server delivers it: the key's position (its X keycode) travels with the
// event, and window shortcuts get their chance first.
void press(QWidget *widget, Qt::Key key, Qt::KeyboardModifiers modifiers, quint32 xKeycode, const QString &text = {})
{
    // Follows Qt's own order: the widget gets a ShortcutOverride first, and if it accepts that,
    // the shortcut map is not asked. True means a window shortcut took the key, so no KeyPress or
    // KeyRelease follows.
    if (qt_sendShortcutOverrideEvent(widget, 0, key, modifiers, text))
        return;
    // The X keycode goes in as the native scan code; the virtual key and native modifiers stay 0.
    QKeyEvent event(QEvent::KeyPress, key, modifiers, xKeycode, 0, 0, text);
    QApplication::sendEvent(widget, &event);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, xKeycode, 0, 0, text);
    QApplication::sendEvent(widget, &release);
}

constexpr quint32 xK = 45, xL = 46, xEscape = 9, xControl = 37, xPrint = 107, xMenu = 135;

} // namespace

class TestShortcutRecorder : public QObject
{
    Q_OBJECT

    struct Window
    {
        // The window owns both children, so it must be declared before them; the spy needs the
        // recorder to exist and so comes last.
        QWidget window;
        RecorderButton *recorder = new RecorderButton(&window);
        QLineEdit *elsewhere = new QLineEdit(&window);
        QSignalSpy recorded{recorder, &RecorderButton::recorded};

        Window()
        {
            auto *layout = new QVBoxLayout(&window);
            layout->addWidget(recorder);
            layout->addWidget(elsewhere);
            window.show();
            window.activateWindow();
        }
    };

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<Shortcut>(); }

    void clickingTogglesRecording()
    {
        Window w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window, calmport::test::eventBoundMs));
        QCOMPARE(w.recorder->text(), QStringLiteral("Ctrl+Alt+Super+U"));
        QTest::mouseClick(w.recorder, Qt::LeftButton);
        QVERIFY(w.recorder->isRecording());
        QCOMPARE(w.recorder->text(), QStringLiteral("Press shortcut..."));
        QVERIFY(w.recorder->hasFocus());
        QTest::mouseClick(w.recorder, Qt::LeftButton);
        QVERIFY(!w.recorder->isRecording());
        QCOMPARE(w.recorder->text(), QStringLiteral("Ctrl+Alt+Super+U"));
        // The second click drops the recording without a report.
        QCOMPARE(w.recorded.count(), 0);
    }

    void combinationWithoutControlAltOrSuperKeepsRecording_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Shift+K") << int(Qt::ShiftModifier);
        QTest::newRow("K alone") << int(Qt::NoModifier);
    }

    // A refused combination does not end the recording, so the user can simply press another one.
    void combinationWithoutControlAltOrSuperKeepsRecording()
    {
        QFETCH(int, modifiers);
        Window w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window, calmport::test::eventBoundMs));
        QTest::mouseClick(w.recorder, Qt::LeftButton);
        press(w.recorder, Qt::Key_K, Qt::KeyboardModifiers(modifiers), xK, QStringLiteral("k"));
        QVERIFY(w.recorder->isRecording());
        QCOMPARE(w.recorder->text(), QStringLiteral("Press shortcut..."));
        QCOMPARE(w.recorded.count(), 0);
        // Pressing a modifier on its way to a combination is no attempt at all.
        press(w.recorder, Qt::Key_Control, Qt::ControlModifier, xControl);
        QVERIFY(w.recorder->isRecording());
    }

    void acceptableCombinationIsReportedOnce()
    {
        Window w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window, calmport::test::eventBoundMs));
        QTest::mouseClick(w.recorder, Qt::LeftButton);
        press(w.recorder, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, xK, QStringLiteral("k"));
        QVERIFY(!w.recorder->isRecording());
        QCOMPARE(w.recorded.count(), 1);
        const auto shortcut = w.recorded.at(0).at(0).value<Shortcut>();
        // Ctrl+Alt gives 0x1800 and Ctrl+Shift gives 0x1200 further down: they share 0x1000 and
        // differ in 0x0800 against 0x0200. The key code is a translated one: X keycode 45 goes in
        // and 40 comes out.
        QCOMPARE(shortcut.modifiers, 0x1800u);
        QCOMPARE(shortcut.key, QStringLiteral("K"));
        QCOMPARE(shortcut.keyCode, 40u);
        // The owner decides what to show: until then the old shortcut stays.
        QCOMPARE(w.recorder->text(), QStringLiteral("Ctrl+Alt+Super+U"));
        w.recorder->setShortcut(shortcut);
        QCOMPARE(w.recorder->text(), QStringLiteral("Ctrl+Alt+K"));
        // Recording ended with the first combination, so pressing it again adds nothing to the
        // count.
        press(w.recorder, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, xK, QStringLiteral("k"));
        QCOMPARE(w.recorded.count(), 1);
    }

    // Keys that type nothing and have no position code of their own are recorded all the same.
    void keysWithoutACharacterAreRecorded_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<quint32>("xKeycode");
        QTest::addColumn<QString>("label");
        // The number in the label is not the X keycode itself; in both rows it is 120 higher: 107
        // gives 227 and 135 gives 255.
        QTest::newRow("Print") << int(Qt::Key_Print) << xPrint << QStringLiteral("Key 227");
        QTest::newRow("Menu") << int(Qt::Key_Menu) << xMenu << QStringLiteral("Key 255");
    }

    void keysWithoutACharacterAreRecorded()
    {
        QFETCH(int, key);
        QFETCH(quint32, xKeycode);
        QFETCH(QString, label);
        Window w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window, calmport::test::eventBoundMs));
        QTest::mouseClick(w.recorder, Qt::LeftButton);
        press(w.recorder, Qt::Key(key), Qt::ControlModifier, xKeycode);
        QVERIFY(!w.recorder->isRecording());
        QCOMPARE(w.recorded.count(), 1);
        const auto shortcut = w.recorded.at(0).at(0).value<Shortcut>();
        QCOMPARE(shortcut.key, label);
        w.recorder->setShortcut(shortcut);
        QCOMPARE(w.recorder->text(), QStringLiteral("Ctrl+") + label);
    }

    void windowShortcutsDoNotTakeTheKeysWhileRecording()
    {
        Window w;
        auto *windowShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L), &w.window);
        QSignalSpy activated(windowShortcut, &QShortcut::activated);
        QVERIFY(QTest::qWaitForWindowActive(&w.window, calmport::test::eventBoundMs));
        // Focus set without a click leaves the recorder idle, so Ctrl+Shift+L goes to the window
        // shortcut and press returns before any KeyPress.
        w.recorder->setFocus();
        press(w.recorder, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier, xL, QStringLiteral("l"));
        QCOMPARE(activated.count(), 1);
        QCOMPARE(w.recorded.count(), 0);

        QTest::mouseClick(w.recorder, Qt::LeftButton);
        // While recording, the recorder has to claim the key at the ShortcutOverride stage:
        // activated stays at 1 from the first press, and the combination is recorded instead.
        press(w.recorder, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier, xL, QStringLiteral("l"));
        QCOMPARE(activated.count(), 1);
        QCOMPARE(w.recorded.count(), 1);
        QCOMPARE(w.recorded.at(0).at(0).value<Shortcut>().modifiers, 0x1200u);
        QCOMPARE(w.recorded.at(0).at(0).value<Shortcut>().key, QStringLiteral("L"));
    }

    void escapeCancels_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Escape") << int(Qt::NoModifier);
        QTest::newRow("Control+Escape") << int(Qt::ControlModifier);
        QTest::newRow("Control+Alt+Escape") << int(Qt::ControlModifier | Qt::AltModifier);
    }

    // Control+Escape and Control+Alt+Escape carry modifiers that would do for another key, but
    // Escape with them still cancels and is not reported.
    void escapeCancels()
    {
        QFETCH(int, modifiers);
        Window w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window, calmport::test::eventBoundMs));
        QTest::mouseClick(w.recorder, Qt::LeftButton);
        press(w.recorder, Qt::Key_Escape, Qt::KeyboardModifiers(modifiers), xEscape);
        QVERIFY(!w.recorder->isRecording());
        QCOMPARE(w.recorder->text(), QStringLiteral("Ctrl+Alt+Super+U"));
        QCOMPARE(w.recorded.count(), 0);
    }

    void losingFocusEndsRecording()
    {
        Window w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window, calmport::test::eventBoundMs));
        QTest::mouseClick(w.recorder, Qt::LeftButton);
        QVERIFY(w.recorder->isRecording());
        // In an active window setFocus delivers the focus-out at once, so the recording is over by
        // the next line without waiting.
        w.elsewhere->setFocus();
        QVERIFY(!w.recorder->isRecording());
        QCOMPARE(w.recorder->text(), QStringLiteral("Ctrl+Alt+Super+U"));
        QCOMPARE(w.recorded.count(), 0);
    }

    void keysGoToTheButtonWhenNotRecording()
    {
        Window w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window, calmport::test::eventBoundMs));
        // A click would start recording, so focus is set directly here.
        w.recorder->setFocus();
        press(w.recorder, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, xK, QStringLiteral("k"));
        QCOMPARE(w.recorded.count(), 0);
        QVERIFY(!w.recorder->isRecording());
        // Space is the button's own key: it clicks, which starts recording.
        QTest::keyClick(w.recorder, Qt::Key_Space);
        QVERIFY(w.recorder->isRecording());
    }
};

QTEST_MAIN(TestShortcutRecorder)
#include "test_shortcut_recorder.moc"
