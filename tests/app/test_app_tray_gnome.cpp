#include "app_process.h"

#include "core/settings.h"
#include "core/settings_keys.h"
#include "ui/sway_desktop.h"
#include "ui/ui_fixture.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace calmport;
using namespace calmport::test;

namespace {

// What GNOME Shell's script says, in unsafe mode.
QString eval(const QString &script)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                                       QStringLiteral("org.gnome.Shell"), QStringLiteral("Eval"));
    call << script;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 30000);
    return reply.arguments().size() == 2 && reply.arguments().at(0).toBool() ? reply.arguments().at(1).toString() : QString();
}

QImage screenshot()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("shot.png"));
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("/org/gnome/Shell/Screenshot"),
                                                       QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("Screenshot"));
    call << false << false << file;
    QDBusConnection::sessionBus().call(call, QDBus::Block, 30000);
    return QImage(file);
}

// The title of the window with the keyboard focus.
QString focusedTitle()
{
    return eval(QStringLiteral("global.display.focus_window ? global.display.focus_window.get_title() : ''")).remove(u'"');
}

// The name the shell gives the application of the window titled Calmport.
QString shownAppName()
{
    return eval(QStringLiteral("global.get_window_actors().map(a => a.meta_window).filter(w => w.get_title() === 'Calmport')"
                               ".map(w => Shell.WindowTracker.get_default().get_window_app(w).get_name()).join()"))
        .remove(u'"');
}

// The bus name of the item of `instance`, once the extension lists it; empty when it does not.
QString itemService(const Instance &instance)
{
    QString item;
    if (!QTest::qWaitFor([&] { return !(item = itemOf(instance.pid())).isEmpty(); }, 30000))
        return {};
    return item.left(item.indexOf(u'/'));
}

// What the extension does on a double click on the item of `service`: it passes an activation
// token from the shell, then calls Activate.
bool openFromTheExtension(const QString &service)
{
    // At the time of the click, as the shell's event gives it: an older one gives no focus.
    return eval(QStringLiteral("const icon = Main.panel.statusArea['appindicator-%1'];"
                               "if (icon) icon._indicator.open(0, 0, global.display.get_current_time_roundtrip()); !!icon")
                    .arg(service))
           == QStringLiteral("true");
}

bool calmportWindowShown()
{
    return eval(QStringLiteral("global.get_window_actors().some(a => a.meta_window.get_title() === 'Calmport' && a.visible)"))
           == QStringLiteral("true");
}

qreal contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto linear = [](qreal v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const qreal la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The top bar's status area left of the system menu, and how many of its pixels stand out
// from the bar at 3:1 or more.
const QRect statusArea(1280 - 260, 0, 180, 30);

int standingOut(const QImage &screen)
{
    const QImage area = screen.copy(statusArea);
    const QColor bar = area.pixelColor(2, 2);
    int count = 0;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            count += contrast(area.pixelColor(x, y), bar) >= 3.0;
    return count;
}

void prepareSettings()
{
    Settings settings(Settings::defaultPath());
    settings.setBool(SettingsKeys::didShowMainWindowOnce, true);
    settings.setBool(SettingsKeys::didFinishWelcome, true);
}

} // namespace

// The real program on GNOME Shell 43, headless: with the AppIndicator extension (the tests
// with a tray), or without it (the window that says there is none).
class TestAppTrayGnome : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The shell starts in the overview, which it may not leave yet; the top bar and the
        // windows show either way.
        eval(QStringLiteral("Main.overview.hide()"));
        prepareSettings();
        // Installed as a package installs it, for the shell to find the window's application.
        const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
        QVERIFY(QDir().mkpath(applications));
        QVERIFY(QFile::copy(qEnvironmentVariable("CALMPORT_SOURCE_DIR") + QStringLiteral("/data/app.calmport.Calmport.desktop"),
                            applications + QStringLiteral("/app.calmport.Calmport.desktop")));
        m_bareBar = standingOut(screenshot());
    }

    // Each case's program is gone, and so is its icon, before the next one starts.
    void cleanup()
    {
        QTRY_VERIFY_WITH_TIMEOUT(registeredItems().isEmpty(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(standingOut(screenshot()), m_bareBar, 30000);
    }

    // The mark is drawn for the top bar, which is dark in every scheme, whatever the desktop's
    // colour preference says.
    void markStandsOutOnTheTopBar_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("no preference") << QStringLiteral("default");
        QTest::newRow("light") << QStringLiteral("prefer-light");
        QTest::newRow("dark") << QStringLiteral("prefer-dark");
    }

    void markStandsOutOnTheTopBar()
    {
        if (qEnvironmentVariableIntValue("CALMPORT_GNOME_EXTENSION") != 1)
            QSKIP("no tray without the extension");
        QFETCH(QString, scheme);
        QCOMPARE(QProcess::execute(QStringLiteral("gsettings"), {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.interface"),
                                                                 QStringLiteral("color-scheme"), scheme}),
                 0);
        Instance instance({}, QStringLiteral("wayland"));
        QTRY_VERIFY2_WITH_TIMEOUT(!itemOf(instance.pid()).isEmpty(), qPrintable(registeredItems().join(u' ')), 30000);
        // The mark's pixels, beside the bar's own icons.
        QTRY_VERIFY_WITH_TIMEOUT(standingOut(screenshot()) >= m_bareBar + 20, 30000);
        const QImage shown = screenshot();
        qInfo("%s: %d pixels stand out from the bar, %d without the icon", QTest::currentDataTag(), standingOut(shown), m_bareBar);
        QVERIFY(saveScreenshot(shown.copy(QRect(1280 - 400, 0, 400, 30)), QStringLiteral("gnome-bar-") + scheme));
    }

    // Opened from the extension as its double click does (the activation token, then
    // Activate), the main window comes up with the keyboard focus; and again once another
    // has taken the focus from it.
    void activateShowsTheMainWindowFocused()
    {
        if (qEnvironmentVariableIntValue("CALMPORT_GNOME_EXTENSION") != 1)
            QSKIP("no tray without the extension");
        Instance instance({}, QStringLiteral("wayland"));
        const QString service = itemService(instance);
        QVERIFY(!service.isEmpty());
        QVERIFY(!calmportWindowShown());
        QVERIFY(openFromTheExtension(service));
        QTRY_VERIFY_WITH_TIMEOUT(calmportWindowShown(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(focusedTitle(), QStringLiteral("Calmport"), 30000);
        QVERIFY(instance.logged(QStringLiteral("tray icon: activated where no panel can sit by the icon; the main window opens, with the host's activation token")));
        // The shell names it as its desktop entry does.
        QTRY_COMPARE_WITH_TIMEOUT(shownAppName(), QStringLiteral("Calmport"), 30000);
        QVERIFY(saveScreenshot(screenshot(), QStringLiteral("gnome-activated")));

        eval(QStringLiteral("global.display.unset_input_focus(global.display.get_current_time_roundtrip())"));
        QTRY_COMPARE_WITH_TIMEOUT(focusedTitle(), QString(), 30000);
        QVERIFY(openFromTheExtension(service));
        QTRY_COMPARE_WITH_TIMEOUT(focusedTitle(), QStringLiteral("Calmport"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(instance.logged(QStringLiteral("tray activation: the window opened is activated with the tray host's activation token")), 30000);
    }

    // The extension's own menu (its single click) shows the entries of the item's menu.
    void extensionMenuListsTheEntries()
    {
        if (qEnvironmentVariableIntValue("CALMPORT_GNOME_EXTENSION") != 1)
            QSKIP("no tray without the extension");
        Instance instance({}, QStringLiteral("wayland"));
        const QString service = itemService(instance);
        QVERIFY(!service.isEmpty());
        const QString icon = QStringLiteral("Main.panel.statusArea['appindicator-%1']").arg(service);
        // Its lines, a separator as an empty one.
        const QString labels = icon + QStringLiteral(".menu._getMenuItems().map(i => i.label ? i.label.text : '').join('|')");
        // Opened again until it shows: the extension makes its icon a moment after it takes the
        // item, and the shell opens no menu that has no entries yet.
        QTRY_VERIFY_WITH_TIMEOUT(eval(icon + QStringLiteral(".menu.open(); ") + labels).contains(QStringLiteral("Quit")), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(eval(icon + QStringLiteral(".menu.open(); ") + icon + QStringLiteral(".menu.isOpen")), QStringLiteral("true"), 30000);
        QCOMPARE(eval(labels).remove(u'"'), QStringLiteral("No problems detected||No paired devices||Fix crackling or missing sound|Restart Bluetooth||"
                                                           "Open Calmport\u2026|Quit"));
        QVERIFY(saveScreenshot(screenshot(), QStringLiteral("gnome-menu")));
        eval(icon + QStringLiteral(".menu.close()"));
    }

    // Without the extension there is no tray: the window opens by itself and says so.
    void withoutTheExtensionTheWindowSaysSo()
    {
        if (qEnvironmentVariableIntValue("CALMPORT_GNOME_EXTENSION") == 1)
            QSKIP("the extension gives a tray");
        Instance instance({}, QStringLiteral("wayland"));
        QTRY_VERIFY_WITH_TIMEOUT(instance.logged(QStringLiteral("main window: shown: no tray host 8 s after the launch")), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(calmportWindowShown(), 30000);
        QTest::qWait(500); // drawn
        QVERIFY(saveScreenshot(screenshot(), QStringLiteral("gnome-no-extension-window")));
    }

private:
    int m_bareBar = 0;
};

QTEST_MAIN(TestAppTrayGnome)
#include "test_app_tray_gnome.moc"
