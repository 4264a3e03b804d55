/*
 * Tests the bookkeeping of Hotkey against a fake service whose calls are logged and whose
 * callbacks the test holds. FakeBackend writes to a ServiceLog shared with the test and stores the
 * press and answer callbacks there, so a test presses the key or answers late by calling them.
 * Results are read from the call log, the return values and the number of actions run. Actions run
 * from the event loop, so a test has to let the loop turn before it counts them.
 */
#include "shortcut/hotkey.h"
#include "support/event_bound.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <memory>

using namespace calmport;

namespace {

// Records every call to the service; refuses what the test says it holds elsewhere, and
// answers later when told to.
struct ServiceLog
{
    // Entries are "install", "register" with the combination, and "unregister", in the order of
    // the calls. Comparing the whole list also catches calls that should not have been made.
    QStringList calls;
    bool refuseHandler = false;
    // Makes registerKey() return Pending; the test then calls answer itself. A combination in
    // takenElsewhere is refused at once even so, because that is looked at first.
    bool answerLater = false;
    QList<Shortcut> takenElsewhere;
    std::function<void()> press;
    std::function<void(bool)> answer;
};

class FakeBackend final : public HotkeyBackend
{
public:
    explicit FakeBackend(std::shared_ptr<ServiceLog> log) : m_log(std::move(log)) {}

    bool installHandler(std::function<void()> onPress, std::function<void(bool)> onAnswer) override
    {
        m_log->calls.append(QStringLiteral("install"));
        // The call is logged before it is refused, and the callbacks are not stored, so press and
        // answer must not be called after a refusal.
        if (m_log->refuseHandler)
            return false;
        m_log->press = std::move(onPress);
        m_log->answer = std::move(onAnswer);
        return true;
    }
    Answer registerKey(const Shortcut &shortcut) override
    {
        m_log->calls.append(QStringLiteral("register ") + shortcut.display());
        if (m_log->takenElsewhere.contains(shortcut))
            return Answer::Refused;
        return m_log->answerLater ? Answer::Pending : Answer::Held;
    }
    void unregisterKey() override { m_log->calls.append(QStringLiteral("unregister")); }

private:
    // Shared rather than owned, so a test can still read the log after the Hotkey has destroyed
    // its backend.
    std::shared_ptr<ServiceLog> m_log;
};

// Option is shown as Alt, so this combination appears in the log as Ctrl+Alt+K.
const Shortcut other{40, Shortcut::control | Shortcut::option, QStringLiteral("K")};

struct Fixture
{
    std::shared_ptr<ServiceLog> log = std::make_shared<ServiceLog>();
    int actions = 0;
    QList<bool> answers;
    // Declared last: its initialiser needs log, and it is destroyed first, while the counters its
    // callbacks write to still exist. Both callbacks capture this, so a Fixture must stay where it
    // was built.
    Hotkey hotkey{Shortcut::defaultShortcut(), [this] { ++actions; }, std::make_unique<FakeBackend>(log), [this](bool held) { answers.append(held); }};
};

} // namespace

class HotkeyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void enablingTwiceRegistersOnce()
    {
        Fixture f;
        QVERIFY(f.hotkey.set(true));
        QVERIFY(f.hotkey.set(true));
        QCOMPARE(f.log->calls, (QStringList{QStringLiteral("install"), QStringLiteral("register Ctrl+Alt+Super+U")}));
    }

    void disablingWhenUnregisteredCallsNothing()
    {
        Fixture f;
        // The result tells whether the hot key counts as on afterwards, so false is the expected
        // result of switching off and not a failure.
        QVERIFY(!f.hotkey.set(false));
        QVERIFY(f.log->calls.isEmpty());
    }

    void offAndOnAgainKeepsTheOneHandler()
    {
        Fixture f;
        QVERIFY(f.hotkey.set(true));
        QVERIFY(!f.hotkey.set(false));
        QVERIFY(f.hotkey.set(true));
        QCOMPARE(f.log->calls, (QStringList{QStringLiteral("install"), QStringLiteral("register Ctrl+Alt+Super+U"), QStringLiteral("unregister"),
                                            QStringLiteral("register Ctrl+Alt+Super+U")}));
    }

    void refusedCombinationLeavesNothingRegistered()
    {
        Fixture f;
        QVERIFY(f.hotkey.set(true));
        // Set after the first registration, so just the new combination is refused.
        f.log->takenElsewhere = {other};
        QVERIFY(!f.hotkey.use(other));
        QVERIFY(!f.hotkey.isRegistered());
        QCOMPARE(f.hotkey.shortcut(), other);
        // The service gave the old combination up for the new one and does not take it back.
        QCOMPARE(f.log->calls.mid(2), (QStringList{QStringLiteral("register Ctrl+Alt+K")}));
        // Nothing to give up afterwards.
        QVERIFY(!f.hotkey.set(false));
        // The three are the install and the two registrations. Switching off after the refusal
        // adds no "unregister", since nothing is held.
        QCOMPARE(f.log->calls.size(), 3);
    }

    void useWhileSwitchedOffRegisters()
    {
        Fixture f;
        QVERIFY(f.hotkey.use(other));
        QVERIFY(f.hotkey.isRegistered());
        QCOMPARE(f.log->calls, (QStringList{QStringLiteral("install"), QStringLiteral("register Ctrl+Alt+K")}));
    }

    void refusedHandlerIsTriedAgainNextTime()
    {
        Fixture f;
        f.log->refuseHandler = true;
        QVERIFY(!f.hotkey.set(true));
        f.log->refuseHandler = false;
        QVERIFY(f.hotkey.set(true));
        // Two installs but one registration: a refused handler stops the attempt before any key is
        // asked for, and the refusal is not remembered as an installed handler.
        QCOMPARE(f.log->calls, (QStringList{QStringLiteral("install"), QStringLiteral("install"), QStringLiteral("register Ctrl+Alt+Super+U")}));
    }

    // A service that answers later: the hot key counts as on until then, and the answer, and
    // any later one, goes to the owner.
    void lateAnswerReachesTheOwner_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("bound") << true;
        QTest::newRow("refused") << false;
    }

    void lateAnswerReachesTheOwner()
    {
        QFETCH(bool, held);
        Fixture f;
        f.log->answerLater = true;
        QVERIFY(f.hotkey.set(true));
        // While the answer is pending the two differ: set() has returned true, but isRegistered()
        // waits for the service to confirm.
        QVERIFY(!f.hotkey.isRegistered());
        f.log->answer(held);
        QCOMPARE(f.answers, QList<bool>{held});
        QCOMPARE(f.hotkey.isRegistered(), held);
        // Switched on again after a refusal, it asks again; when already bound, it does not.
        QVERIFY(f.hotkey.set(true));
        // With held true the second set(true) finds the key bound and the count stays 1. With held
        // false it sends a new request, which makes 2.
        QCOMPARE(f.log->calls.count(QStringLiteral("register Ctrl+Alt+Super+U")), held ? 1 : 2);
        // A service that binds it again by itself, later, is heard as well.
        f.log->answer(true);
        QCOMPARE(f.answers.constLast(), true);
        QVERIFY(f.hotkey.isRegistered());
    }

    void answersAfterSwitchingOffAreNotPassedOn()
    {
        Fixture f;
        f.log->answerLater = true;
        QVERIFY(f.hotkey.set(true));
        QVERIFY(!f.hotkey.set(false));
        QCOMPARE(f.log->calls.constLast(), QStringLiteral("unregister"));
        // The stored callback still reaches the Hotkey after the key was given up, as a slow
        // service's answer would, so the Hotkey itself has to drop it.
        f.log->answer(true);
        QVERIFY(f.answers.isEmpty());
        QVERIFY(!f.hotkey.isRegistered());
    }

    // While a new combination is being recorded presses are let go; afterwards the same
    // combination is asked for again.
    void pauseLetsGoAndTakesBack()
    {
        Fixture f;
        QVERIFY(f.hotkey.set(true));
        f.hotkey.pause(true);
        QCOMPARE(f.log->calls.constLast(), QStringLiteral("unregister"));
        // The fake can press even after "unregister", like a press already under way. The event
        // loop then gets a turn, because a wrongly queued action would not show before that.
        f.log->press();
        QCoreApplication::processEvents();
        QCOMPARE(f.actions, 0);
        f.hotkey.pause(false);
        QCOMPARE(f.log->calls.constLast(), QStringLiteral("register Ctrl+Alt+Super+U"));
        f.log->press();
        QTRY_COMPARE_WITH_TIMEOUT(f.actions, 1, calmport::test::eventBoundMs);
        // Switched off: a pause has nothing to let go of.
        QVERIFY(!f.hotkey.set(false));
        // Taken after switching off, so that any install, register or unregister caused by the
        // pause changes the count.
        const qsizetype calls = f.log->calls.size();
        f.hotkey.pause(true);
        f.hotkey.pause(false);
        QCOMPARE(f.log->calls.size(), calls);
    }

    void pressRunsTheActionOnceFromTheEventLoop()
    {
        Fixture f;
        QVERIFY(f.hotkey.set(true));
        f.log->press();
        QCOMPARE(f.actions, 0); // not inside the service's dispatch
        QTRY_COMPARE_WITH_TIMEOUT(f.actions, 1, calmport::test::eventBoundMs);
        // Another turn of the loop, so that an action queued twice would be seen.
        QCoreApplication::processEvents();
        QCOMPARE(f.actions, 1);
    }

    void destroyingGivesTheCombinationUpAndDropsQueuedPresses()
    {
        auto log = std::make_shared<ServiceLog>();
        int actions = 0;
        {
            Hotkey hotkey(Shortcut::defaultShortcut(), [&actions] { ++actions; }, std::make_unique<FakeBackend>(log));
            QVERIFY(hotkey.set(true));
            // The press is queued but the loop does not run before the scope ends, so the action
            // is still waiting when the Hotkey is destroyed.
            log->press();
        }
        QCOMPARE(log->calls.last(), QStringLiteral("unregister"));
        QCoreApplication::processEvents();
        QCOMPARE(actions, 0);
    }

    void withoutAServiceNothingRegisters()
    {
        int actions = 0;
        // A null backend is allowed: the Hotkey then refuses each request instead of calling
        // through it.
        Hotkey hotkey(Shortcut::defaultShortcut(), [&actions] { ++actions; }, nullptr);
        QVERIFY(!hotkey.set(true));
        QVERIFY(!hotkey.use(other));
        QVERIFY(!hotkey.set(false));
    }

    void factoryWithoutAWindowSystemRefuses()
    {
        // The offscreen platform offers no hot-key service.
        auto hotkey = Hotkey::factory()(Shortcut::defaultShortcut(), [] {}, {});
        QVERIFY(hotkey);
        // The factory still returns an object, so callers need no null check here; the refusal
        // shows when it is switched on.
        QVERIFY(!hotkey->set(true));
    }
};

QTEST_MAIN(HotkeyTest)
#include "test_hotkey.moc"
