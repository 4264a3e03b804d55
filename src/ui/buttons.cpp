/*
 * Draws three flat button styles: a full-width row, a tinted capsule and plain text. Each class
 * sets its font, size policy and focus policy in the constructor, reports a size measured from its
 * text plus padding, and paints itself from its current state. For the row and the capsule, the
 * padding in sizeHint() is twice the label inset in paintEvent(), so the two must change together.
 */
#include "buttons.h"

#include "theme.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace calmport {
namespace {

// Disabled controls keep their shape and are drawn dimmed.
constexpr double disabledOpacity = 0.45;

// Relative luminance, from 0 for black to 1 for white: the channels are converted from sRGB to
// linear light, then weighted, green the most.
double luminance(const QColor &colour)
{
    const auto channel = [](float c) { return c <= 0.03928f ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The tint as text, darkened on light backgrounds until it can be read (a contrast of 3:1).
QColor readable(QColor tint, const QColor &background)
{
    const double back = luminance(background);
    // On white the tint must fall to a luminance of 0.30, since 1.05 / 0.35 is 3. The loop gives
    // up after eight steps, and on a background at or below 0.5 the tint comes back unchanged.
    for (int step = 0; step < 8 && back > 0.5 && (back + 0.05) / (luminance(tint) + 0.05) < 3.0; ++step)
        tint = tint.darker(115);
    return tint;
}

} // namespace

RowButton::RowButton(const QString &text, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(text);
    setFont(Theme::body());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Tab reaches the button but a click doesn't move the focus to it, so pressing it with the
    // mouse doesn't bring up the ring.
    setFocusPolicy(Qt::TabFocus);
}

QSize RowButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 20, metrics.height() + 14};
}

QSize RowButton::minimumSizeHint() const
{
    // Lets a layout squeeze the row below its text width; the label is then cut with an ellipsis.
    return {20, sizeHint().height()};
}

void RowButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(disabledOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::primary(palette(), fillOpacity()));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect label = rect().adjusted(10, 7, -10, -7);
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, label.width()));
    if (hasFocus()) {
        // Inset by 1 px with the radius cut from 8 to 7, so the ring follows the outline and the
        // 1.5 px pen isn't clipped at the widget's edge.
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }
}

ChipButton::ChipButton(const QString &text, QColor tint, QWidget *parent)
    : QAbstractButton(parent)
    , m_tint(std::move(tint))
{
    setText(text);
    setFont(Theme::caption(QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
}

QSize ChipButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 20, metrics.height() + 6};
}

void ChipButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(disabledOpacity);
    QColor fill = m_tint;
    fill.setAlphaF(float(fillOpacity()));
    const QRectF capsule(rect());
    const qreal radius = capsule.height() / 2;
    painter.setPen(hasFocus() ? QPen(m_tint, 1.2) : Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(capsule.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // Contrast is checked against the window colour, not against the translucent fill laid over
    // it.
    painter.setPen(readable(m_tint, palette().color(QPalette::Window)));
    painter.drawText(rect().adjusted(10, 3, -10, -3), Qt::AlignCenter, text());
}

PlainButton::PlainButton(const QString &text, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(text);
    setFont(Theme::small());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize PlainButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 4, metrics.height() + 4};
}

void PlainButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The group is picked by hand, so the colours don't change when the window becomes inactive.
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    QColor colour = palette().color(group, QPalette::PlaceholderText);
    if (isDown())
        colour = palette().color(group, QPalette::WindowText);
    painter.setPen(colour);
    QFont shown = font();
    // Focus shows as an underline on a copy of the font, so the button's own font and size hint
    // stay the same.
    shown.setUnderline(hasFocus());
    painter.setFont(shown);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace calmport
