#pragma once

#include "view_context.h"
#include "welcome_view.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QTabWidget;

namespace calmport {

// The main window's content, 560 by 480: the welcome until it is finished once, then the five
// tabs. Each time it comes on screen the engine re-detects, re-reads the devices and checks
// for an update.
class MainView : public QWidget
{
    Q_OBJECT
public:
    explicit MainView(const ViewContext &context, QWidget *parent = nullptr);

    static constexpr QSize contentSize{560, 480};

    WelcomeView *welcome() const { return m_welcome; }
    QTabWidget *tabs() const { return m_tabs; }
    // The line saying that the desktop shows no tray icons; hidden while a host is there.
    QLabel *noTrayLine() const { return m_noTray; }

protected:
    void showEvent(QShowEvent *event) override;
    // Escape closes it, as it closes the panel.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showTabs();
    // Below the content: the line about a missing tray and Quit, the one way out where no
    // tray icon offers it.
    QWidget *makeFooter();

    ViewContext m_context;
    QPointer<WelcomeView> m_welcome;
    QTabWidget *m_tabs = nullptr;
    QWidget *m_footer = nullptr;
    QLabel *m_noTray = nullptr;
};

// The one main window of the run: made on the first show(), hidden (never destroyed) when
// closed, raised and activated by every later show().
class MainWindow
{
public:
    explicit MainWindow(const ViewContext &context);
    ~MainWindow();

    // `activationToken`: what a tray host passed for the user's click, which lets the window
    // take the focus where the compositor grants it only with one.
    void show(const QString &activationToken = {});
    // The window, once the first show() has made it.
    MainView *view() const { return m_view; }

private:
    ViewContext m_context;
    QPointer<MainView> m_view;
};

} // namespace calmport
