#include "menu_panel.h"

#include "menu_view.h"
#include "theme.h"
#include "xdg_activation.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace calmport {
namespace {

constexpr int gap = 4;

// A Wayland client places no window itself, and a popup needs a window of its own that just
// had input, which a click on a tray item handled by the host is not. There the panel is a
// window the compositor places, of a fixed size, which tiling compositors float instead of
// tiling, closed when it loses the focus.
bool ownWindow()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace

MenuPanel::MenuPanel(const ViewContext &context, std::function<void()> openMainWindow, QWidget *parent)
    : QWidget(parent, (ownWindow() ? Qt::Window : Qt::Popup) | Qt::FramelessWindowHint)
    // The panel goes first: an open popup holds the pointer, and the first click in the
    // window would only close it.
    , m_view(new MenuView(
          context,
          [this, openMainWindow = std::move(openMainWindow)] {
              close();
              if (openMainWindow)
                  openMainWindow();
          },
          this))
{
    // A click on the tray icon while the panel is open only closes it.
    setAttribute(Qt::WA_NoMouseReplay);
    // What the compositor shows for the window in its own window lists and title bars.
    setWindowTitle(QStringLiteral("Calmport"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_view);
}

void MenuPanel::popup(const QRect &anchor, const QString &token)
{
    m_anchor = anchor;
    fit();
    show();
    raise();
    // It closes as it loses the focus, so it must get it first.
    if (QWindow *window = windowHandle(); window && !token.isEmpty() && windowType() != Qt::Popup)
        calmport::activateWindow(*window, token);
    else
        activateWindow();
}

QRect MenuPanel::placement(const QRect &anchor, const QSize &size, const QRect &screen)
{
    int x = anchor.center().x() - size.width() / 2;
    x = qBound(screen.left() + gap, x, qMax(screen.left() + gap, screen.right() + 1 - gap - size.width()));
    const bool below = anchor.center().y() < screen.center().y();
    int y = below ? anchor.bottom() + 1 + gap : anchor.top() - gap - size.height();
    y = qBound(screen.top(), y, qMax(screen.top(), screen.bottom() + 1 - size.height()));
    return {QPoint(x, y), size};
}

void MenuPanel::fit()
{
    const int width = m_view->width() + 2;
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : layout()->totalSizeHint().height();
    const QSize size(width, height);
    if (windowType() != Qt::Popup) {
        setFixedSize(size);
        return;
    }
    QScreen *screen = QGuiApplication::screenAt(m_anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    setGeometry(screen ? placement(m_anchor, size, screen->availableGeometry()) : QRect(pos(), size));
}

bool MenuPanel::event(QEvent *event)
{
    // A click elsewhere takes the focus from the panel's own window.
    if (event->type() == QEvent::WindowDeactivate && windowType() != Qt::Popup && isVisible()) {
        close();
        return true;
    }
    // The content grew or shrank (devices loaded, a section switched): follow it.
    if (event->type() == QEvent::LayoutRequest && isVisible()) {
        const bool handled = QWidget::event(event);
        fit();
        return handled;
    }
    return QWidget::event(event);
}

void MenuPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MenuPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(Theme::primary(palette(), 0.22));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace calmport
