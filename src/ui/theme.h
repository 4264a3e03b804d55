#pragma once

#include <QColor>
#include <QFont>

class QPalette;
class QWidget;

// The platform's semantic fonts and colours as the views use them. Sizes are logical pixels,
// so a 13-pixel body text matches the 300-pixel panel on every scale.
namespace calmport::Theme {

QFont body(QFont::Weight weight = QFont::Normal);    // 13 px
QFont small(QFont::Weight weight = QFont::Normal);   // 12 px: footer buttons, history rows
QFont caption(QFont::Weight weight = QFont::Normal); // 11 px
QFont title2();                                      // 17 px, semibold

// The same font, or a fixed-pitch one when its digits differ in width, so columns of times
// line up.
QFont withEqualDigits(const QFont &font);

// The primary label colour (the palette's text colour) at the given opacity.
QColor primary(const QPalette &palette, double opacity);

// Draws the widget's text in the secondary label colour, following light and dark palettes.
void makeSecondary(QWidget *widget);

} // namespace calmport::Theme
