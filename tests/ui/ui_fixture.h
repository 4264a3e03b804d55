#pragma once

#include "engine/engine_fixture.h"
#include "support/fake_bluetooth.h"
#include "support/test_support.h"

#include "bluetooth/bluetooth_backend.h"
#include "bluetooth/bluetooth_system.h"
#include "core/history.h"
#include "notifications/issue_notifier.h"
#include "session/login_item_service.h"
#include "session/sleep_watcher.h"
#include "shortcut/hotkey_registration.h"
#include "telemetry/usage_events.h"
#include "updates/update_service.h"
#include "core/settings_keys.h"
#include "ui/preferences.h"
#include "ui/view_context.h"

#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QImage>
#include <QWidget>

#include <atomic>
#include <functional>
#include <coroutine>
#include <utility>
#include <memory>

namespace calmport::test {

// The shared Bluetooth double, with connection changes that can be held until the test lets
// them go, so a device stays busy while the test looks at it.
class HeldBluetooth final : public BluetoothBackend
{
public:
    explicit HeldBluetooth(FakeBluetooth &stack) : m_stack(stack) {}

    std::optional<QList<PairedDevice>> pairedDevices() override
    {
        ++listReads;
        return m_stack.pairedDevices();
    }
    std::optional<PairedDevice> pairedDevice(const QString &address) override { return m_stack.pairedDevice(address); }
    QCoro::Task<BluezError> openConnection(QString address) override
    {
        Gate gate{this}; // named: see "Coroutines" in docs/architecture.md
        co_await gate;
        QCoro::Task<BluezError> opening = m_stack.openConnection(address);
        co_return co_await opening;
    }
    QCoro::Task<BluezError> closeConnection(QString address) override
    {
        Gate gate{this}; // named: see "Coroutines" in docs/architecture.md
        co_await gate;
        QCoro::Task<BluezError> closing = m_stack.closeConnection(address);
        co_return co_await closing;
    }
    QCoro::Task<BluezError> connectProfile(QString address, QString uuid) override { return m_stack.connectProfile(address, uuid); }
    BluetoothChanges &changes() override { return m_stack.changes(); }

    // Lets every held change go on, and the ones after it.
    void release()
    {
        hold = false;
        const auto held = std::exchange(m_held, {});
        for (const auto handle : held)
            handle.resume();
    }
    std::atomic<bool> hold = false;
    std::atomic<int> listReads = 0;

private:
    struct Gate
    {
        HeldBluetooth *self;
        bool await_ready() const { return !self->hold; }
        void await_suspend(std::coroutine_handle<> handle) { self->m_held.append(handle); }
        void await_resume() const {}
    };

    FakeBluetooth &m_stack;
    QList<std::coroutine_handle<>> m_held;
};

// An update feed with one release; an installation can be held until the test releases it.
class FakeUpdater final : public UpdateService
{
public:
    std::optional<Release> availableRelease() override
    {
        ++checks;
        QMutexLocker lock(&m_mutex);
        return m_release;
    }
    // Read on a worker thread by the engine's update checks.
    void setRelease(std::optional<Release> release)
    {
        QMutexLocker lock(&m_mutex);
        m_release = std::move(release);
    }
    bool install(const Release &) override
    {
        if (hold)
            m_gate.acquire();
        return installs;
    }
    void relaunch() override {}
    bool cancel() override { return true; }
    void letInstallFinish() { m_gate.release(1000); }

    std::atomic<bool> installs = false;
    std::atomic<bool> hold = false;
    std::atomic<int> checks = 0;

private:
    QMutex m_mutex;
    std::optional<Release> m_release;
    QSemaphore m_gate;
};

// An engine and a device manager over doubles with paired devices and an update feed, and the
// views' settings.
struct UiFixture
{
    EngineFixture base;
    FakeBluetooth stack{base.clock};
    HeldBluetooth bluetoothBackend{stack};
    BluetoothSystem bluetooth{bluetoothBackend, base.clock};
    FakeUpdater updater;
    std::unique_ptr<Preferences> prefs;

    Engine &start()
    {
        EngineDeps deps = base.deps({.bluetooth = &bluetooth});
        base.start(std::move(deps), base.servicesDeps(&updater));
        base.startDevices(base.deviceDeps({.bluetooth = &bluetooth}));
        prefs = std::make_unique<Preferences>(base.settings);
        return *base.engine;
    }
    Engine &engine() { return *base.engine; }
    FixHotkey &hotkey() { return base.services->hotkey; }
    Updates &updates() { return base.services->updates; }
    DeviceManager &devices() { return *base.devices; }
    HistoryLog &history() { return *base.history; }
    Settings &settings() { return base.settings; }

    ViewContext context()
    {
        return {*base.engine, base.services->hotkey, base.services->launchAtLogin, base.services->updates, *base.devices, *base.history, *prefs,
                {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4.2")}, {QStringLiteral("CFBundleVersion"), QStringLiteral("87")}},
                QStringLiteral("calmport.app")};
    }

    // History entries, newest first, stored before the engine starts.
    void seedLog(const QList<std::pair<QDateTime, QString>> &lines)
    {
        QList<LogEntry> log;
        for (const auto &[date, text] : lines)
            log.append({QUuid::createUuid(), date, text});
        base.settings.setObject(SettingsKeys::log, QVariant(History::encode(log)));
    }

    static PairedDevice device(const QString &address, const QString &name, bool connected)
    {
        return {address, name, connected};
    }

    // Pairs the devices and waits for the device manager to list them.
    bool loadDevices(QList<PairedDevice> devices)
    {
        for (const auto &device : devices)
            stack.add(device);
        this->devices().refreshDevices();
        return QTest::qWaitFor([&] { return this->devices().devices().size() == devices.size(); }, calmport::test::eventBoundMs);
    }

    ~UiFixture()
    {
        bluetoothBackend.release();
        updater.hold = false;
        updater.letInstallFinish();
        // The device manager, the engine and its services go before the doubles they hold.
        base.stop();
    }
};

// Lets background reads finish and their results, rebuilt rows and deferred deletions reach
// the widgets.
inline void settle()
{
    for (int round = 0; round < 3; ++round) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Texts from outside (device names, history lines, the feed's version) with markup and an
// ampersand in them, which must show as written.
namespace OutsideText {
inline const QString deviceName = QStringLiteral("<b>Tom & Jerry</b>");
inline const QString historyLine = QStringLiteral("Connected <b>Tom & Jerry</b>");
inline const QString version = QStringLiteral("<i>2.0</i>&more");
} // namespace OutsideText

// The texts of labels under `root` holding `part` that would read it as markup.
inline QStringList labelsReadingMarkup(QWidget *root, const QString &part)
{
    QStringList found;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        const bool markup = label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        if (markup && label->text().contains(part))
            found.append(label->text());
    }
    return found;
}

// Saves a picture into the build tree's screenshots folder.
// Calls `look` once `menu` has shown for half a second, from the loop its exec() runs (a menu
// opened by a real click or key press); keep the timer until then.
inline std::unique_ptr<QTimer> whenShown(QMenu *menu, std::function<void()> look)
{
    auto watch = std::make_unique<QTimer>();
    watch->setInterval(100);
    QObject::connect(watch.get(), &QTimer::timeout, menu, [menu, look = std::move(look), timer = watch.get(), looks = 0]() mutable {
        if (!menu->isVisible() || ++looks < 5)
            return;
        timer->stop();
        look();
    });
    watch->start();
    return watch;
}

inline bool saveScreenshot(const QImage &image, const QString &name)
{
    const QString dir = qEnvironmentVariable("CALMPORT_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return image.save(dir + u'/' + name + QStringLiteral(".png"));
}

inline bool saveScreenshot(QWidget *widget, const QString &name)
{
    return saveScreenshot(widget->grab().toImage(), name);
}

} // namespace calmport::test
