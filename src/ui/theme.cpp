/*
 * Derives the views' fonts from the application font and their colours from the widget palette, so
 * both follow the desktop's settings.
 */
#include "theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPalette>
#include <QWidget>

namespace calmport::Theme {
namespace {

QFont sized(int pixels, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

bool digitsEqual(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        // One digit of another width is enough to fail; the fuzzy comparison ignores rounding in
        // the fractional widths.
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(digit)), zero))
            return false;
    }
    return true;
}

} // namespace

QFont body(QFont::Weight weight) { return sized(13, weight); }
QFont small(QFont::Weight weight) { return sized(12, weight); }
QFont caption(QFont::Weight weight) { return sized(11, weight); }
QFont title2() { return sized(17, QFont::DemiBold); }

QFont withEqualDigits(const QFont &font)
{
    if (digitsEqual(font))
        return font;
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // pixelSize() is -1 for a font whose size was set in points, and 12 is used then.
    fixed.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() : 12);
    fixed.setWeight(font.weight());
    return fixed;
}

QColor primary(const QPalette &palette, double opacity)
{
    QColor colour = palette.color(QPalette::WindowText);
    // Scales the alpha the palette colour already has: 0.5 at an opacity of 0.35 gives 0.175.
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

void makeSecondary(QWidget *widget)
{
    // The palette's placeholder colour is the text colour at half strength in every theme.
    widget->setForegroundRole(QPalette::PlaceholderText);
}

} // namespace calmport::Theme
