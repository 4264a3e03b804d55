#pragma once

#include <QColor>
#include <QIcon>
#include <QPainterPath>

class QPainter;

namespace calmport::TrayIcon {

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

// The colours of the mark for a tray whose colour nobody tells: a light stroke inside a dark
// outline, seen on dark and on light bars alike.
inline const QColor outlinedStroke = QColor(0xf5, 0xf5, 0xf5);
inline const QColor outline = QColor(0x1c, 0x1c, 0x1c);

// Draws that outlined mark, the outline included, inside `target`.
void drawOutlined(QPainter &painter, const QRectF &target, bool alert);

// The installed symbolic icon of either form, which tray hosts that colour themed icons
// themselves are given by name.
QString themeName(bool alert);

// The tray icon, drawn afresh for every requested size and scale: in `colour` when the tray's
// colours are known, otherwise the outlined mark, which then carries its themed name when
// that icon is installed, so hosts that recolour themed icons do so.
QIcon image(bool alert, const QColor &colour = {});

// How far two colours stand apart, from 1 (the same lightness) to 21 (black on white).
qreal contrast(const QColor &a, const QColor &b);

// The mark's colour on a tray of `background`: white or black, whichever stands out more.
QColor colourOn(const QColor &background);

} // namespace calmport::TrayIcon
