#pragma once

#include <QColor>
#include <QIcon>
#include <QPainterPath>

class QPainter;

namespace calmport::MenuBarIcon {

// The mark's design size.
inline constexpr qreal width = 22;
inline constexpr qreal height = 16;
inline constexpr qreal lineWidth = 1.6;

// The stroke: a jagged zigzag settling into one period of a sine wave, in design
// coordinates with y growing downwards (the design's y-up points mirrored).
QPainterPath wave();

// Draws the mark scaled to fit `target`, centred, in `colour`; with `alert`, also the dot at
// the top right, in `dotColour` when given.
void draw(QPainter &painter, const QRectF &target, bool alert, const QColor &colour, const QColor &dotColour = {});

// The tray icon, drawn afresh for every requested size and scale, in the palette's text
// colour so it matches the panel in light and dark themes.
QIcon image(bool alert);

} // namespace calmport::MenuBarIcon
