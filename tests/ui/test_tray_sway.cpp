#include "sway_desktop.h"
#include "tray_screen.h"
#include "ui_fixture.h"

#include "ui/device_menu.h"
#include "ui/panel_row.h"
#include "ui/menu_panel.h"
#include "ui/menu_view.h"
#include "ui/tray_icon.h"
#include "ui/tray_item.h"
#include "support/event_bound.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLayout>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace calmport;
using namespace calmport::test;

namespace {

// Where waybar's tray shows the one item: the right end of the 30 pixel bar.
const QRect trayArea(1280 - 160, 0, 160, 30);

const QString darkBar = QStringLiteral("#222222");
const QString lightBar = QStringLiteral("#eeeeee");

// The contrast to the bar that at least 20 of the mark's pixels reach: a 22 pixel mark has
// well over that many in its own colour, while a few stray or smoothed pixels do not count.
double markContrast(const QImage &area)
{
    const QRgb background = commonest(area);
    std::vector<double> contrasts;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            contrasts.push_back(contrastRatio(area.pixel(x, y), background));
    std::sort(contrasts.begin(), contrasts.end(), std::greater<>());
    return contrasts.size() < 20 ? 1.0 : contrasts[19];
}

// The bar's colour: waybar restyles itself on SIGUSR2.
// Restyles waybar's bar and waits until the bar shows the colour. Now and then waybar stalls in
// a reload until it is told again, so it is told again when the colour does not come.
bool paintBar(const QString &colour)
{
    QFile style(qEnvironmentVariable("CALMPORT_WAYBAR_STYLE"));
    if (!style.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    style.write(QStringLiteral("* { border: none; font-family: DejaVu Sans; }\nwindow#waybar { background: %1; }\n").arg(colour).toUtf8());
    style.close();
    const QRgb wanted = QColor(colour).rgb() & RGB_MASK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::kill(qEnvironmentVariableIntValue("CALMPORT_WAYBAR_PID"), SIGUSR2) != 0)
            return false;
        if (QTest::qWaitFor([&] { return commonest(desktop().copy(trayArea)) == wanted; }, 10000))
            return true;
        qWarning("waybar did not show %s after a reload; telling it again", qPrintable(colour));
    }
    return false;
}

void setColorScheme(uint scheme)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("SetColorScheme"));
    call << scheme;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
}

// The themed icons where the desktop's programs look for them (XDG_DATA_HOME is in their
// XDG_DATA_DIRS), as the package installs them; or none, as for the portable bundle.
void installIcons(bool install)
{
    const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/icons/hicolor/symbolic/apps/");
    QVERIFY(QDir().mkpath(apps));
    for (const QString &name : {TrayIcon::themeName(false), TrayIcon::themeName(true)}) {
        QFile::remove(apps + name + QStringLiteral(".svg"));
        if (install)
            QVERIFY(QFile::copy(qEnvironmentVariable("CALMPORT_SOURCE_DIR") + QStringLiteral("/data/icons/") + name + QStringLiteral(".svg"),
                                apps + name + QStringLiteral(".svg")));
    }
}

// The tray area once it shows a mark that stays the same for a while (a new item is laid out
// and drawn in steps); empty when it never settles.
QImage settledTray()
{
    QImage last;
    QElapsedTimer unchanged;
    const bool settled = QTest::qWaitFor(
        [&] {
            const QImage now = desktop().copy(trayArea);
            if (now != last || !drawn(now)) {
                last = now;
                unchanged.start();
            }
            return unchanged.elapsed() >= 700;
        },
        30000);
    return settled ? last : QImage();
}

// A tray item on the engine of `fixture`, made once the host has dropped the item of the case
// before, and taken by the host; null when it is not.
std::unique_ptr<TrayItem> trayItem(UiFixture &fixture)
{
    if (!QTest::qWaitFor([] { return registeredItems().isEmpty(); }, calmport::test::eventBoundMs))
        return nullptr;
    fixture.start();
    auto tray = std::make_unique<TrayItem>([](const QString &) {});
    tray->attach(fixture.context());
    if (!QTest::qWaitFor([] { return !registeredItems().isEmpty(); }, calmport::test::eventBoundMs))
        return nullptr;
    return tray;
}

// The host's click on the item: Activate sent to it over the bus, after the activation token
// where one is given. Not awaited, since the item lives in this process.
void activate(const QString &item, const QString &token = {})
{
    const qsizetype slash = item.indexOf(u'/');
    if (!token.isEmpty()) {
        QDBusMessage provide = QDBusMessage::createMethodCall(item.left(slash), item.mid(slash), QStringLiteral("org.kde.StatusNotifierItem"),
                                                              QStringLiteral("ProvideXdgActivationToken"));
        provide << token;
        QDBusConnection::sessionBus().asyncCall(provide);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(item.left(slash), item.mid(slash), QStringLiteral("org.kde.StatusNotifierItem"),
                                                       QStringLiteral("Activate"));
    call << 0 << 0;
    QDBusConnection::sessionBus().asyncCall(call);
}

// Standard output of a program that must succeed, run while this process's event loop goes
// on (it may be asking this process over the bus).
QString output(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

QJsonObject swayTree()
{
    QProcess swaymsg;
    swaymsg.start(QStringLiteral("swaymsg"), {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")});
    if (!swaymsg.waitForFinished(30000))
        return {};
    return QJsonDocument::fromJson(swaymsg.readAllStandardOutput()).object();
}

// A window in sway's tree by title, and whether it floats.
struct SwayWindow
{
    QJsonObject node;
    bool floating = false;
};

std::optional<SwayWindow> findWindow(const QJsonObject &node, const QString &title, bool floating = false)
{
    if (node.value(QStringLiteral("name")).toString() == title && node.contains(QStringLiteral("pid")))
        return SwayWindow{node, floating};
    for (const QString &key : {QStringLiteral("nodes"), QStringLiteral("floating_nodes")}) {
        for (const QJsonValue &child : node.value(key).toArray()) {
            if (auto found = findWindow(child.toObject(), title, floating || key == QStringLiteral("floating_nodes")))
                return found;
        }
    }
    return std::nullopt;
}

bool swaymsg(const QString &command)
{
    return QProcess::execute(QStringLiteral("swaymsg"), {command}) == 0;
}

// Keys through sway's seat: the headless desktop has no keyboard of its own, and each wtype
// brings a virtual one for its keys.
bool wtype(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("wtype"), arguments) == 0;
}

// A virtual keyboard that stays while it lives: without one the seat offers no keyboard, and
// the keys of a short wtype would be gone before this program has taken the seat's keyboard.
class HeldKeyboard
{
public:
    HeldKeyboard() { m_process.start(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("3600000")}); }
    ~HeldKeyboard()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool started() { return m_process.waitForStarted(); }

private:
    QProcess m_process;
};

// Activated from the tray, and shown with sway's focus; null when it is not.
MenuPanel *focusedPanel(TrayItem &tray)
{
    activate(registeredItems().constFirst());
    if (!QTest::qWaitFor([&] { return tray.panel() && tray.panel()->isVisible(); }, calmport::test::eventBoundMs))
        return nullptr;
    const bool focused = QTest::qWaitFor(
        [] {
            const auto window = findWindow(swayTree(), QStringLiteral("Calmport"));
            return window && window->node.value(QStringLiteral("focused")).toBool();
        },
        15000);
    return focused ? tray.panel() : nullptr;
}

} // namespace

// Runs in a headless sway with waybar's StatusNotifierItem tray and a settings portal whose
// color-scheme the test sets.
class TestTraySway : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QGuiApplication::platformName().startsWith(QLatin1String("wayland")));
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    }

    void markStandsOutOnWaybar_data()
    {
        QTest::addColumn<QString>("bar");
        QTest::addColumn<uint>("scheme"); // the portal's color-scheme: 0 no preference, 1 dark, 2 light
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("screenshot");
        // Not installed first: the host may remember a theme folder it has looked into.
        QTest::newRow("dark bar, no preference, bundle") << darkBar << 0u << false << QStringLiteral("sway-tray-dark-bundle");
        QTest::newRow("light bar, no preference, bundle") << lightBar << 0u << false << QStringLiteral("sway-tray-light-bundle");
        QTest::newRow("dark bar, no preference, package") << darkBar << 0u << true << QStringLiteral("sway-tray-dark");
        QTest::newRow("light bar, no preference, package") << lightBar << 0u << true << QStringLiteral("sway-tray-light");
        QTest::newRow("dark bar, portal says dark") << darkBar << 1u << true << QStringLiteral("sway-tray-portal-dark");
        QTest::newRow("light bar, portal says light") << lightBar << 2u << true << QStringLiteral("sway-tray-portal-light");
    }

    void markStandsOutOnWaybar()
    {
        QFETCH(QString, bar);
        QFETCH(uint, scheme);
        QFETCH(bool, installed);
        QFETCH(QString, screenshot);
        installIcons(installed);
        setColorScheme(scheme);
        QVERIFY(paintBar(bar));
        const QRgb barColour = QColor(bar).rgb() & RGB_MASK;

        UiFixture fixture;
        const auto tray = trayItem(fixture);
        QVERIFY(tray);
        const QImage shown = settledTray();
        QVERIFY(!shown.isNull());
        QCOMPARE(commonest(shown), barColour);
        const double contrast = markContrast(shown);
        qInfo("%s: the mark at %.2f:1", QTest::currentDataTag(), contrast);
        QVERIFY(saveScreenshot(desktop().copy(QRect(0, 0, 1280, 30)), screenshot));
        QVERIFY2(contrast >= 3.0, qPrintable(QStringLiteral("contrast %1:1").arg(contrast, 0, 'f', 2)));
    }

    // The desktop switching between dark and light while the mark is shown: the host, not the
    // desktop's preference, decides the colour, and the mark stays visible.
    void markStaysVisibleAsTheDesktopSwitches()
    {
        installIcons(true);
        setColorScheme(1);
        QVERIFY(paintBar(darkBar));
        UiFixture fixture;
        const auto tray = trayItem(fixture);
        QVERIFY(tray);
        QVERIFY(!settledTray().isNull());
        const QRgb onDark = markPixel(desktop().copy(trayArea));
        QVERIFY2(contrastRatio(onDark, qRgb(0x22, 0x22, 0x22)) >= 3.0, qPrintable(QString::number(onDark, 16)));

        QVERIFY(paintBar(lightBar));
        setColorScheme(2);
        QTRY_VERIFY_WITH_TIMEOUT(markContrast(desktop().copy(trayArea)) >= 3.0, calmport::test::eventBoundMs);
        const double contrast = markContrast(settledTray());
        qInfo("after the switch to light: the mark at %.2f:1", contrast);
        QVERIFY(contrast >= 3.0);
    }

    // The menu the host shows on a right click, as the item exports it over the bus.
    void contextMenuOffersEveryAction()
    {
        UiFixture fixture;
        const auto tray = trayItem(fixture);
        QVERIFY(tray);
        const QString item = registeredItems().constFirst();
        const QString service = item.left(item.indexOf(u'/'));
        const QString properties = output(QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=") + service,
                                                                       item.mid(item.indexOf(u'/')), QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                                                       QStringLiteral("string:org.kde.StatusNotifierItem"), QStringLiteral("string:Menu")});
        const QRegularExpression path(QStringLiteral("object path \"([^\"]+)\""));
        const QString menu = path.match(properties).captured(1);
        QVERIFY2(!menu.isEmpty(), qPrintable(properties));
        const QString layout = output(QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=") + service, menu,
                                                                   QStringLiteral("com.canonical.dbusmenu.GetLayout"), QStringLiteral("int32:0"),
                                                                   QStringLiteral("int32:-1"), QStringLiteral("array:string:")});
        QStringList labels;
        const QRegularExpression label(QStringLiteral("string \"label\"\\s+variant\\s+string \"([^\"]*)\""));
        for (auto match = label.globalMatch(layout); match.hasNext();)
            labels.append(match.next().captured(1));
        qInfo("the host's menu: %s", qPrintable(labels.join(QStringLiteral(" | "))));
        QCOMPARE(labels.value(0), QStringLiteral("No problems detected"));
        QVERIFY(labels.contains(QStringLiteral("Fix crackling or missing sound")));
        QVERIFY(labels.contains(QStringLiteral("Restart Bluetooth")));
        QCOMPARE(labels.mid(labels.size() - 2), (QStringList{QStringLiteral("Open Calmport\u2026"), QStringLiteral("Quit")}));
    }

    // Activated from the tray, the panel floats at its own size, titled, and closes when
    // another window takes the focus.
    void panelFloatsAtItsSize()
    {
        UiFixture fixture;
        const auto tray = trayItem(fixture);
        QVERIFY(tray);
        // Another program's window, which sway tiles over the whole screen.
        QWidget other;
        other.setWindowTitle(QStringLiteral("Another program"));
        other.show();
        QTRY_VERIFY_WITH_TIMEOUT(findWindow(swayTree(), other.windowTitle()).has_value(), calmport::test::eventBoundMs);

        activate(registeredItems().constFirst());
        QTRY_VERIFY_WITH_TIMEOUT(tray->panel() && tray->panel()->isVisible(), calmport::test::eventBoundMs);
        MenuPanel *panel = tray->panel();
        std::optional<SwayWindow> window;
        QTRY_VERIFY_WITH_TIMEOUT((window = findWindow(swayTree(), QStringLiteral("Calmport"))).has_value()
                                     && window->node.value(QStringLiteral("focused")).toBool(),
                                 15000);
        // The window's own part of its place, without the title bar and border sway adds.
        const QJsonObject rect = window->node.value(QStringLiteral("window_rect")).toObject();
        const QSize shown(rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt());
        const QJsonObject outer = window->node.value(QStringLiteral("rect")).toObject();
        qInfo("sway: \"%s\" %s, %s, window_rect %dx%d, rect %dx%d at %d,%d; the panel's own size %dx%d",
              qPrintable(window->node.value(QStringLiteral("name")).toString()), window->floating ? "floating" : "tiled",
              qPrintable(window->node.value(QStringLiteral("type")).toString()), shown.width(), shown.height(), outer.value(QStringLiteral("width")).toInt(),
              outer.value(QStringLiteral("height")).toInt(), outer.value(QStringLiteral("x")).toInt(), outer.value(QStringLiteral("y")).toInt(), panel->width(),
              panel->height());
        QVERIFY(window->floating);
        QCOMPARE(window->node.value(QStringLiteral("type")).toString(), QStringLiteral("floating_con"));
        QCOMPARE(panel->minimumSize(), panel->maximumSize());
        QCOMPARE(shown, panel->size());
        // Without a border (the desktop's setting here), sway gives it exactly that.
        QCOMPARE(QSize(outer.value(QStringLiteral("width")).toInt(), outer.value(QStringLiteral("height")).toInt()), panel->size());
        // Its natural size: the content's width and the height its layout asks for there.
        QCOMPARE(panel->width(), panel->view()->width() + 2);
        QLayout *layout = panel->layout();
        QCOMPARE(panel->height(), layout->hasHeightForWidth() ? layout->totalHeightForWidth(panel->width()) : layout->totalSizeHint().height());
        QVERIFY(panel->height() < 800 / 2);
        settle();
        QVERIFY(saveScreenshot(desktop(), QStringLiteral("sway-panel")));

        QVERIFY(swaymsg(QStringLiteral("[title=\"Another program\"] focus")));
        QTRY_VERIFY_WITH_TIMEOUT(!panel->isVisible(), calmport::test::eventBoundMs);
        QTRY_VERIFY_WITH_TIMEOUT(!findWindow(swayTree(), QStringLiteral("Calmport")).has_value(), calmport::test::eventBoundMs);
    }

    // The host's activation token goes on to the compositor for the panel, which closes when
    // it does not get the focus.
    void panelIsActivatedWithTheHostsToken()
    {
        UiFixture fixture;
        const auto tray = trayItem(fixture);
        QVERIFY(tray);
        QTest::ignoreMessage(QtInfoMsg, "tray activation: the window opened is activated with the tray host's activation token");
        activate(registeredItems().constFirst(), QStringLiteral("token-from-the-host"));
        QTRY_VERIFY_WITH_TIMEOUT(tray->panel() && tray->panel()->isVisible(), calmport::test::eventBoundMs);
        QTRY_VERIFY_WITH_TIMEOUT(findWindow(swayTree(), QStringLiteral("Calmport")).has_value(), calmport::test::eventBoundMs);
        settle();
        tray->panel()->close();
    }

    // A device's menu opened from the keyboard in the panel: Tab to the row's "⋯" and Space,
    // as sway's seat delivers them.
    void deviceMenuOpensFromTheKeyboard()
    {
        UiFixture fixture;
        const auto tray = trayItem(fixture);
        QVERIFY(tray);
        QVERIFY(fixture.loadDevices({UiFixture::device(QStringLiteral("AA:01"), QStringLiteral("WH-1000XM4"), true)}));
        MenuPanel *panel = focusedPanel(*tray);
        QVERIFY(panel);
        QTRY_VERIFY_WITH_TIMEOUT(panel->isActiveWindow(), calmport::test::eventBoundMs);
        PanelRow *row = panel->view()->findChild<PanelRow *>();
        QVERIFY(row && row->menuButton() && row->menuButton()->isVisible());
        DeviceMenuButton *button = row->menuButton();
        QCOMPARE(button->accessibleName(), QStringLiteral("Options for WH-1000XM4"));
        HeldKeyboard keyboard;
        QVERIFY(keyboard.started());
        // The first Tab may come before this program has the seat's keyboard: Tab on until the
        // focus moves there.
        for (int presses = 0; presses < 20 && QApplication::focusWidget() != button; ++presses) {
            QWidget *before = QApplication::focusWidget();
            QVERIFY(wtype({QStringLiteral("-k"), QStringLiteral("Tab")}));
            (void)QTest::qWaitFor([&] { return QApplication::focusWidget() != before; }, 3000);
        }
        QCOMPARE(QApplication::focusWidget(), button);

        // The menu runs its own loop: look at it from there, then close it with Escape.
        DeviceMenu *menu = button->deviceMenu();
        QImage shown;
        QStringList entries;
        bool panelStayed = false;
        const auto watch = whenShown(menu, [&] {
            shown = desktop();
            for (const QAction *action : menu->actions()) {
                if (!action->isSeparator() && action->isVisible())
                    entries.append(action->text());
            }
            panelStayed = panel->isVisible();
            wtype({QStringLiteral("-k"), QStringLiteral("Escape")});
        });
        QVERIFY(wtype({QStringLiteral("-k"), QStringLiteral("space")}));
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isNull(), calmport::test::eventBoundMs);
        QVERIFY(saveScreenshot(shown, QStringLiteral("sway-panel-device-menu")));
        qInfo("the device menu: %s", qPrintable(entries.join(QStringLiteral(" | "))));
        QVERIFY(entries.contains(QStringLiteral("Reconnect")));
        QVERIFY(panelStayed);
        QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), calmport::test::eventBoundMs);
    }
};

QTEST_MAIN(TestTraySway)
#include "test_tray_sway.moc"
