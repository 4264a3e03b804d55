#include "shortcut/hotkey.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <memory>

using namespace calmport;

namespace {

// Records every call to the service; refuses what the test says it holds elsewhere.
struct ServiceLog
{
    QStringList calls;
    bool refuseHandler = false;
    QList<Shortcut> takenElsewhere;
    std::function<void()> press;
};

class FakeBackend final : public HotkeyBackend
{
public:
    explicit FakeBackend(std::shared_ptr<ServiceLog> log) : m_log(std::move(log)) {}

    bool installHandler(std::function<void()> onPress) override
    {
        m_log->calls.append(QStringLiteral("install"));
        if (m_log->refuseHandler)
            return false;
        m_log->press = std::move(onPress);
        return true;
    }
    bool registerKey(const Shortcut &shortcut) override
    {
        m_log->calls.append(QStringLiteral("register ") + shortcut.display());
        return !m_log->takenElsewhere.contains(shortcut);
    }
    void unregisterKey() override { m_log->calls.append(QStringLiteral("unregister")); }

private:
    std::shared_ptr<ServiceLog> m_log;
};

const Shortcut other{40, Shortcut::control | Shortcut::option, QStringLiteral("K")};

struct Fixture
{
    std::shared_ptr<ServiceLog> log = std::make_shared<ServiceLog>();
    int actions = 0;
    Hotkey hotkey{Shortcut::defaultShortcut(), [this] { ++actions; }, std::make_unique<FakeBackend>(log)};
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
        QCOMPARE(f.log->calls, (QStringList{QStringLiteral("install"), QStringLiteral("register ⌃⌥⌘U")}));
    }

    void disablingWhenUnregisteredCallsNothing()
    {
        Fixture f;
        QVERIFY(!f.hotkey.set(false));
        QVERIFY(f.log->calls.isEmpty());
    }

    void offAndOnAgainKeepsTheOneHandler()
    {
        Fixture f;
        QVERIFY(f.hotkey.set(true));
        QVERIFY(!f.hotkey.set(false));
        QVERIFY(f.hotkey.set(true));
        QCOMPARE(f.log->calls, (QStringList{QStringLiteral("install"), QStringLiteral("register ⌃⌥⌘U"), QStringLiteral("unregister"),
                                            QStringLiteral("register ⌃⌥⌘U")}));
    }

    void refusedCombinationLeavesNothingRegistered()
    {
        Fixture f;
        QVERIFY(f.hotkey.set(true));
        f.log->takenElsewhere = {other};
        QVERIFY(!f.hotkey.use(other));
        QVERIFY(!f.hotkey.isRegistered());
        QCOMPARE(f.hotkey.shortcut(), other);
        // The old combination was given up first and is not taken back.
        QCOMPARE(f.log->calls.mid(2), (QStringList{QStringLiteral("unregister"), QStringLiteral("register ⌃⌥K")}));
        // Nothing to give up afterwards.
        QVERIFY(!f.hotkey.set(false));
        QCOMPARE(f.log->calls.size(), 4);
    }

    void useWhileSwitchedOffRegisters()
    {
        Fixture f;
        QVERIFY(f.hotkey.use(other));
        QVERIFY(f.hotkey.isRegistered());
        QCOMPARE(f.log->calls, (QStringList{QStringLiteral("install"), QStringLiteral("register ⌃⌥K")}));
    }

    void refusedHandlerIsTriedAgainNextTime()
    {
        Fixture f;
        f.log->refuseHandler = true;
        QVERIFY(!f.hotkey.set(true));
        f.log->refuseHandler = false;
        QVERIFY(f.hotkey.set(true));
        QCOMPARE(f.log->calls, (QStringList{QStringLiteral("install"), QStringLiteral("install"), QStringLiteral("register ⌃⌥⌘U")}));
    }

    void pressRunsTheActionOnceFromTheEventLoop()
    {
        Fixture f;
        QVERIFY(f.hotkey.set(true));
        f.log->press();
        QCOMPARE(f.actions, 0); // not inside the service's dispatch
        QTRY_COMPARE(f.actions, 1);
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
            log->press();
        }
        QCOMPARE(log->calls.last(), QStringLiteral("unregister"));
        QCoreApplication::processEvents();
        QCOMPARE(actions, 0);
    }

    void withoutAServiceNothingRegisters()
    {
        int actions = 0;
        Hotkey hotkey(Shortcut::defaultShortcut(), [&actions] { ++actions; }, nullptr);
        QVERIFY(!hotkey.set(true));
        QVERIFY(!hotkey.use(other));
        QVERIFY(!hotkey.set(false));
    }

    void factoryWithoutAWindowSystemRefuses()
    {
        // The offscreen platform offers no hot-key service.
        auto hotkey = Hotkey::factory()(Shortcut::defaultShortcut(), [] {});
        QVERIFY(hotkey);
        QVERIFY(!hotkey->set(true));
    }
};

QTEST_MAIN(HotkeyTest)
#include "test_hotkey.moc"
