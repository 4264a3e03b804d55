#pragma once

#include "view_context.h"

#include <QRect>
#include <QWidget>

#include <functional>

namespace calmport {

class MenuView;

// The frameless popup that holds the panel next to the tray icon; on Wayland a window of a
// fixed size that the compositor places and tiling compositors float. It closes on a click
// outside and on Escape, and follows its content's height.
class MenuPanel : public QWidget
{
    Q_OBJECT
public:
    MenuPanel(const ViewContext &context, std::function<void()> openMainWindow, QWidget *parent = nullptr);

    MenuView *view() const { return m_view; }

    // Shows the panel beside `anchor` (the icon's screen rectangle, or a point where the
    // host activated it): below when the anchor is in the upper half of its screen, above
    // otherwise, kept inside the screen. Focused with the tray host's activation `token` where
    // the panel is a window of its own, which a compositor may not focus without one.
    void popup(const QRect &anchor, const QString &token = {});

    // Where a panel of `size` goes for `anchor` within the screen area `screen`.
    static QRect placement(const QRect &anchor, const QSize &size, const QRect &screen);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void fit();

    MenuView *m_view;
    QRect m_anchor;
};

} // namespace calmport
