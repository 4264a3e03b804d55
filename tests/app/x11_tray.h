#pragma once

#include "app_process.h"

#include <QColor>
#include <QHash>
#include <QRect>

#include <algorithm>
#include <cmath>

// A desktop's tray on the X screen, seen in its pixels and used with a real pointer.
namespace calmport::test {

inline bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

inline bool click(const QPoint &at, int button)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"), QString::number(button)});
}

inline QRgb commonest(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) & RGB_MASK];
    return std::max_element(counts.cbegin(), counts.cend()).key();
}

// The pixels of area that stand out from the bar (its commonest colour) at 3:1 or more, on the
// whole screen; with bare, only those that the bare screen did not already show.
inline QRect markOn(const QImage &screen, const QRect &area, const QImage &bare = {})
{
    const QImage tray = screen.copy(area);
    const QImage before = bare.isNull() ? QImage() : bare.copy(area);
    const QColor bar = QColor::fromRgb(commonest(tray));
    const auto luminance = [](const QColor &c) {
        const auto linear = [](qreal v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    QRect mark;
    for (int y = 0; y < tray.height(); ++y) {
        for (int x = 0; x < tray.width(); ++x) {
            if (!before.isNull() && before.pixel(x, y) == tray.pixel(x, y))
                continue;
            const qreal a = luminance(tray.pixelColor(x, y)), b = luminance(bar);
            if ((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05) >= 3.0)
                mark |= QRect(area.topLeft() + QPoint(x, y), QSize(1, 1));
        }
    }
    return mark;
}

// The panel's window (302 pixels wide) while it is mapped; empty when it is not.
inline QString shownPanel()
{
    return shownWindow(QStringLiteral("302x\\d+"));
}

inline bool panelShown()
{
    return !shownPanel().isEmpty();
}

} // namespace calmport::test
