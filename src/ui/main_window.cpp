/*
 * Holds the main window's content and brings the window to the front on request. MainView starts
 * with either the welcome or the tabs, depending on a stored flag, and swaps the first for the
 * second when that flag is set. MainWindow creates the view on the first call to show and reuses
 * it afterwards, so closing only hides it. Each time the program itself shows the view, devices
 * and engine state are refreshed and updates are checked.
 */
#include "main_window.h"

#include "about_tab.h"
#include "app_icon.h"
#include "devices_tab.h"
#include "discard.h"
#include "general_tab.h"
#include "history_tab.h"
#include "platform_texts.h"
#include "preferences.h"
#include "theme.h"
#include "tray_host.h"
#include "tray_tab.h"
#include "welcome_view.h"
#include "xdg_activation.h"

#include "devices/device_manager.h"
#include "engine/engine.h"
#include "core/settings_keys.h"
#include "updates/updates.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

namespace calmport {

MainView::MainView(const ViewContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setFixedSize(contentSize);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The footer comes after the content in the focus chain: the welcome's Return stays its own.
    if (m_context.prefs.flag(SettingsKeys::didFinishWelcome, false)) {
        // Must come before showTabs, which uses m_footer; the tabs are then inserted above it.
        layout->addWidget(makeFooter());
        showTabs();
        return;
    }
    m_welcome = new WelcomeView(m_context, this);
    layout->addWidget(m_welcome, 1);
    layout->addWidget(makeFooter());
    // Finishing the welcome only stores the flag. The swap is made by the handler of
    // Preferences::changed below, so it also follows when the flag is set elsewhere.
    connect(m_welcome, &WelcomeView::done, this, [this] { m_context.prefs.setFlag(SettingsKeys::didFinishWelcome, true); });
    connect(&m_context.prefs, &Preferences::changed, this, [this](const QString &key) {
        if (key == SettingsKeys::didFinishWelcome && m_welcome && m_context.prefs.flag(key, false))
            showTabs();
    });
}

void MainView::showTabs()
{
    if (m_welcome)
        discard(m_welcome);
    m_tabs = new QTabWidget(this);
    m_tabs->addTab(new GeneralTab(m_context, m_tabs), QStringLiteral("General"));
    m_tabs->addTab(new DevicesTab(m_context.devices, m_tabs), QStringLiteral("Devices"));
    m_tabs->addTab(new TrayTab(m_context.prefs, m_tabs), PlatformTexts::panelTab);
    m_tabs->addTab(new HistoryTab(m_context.history, m_tabs), QStringLiteral("History"));
    m_tabs->addTab(new AboutTab(m_context.appInfo, m_context.webHost, m_tabs), QStringLiteral("About"));
    layout()->setContentsMargins(16, 16, 16, 12);
    // The page's layout now supplies the 16 at the sides and the 12 below that the footer had as
    // its own margins. Dropping them here keeps the footer's contents in place instead of
    // insetting them twice.
    m_footer->layout()->setContentsMargins(0, 8, 0, 0);
    // The cast relies on the constructor having installed a QVBoxLayout.
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, m_tabs, 1);
    setTabOrder(m_tabs, m_footer);
    // A child added to a parent already on screen stays hidden until shown. When called from the
    // constructor the view is not visible yet, and showing it later shows the tabs as well.
    if (isVisible())
        m_tabs->show();
}

QWidget *MainView::makeFooter()
{
    auto *footer = new QWidget(this);
    m_footer = footer;
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 0, 16, 12);
    m_noTray = new QLabel(PlatformTexts::noTrayLine, footer);
    m_noTray->setObjectName(QStringLiteral("noTray"));
    m_noTray->setFont(Theme::caption());
    m_noTray->setWordWrap(true);
    Theme::makeSecondary(m_noTray);
    row->addWidget(m_noTray, 1);
    row->addStretch();
    auto *quit = new QPushButton(QStringLiteral("Quit"), footer);
    quit->setAutoDefault(false);
    row->addWidget(quit);
    // Queued, so that quitting starts from the event loop after the button has finished handling
    // its click.
    connect(quit, &QAbstractButton::clicked, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    auto *quitKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quitKey, &QShortcut::activated, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    const TrayHost *host = m_context.trayHost;
    // Without a tray host the line stays hidden, as nothing is known about a tray.
    m_noTray->setVisible(host && !host->present());
    if (host)
        connect(host, &TrayHost::presentChanged, m_noTray, [this](bool present) { m_noTray->setVisible(!present); });
    return footer;
}

void MainView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MainView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as when a minimised window is restored;
    // they start no refresh.
    if (event->spontaneous())
        return;
    Engine &engine = m_context.engine;
    engine.refresh();
    m_context.devices.refreshDevices();
    m_context.updates.check();
}

MainWindow::MainWindow(const ViewContext &context)
    : m_context(context)
{
}

MainWindow::~MainWindow()
{
    // The view is created without a parent, so nothing else deletes it. It is null if the window
    // was never shown.
    delete m_view;
}

void MainWindow::show(const QString &activationToken)
{
    if (!m_view) {
        m_view = new MainView(m_context);
        // Titled, closable and minimisable; its size is fixed, so it offers no maximising.
        m_view->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                               Qt::WindowCloseButtonHint);
        m_view->setWindowTitle(QStringLiteral("Calmport"));
        m_view->setWindowIcon(AppIcon::icon());
        // Closing only hides the window: it keeps its state (the selected tab) for the run.
        m_view->setAttribute(Qt::WA_DeleteOnClose, false);
        // Done only at creation, so later calls leave the window where the person moved it. The
        // available geometry excludes desktop panels.
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), MainView::contentSize);
            frame.moveCenter(screen->availableGeometry().center());
            m_view->move(frame.topLeft());
        }
    }
    // A Wayland client cannot bring its shown window forward without a token the compositor
    // grants for the user's own input; without one, mapped anew, the window is focused as a new one.
    if (activationToken.isEmpty() && m_view->isVisible() && !m_view->isActiveWindow()
        && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        m_view->hide();
    m_view->show();
    // Clears just the minimised bit, since show() alone would leave a minimised window minimised.
    m_view->setWindowState(m_view->windowState() & ~Qt::WindowMinimized);
    m_view->raise();
    // Comes after show(), because a top-level widget has no window handle until its native window
    // is created. Without a token, or without a handle, Qt's own activation is used.
    if (QWindow *window = m_view->windowHandle(); window && !activationToken.isEmpty())
        activateWindow(*window, activationToken);
    else
        m_view->activateWindow();
}

} // namespace calmport
