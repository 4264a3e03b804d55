#include "status_dot.h"

#include "brand.h"
#include "theme.h"

#include <QPainter>

namespace calmport {

StatusDot::StatusDot(QColor color, QWidget *parent)
    : QWidget(parent)
    , m_color(std::move(color))
{
    setFixedSize(8, 8);
}

QColor StatusDot::forDevice(bool connected, const QPalette &palette)
{
    // The colour the state stands for, whatever the row's enabled state: a disabled row fades
    // it while painting only, so it is bright again once the row is.
    QPalette active = palette;
    active.setCurrentColorGroup(QPalette::Active);
    return connected ? Brand::mint() : Theme::primary(active, 0.35);
}

void StatusDot::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Qt does not dim custom painting, so a dot that is disabled, itself or through a parent, is
    // faded here.
    if (!isEnabled())
        painter.setOpacity(0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(QRectF(rect()));
}

} // namespace calmport
