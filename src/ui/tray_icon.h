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

// At tray sizes the full zigzag runs together into a blob: up to this many device pixels the
// mark is drawn simpler, squarer and bolder, with a larger alert dot. Hosts that take pixmaps
// scale the largest one down, so every size a tray asks for gets the simpler drawing.
inline constexpr int smallSize = 64;
inline constexpr qreal smallWidth = 18;
inline constexpr qreal smallLineWidth = 2.4;
// The simpler stroke: two zigzag strokes, then the sine; in a smallWidth by height design.
QPainterPath smallWave();

// Draws the mark scaled to fit `target`, centred, in `colour`; with `alert`, also the dot at
// the top right, in `dotColour` when given. Small targets get the simpler drawing.
void draw(QPainter &painter, const QRectF &target, bool alert, const QColor &colour, const QColor &dotColour = {});

// The colours of the mark for a tray whose colour nobody tells: a light stroke inside a dark
// outline, seen on dark and on light bars alike.
inline const QColor outlinedStroke = QColor(0xf5, 0xf5, 0xf5);
inline const QColor outline = QColor(0x1c, 0x1c, 0x1c);

// Draws that outlined mark, the outline included, inside `target`; its alert dot is pink, so
// the alert shows also where the stroke is the only thing seen.
void drawOutlined(QPainter &painter, const QRectF &target, bool alert);

// The installed symbolic icon of either form, which tray hosts that colour themed icons
// themselves are given by name.
QString themeName(bool alert);

// The symbolic icon as a host of D-Bus items looks it up: its name, and the icon theme folder
// of the bundle at `bundle` that ships it (empty for the system's installed theme). No name
// when neither holds the icon: a name the host cannot find leaves an empty place in its tray.
struct Themed
{
    QString name;
    QString themePath;
};
Themed themed(bool alert, const QString &bundle);

// The tray icon, drawn afresh for every requested size and scale: in `colour` when the tray's
// colours are known, otherwise the outlined mark, which then carries its themed name when
// that icon is installed, so hosts that recolour themed icons do so.
QIcon image(bool alert, const QColor &colour = {});

// How far two colours stand apart, from 1 (the same lightness) to 21 (black on white).
qreal contrast(const QColor &a, const QColor &b);

// The mark's colour on a tray of `background`: white or black, whichever stands out more.
QColor colourOn(const QColor &background);

} // namespace calmport::TrayIcon
