#pragma once

#include "ui/tray_item.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <cmath>

// What an X server shows of the tray icon, for tests that run under Xvfb with a tray host.
namespace calmport::test {

inline QImage onScreen(const QRect &area)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// The colour most pixels of `image` have: the tray's background around the mark.
inline QRgb commonest(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) & RGB_MASK];
    QRgb best = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > counts.value(best))
            best = it.key();
    }
    return best;
}

// WCAG contrast of two colours, 1 to 21.
inline double contrastRatio(QRgb a, QRgb b)
{
    const auto luminance = [](QRgb colour) {
        const auto linear = [](int channel) {
            const double c = channel / 255.0;
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour)) + 0.0722 * linear(qBlue(colour));
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The pixel of the mark that stands out most from the background.
inline QRgb markPixel(const QImage &image)
{
    const QRgb background = commonest(image);
    QRgb best = background;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (contrastRatio(image.pixel(x, y), background) > contrastRatio(best, background))
                best = image.pixel(x, y) & RGB_MASK;
    return best;
}

// Whether a mark is on screen at all, however faint: enough pixels off the background.
inline bool drawn(const QImage &image)
{
    const QRgb background = commonest(image);
    int marked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            marked += contrastRatio(image.pixel(x, y), background) > 1.1;
    return marked >= 20;
}

// Where the icon ends up: a host may move and resize a new icon while it lays out its panel,
// so the icon counts as placed once it has shown the same picture in the same place for a
// while. Empty when it never settles.
inline QRect placedIcon(const TrayItem &tray)
{
    QRect last;
    QImage lastImage;
    QElapsedTimer unchanged;
    const bool settled = QTest::qWaitFor(
        [&] {
            const QRect now = tray.iconRect();
            const QImage image = now.isEmpty() ? QImage() : onScreen(now);
            if (now != last || image != lastImage || !drawn(image)) {
                last = now;
                lastImage = image;
                unchanged.start();
            }
            return unchanged.elapsed() >= 500;
        },
        30000);
    return settled ? last : QRect();
}

inline bool click(const QPoint &at, int button)
{
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                                         QStringLiteral("click"), QString::number(button)}) == 0;
}

} // namespace calmport::test
