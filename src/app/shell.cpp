#include "shell.h"

#include "app_services.h"
#include "engine/engine_services.h"
#include "fix_now_call.h"
#include "fix_now_report.h"
#include "single_instance.h"
#include "tray_grace.h"

#include "core/log.h"
#include "core/clock.h"
#include "core/detach.h"
#include "core/history_log.h"
#include "devices/device_manager.h"
#include "engine/engine.h"
#include "core/settings.h"
#include "core/settings_keys.h"
#include "session/login_item.h"
#include "updates/updater.h"
#include "ui/app_icon.h"
#include "ui/main_window.h"
#include "ui/preferences.h"
#include "ui/tray_item.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QThreadPool>

#include <cstdio>
#include <memory>

namespace calmport {
namespace {

const QString fixNowOption = QStringLiteral("fix-now");
// Given by the relaunch after an update: wait for the old copy rather than hand over to it.
const QString afterUpdateOption = QStringLiteral("after-update");
constexpr std::chrono::seconds oldCopyPatience{30};
// How long the rest of the program waits for an X11 tray host to take the icon.
constexpr std::chrono::seconds dockPatience{2};

// Options that QApplication takes out of the arguments itself.
bool onlyToolkitOptions(const QStringList &unknown)
{
    static const QStringList toolkit = {
        QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"), QStringLiteral("plugin"),
        QStringLiteral("display"), QStringLiteral("style"), QStringLiteral("stylesheet"), QStringLiteral("qwindowgeometry"),
        QStringLiteral("geometry"), QStringLiteral("qwindowtitle"), QStringLiteral("title"), QStringLiteral("qwindowicon"),
        QStringLiteral("icon"), QStringLiteral("name"), QStringLiteral("reverse"), QStringLiteral("session"), QStringLiteral("nograb"),
        QStringLiteral("dograb"), QStringLiteral("sync"), QStringLiteral("widgetcount"), QStringLiteral("qmljsdebugger"),
    };
    for (const QString &name : unknown) {
        if (!toolkit.contains(name))
            return false;
    }
    return !unknown.isEmpty();
}

void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral("Keeps Bluetooth audio working from the system tray. Starting it again "
                                                    "opens the running instance's window."));
    // Qt's own options are single-dash words (-platform, -style).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(fixNowOption, QStringLiteral("Ask the running instance to fix what it detects now, or to "
                                                                     "re-select the sound output when nothing is detected, and print "
                                                                     "what it did.")));
    QCommandLineOption afterUpdate(afterUpdateOption, QStringLiteral("Started by an update."));
    afterUpdate.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(afterUpdate);
    QCommandLineOption atLogin(LoginItem::loginStartOption, QStringLiteral("Started by the login item."));
    atLogin.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(atLogin);
}

// `--fix-now`: the running instance fixes, and its line is printed; nothing is started.
int fixNowOfRunning(QDBusConnection bus)
{
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(SingleInstance::serviceName)) {
        std::printf("No Calmport is running: start it first.\n");
        return 1;
    }
    QString error;
    const QString line = FixNowCall::call(bus, SingleInstance::serviceName, error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "calmport: the running instance did not answer: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(line));
    return 0;
}

int unexpectedArgument(const QCommandLineParser &parser)
{
    std::fprintf(stderr, "calmport: unexpected argument '%s'\nTry 'calmport --help' for more information.\n",
                 qPrintable(parser.positionalArguments().constFirst()));
    return 1;
}

// The running program: everything the event loop serves.
class Shell
{
public:
    Shell(const ShellHooks &hooks, AppServices &services, std::unique_ptr<TrayItem> tray, bool atLogin)
        : m_prefs(*services.settings)
        , m_context{*services.engine, services.engineServices->hotkey, services.engineServices->launchAtLogin,
                    services.engineServices->updates, *services.devices, *services.history, m_prefs,
                    hooks.bundleInfo ? hooks.bundleInfo() : QVariantMap(), QStringLiteral(CALMPORT_WEB_HOST),
                    hooks.sendsUsage, &tray->host()}
        , m_mainWindow(m_context)
        , m_tray(std::move(tray))
        , m_atLogin(atLogin)
    {
    }

    void launch(const ShellHooks &hooks)
    {
        if (hooks.ejectInstallDisk)
            QThreadPool::globalInstance()->start(hooks.ejectInstallDisk, -1);
        m_tray->attach(m_context);
        // The flag is written before the window shows, so a crash does not reopen it.
        Settings &settings = m_prefs.settings();
        if (!settings.boolValue(SettingsKeys::didShowMainWindowOnce)) {
            settings.setBool(SettingsKeys::didShowMainWindowOnce, true);
            qCInfo(lcUi) << "main window: shown, the first launch";
            m_mainWindow.show();
            return;
        }
        const TrayHost *host = &m_tray->host();
        detach(openUnlessTrayAppears(
            Clock::system(), trayGrace, [host] { return host->present(); }, [this] { openWithoutTray(); }, m_tray.get()));
    }

    void showMainWindow(const QString &activationToken = {}) { m_mainWindow.show(activationToken); }
    void fixNow() { detach(m_context.engine.fixNow(QStringLiteral("by the desktop's Fix now action"))); }
    QCoro::Task<QString> fixNowReport() { return calmport::fixNowReport(&m_context.engine, &m_context.history); }

private:
    // With neither an icon nor a window nothing would show that the program runs; but a login
    // start brings the window forward only the first time, not at every login.
    void openWithoutTray()
    {
        Settings &settings = m_prefs.settings();
        if (m_atLogin && settings.boolValue(SettingsKeys::didShowWindowAtLoginWithoutTray)) {
            qCInfo(lcUi) << "main window: not shown: no tray host after a login start, and an earlier login start showed it once";
            return;
        }
        if (m_atLogin)
            settings.setBool(SettingsKeys::didShowWindowAtLoginWithoutTray, true);
        qCInfo(lcUi) << "main window: shown: no tray host" << trayGrace.count() << "s after" << (m_atLogin ? "the first login start without one" : "the launch");
        m_mainWindow.show();
    }

    Preferences m_prefs;
    ViewContext m_context;
    MainWindow m_mainWindow;
    std::unique_ptr<TrayItem> m_tray;
    const bool m_atLogin;
};

} // namespace

int runShell(int argc, char *argv[], const ShellHooks &hooks)
{
    QCoreApplication::setApplicationName(QStringLiteral("calmport"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CALMPORT_VERSION));
    QCommandLineParser parser;
    describe(parser);

    // Help, version and mistakes need no display.
    QStringList raw;
    for (int i = 0; i < argc; ++i)
        raw.append(QString::fromLocal8Bit(argv[i]));
    const bool parsed = parser.parse(raw);
    if ((parsed && (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")) || parser.isSet(QStringLiteral("version"))))
        || (!parsed && !onlyToolkitOptions(parser.unknownOptionNames()))) {
        QCoreApplication core(argc, argv);
        parser.process(core);
        return 0;
    }
    if (parsed && !parser.positionalArguments().isEmpty())
        return unexpectedArgument(parser);
    // Bound to a key in the desktop's settings, it needs no display either.
    if (parsed && parser.isSet(fixNowOption)) {
        QCoreApplication core(argc, argv);
        return fixNowOfRunning(QDBusConnection::sessionBus());
    }

    calmport::installLogFormat();
    QApplication app(argc, argv);
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return unexpectedArgument(parser);
    QApplication::setQuitOnLastWindowClosed(false);
    // The name the desktop shows: Qt makes the tray item's title and the X11 window class of
    // it. The command's own name stays in --help and --version.
    QCoreApplication::setApplicationName(QStringLiteral("Calmport"));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.calmport.Calmport"));
    QDBusConnection bus = QDBusConnection::sessionBus();

    // The services and the engine, made once the icon is up; they outlive the shell that
    // shows them.
    std::unique_ptr<AppServices> services;
    // One instance per session: a later start hands its request to the running one. Without
    // a session bus there is no one to ask, and the program just runs.
    std::unique_ptr<Shell> shell;
    // A request that comes before the shell is made (a copy started at the same moment) is
    // kept for it.
    bool windowAsked = false;
    bool fixAsked = false;
    SingleInstance::Service service({[&shell, &windowAsked] {
                                         if (shell)
                                             shell->showMainWindow();
                                         else
                                             windowAsked = true;
                                     },
                                     [&shell, &fixAsked] {
                                         if (shell)
                                             shell->fixNow();
                                         else
                                             fixAsked = true;
                                     }});
    FixNowCall::Service fixNowService([&shell]() -> QCoro::Task<QString> {
        return shell ? shell->fixNowReport() : fixNowReport(nullptr, nullptr);
    });
    const bool owner = bus.isConnected();
    if (owner) {
        const auto claim = parser.isSet(afterUpdateOption) ? SingleInstance::claimAfterUpdate(bus, &service, oldCopyPatience)
                                                           : SingleInstance::claim(bus, &service);
        switch (claim) {
        case SingleInstance::Claim::taken: {
            const QString error = SingleInstance::callRunning(bus);
            if (error.isEmpty()) {
                std::printf("Calmport is already running: its window is opened.\n");
                return 0;
            }
            std::fprintf(stderr, "calmport: the running instance did not answer: %s\n", qPrintable(error));
            return 1;
        }
        case SingleInstance::Claim::failed:
            std::fprintf(stderr, "calmport: could not claim %s on the session bus; running without it\n", qPrintable(SingleInstance::serviceName));
            break;
        case SingleInstance::Claim::owned:
            bus.registerObject(FixNowCall::objectPath, &fixNowService, QDBusConnection::ExportScriptableSlots);
            break;
        }
    }

    // The icon first: the engine, its services and the windows are made once the tray host
    // has taken it, so they do not compete with the docking for the processor.
    auto tray = std::make_unique<TrayItem>([&shell](const QString &activationToken) {
        if (shell)
            shell->showMainWindow(activationToken);
    });
    // Whether relaunched or quit, the name and the work end first: a new copy may start at
    // once, and nothing keeps running unseen.
    const auto letGo = [&services, bus, owner] {
        if (owner)
            SingleInstance::release(bus);
        if (services)
            services->engineServices->shutDown();
    };
    tray->whenDocked(dockPatience, [&] {
        // Drawn at every size for the windows' hints: after the icon, whose window needs none.
        QApplication::setWindowIcon(AppIcon::icon());
        services = std::make_unique<AppServices>();
        services->updater->setBeforeRelaunch(letGo);
        shell = std::make_unique<Shell>(hooks, *services, std::move(tray), parser.isSet(LoginItem::loginStartOption));
        shell->launch(hooks);
        if (fixAsked)
            shell->fixNow();
        if (windowAsked)
            shell->showMainWindow();
    });
    const int code = QApplication::exec();
    letGo();
    shell.reset();
    services.reset();
    return code;
}

} // namespace calmport
