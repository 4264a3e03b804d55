/*
 * Draws the tray mark from vector shapes and wraps it in a QIcon that paints it anew for the size
 * asked for. image() builds the icon around Engine, whose paint() picks a colour and hands over to
 * draw(); draw() strokes the path from wave() and adds the alert dot. The shapes live in a 22 by
 * 16 design space that draw() scales to the target. Separately, colourOn() picks white or black
 * for a background by comparing contrast.
 */
#include "menubar_icon.h"

#include <QGuiApplication>
#include "painted_icon_engine.h"

#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStandardPaths>

#include <cmath>
#include <numbers>

namespace calmport::MenuBarIcon {
namespace {

// Mirrors a y-up design point into Qt's y-down space: (3.2, 12.5) becomes (3.2, 3.5).
QPointF flipped(qreal x, qreal y)
{
    return {x, height - y};
}

class Engine final : public PaintedIconEngine
{
public:
    Engine(bool alert, const QColor &colour, const QString &name) : m_alert(alert), m_colour(colour), m_name(name) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        // The given colour counts only in Normal mode. Disabled and Selected use the palette, as
        // does an icon made with an invalid colour.
        draw(*painter, rect, m_alert, mode == QIcon::Normal && m_colour.isValid() ? m_colour : colourFor(mode));
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}}; }
    QString key() const override { return QStringLiteral("calmport-menubar"); }
    QString iconName() override { return m_name; }
    QIconEngine *clone() const override { return new Engine(m_alert, m_colour, m_name); }

private:
    // Reads the application palette at paint time, so an existing icon follows a theme change when
    // it is next painted.
    static QColor colourFor(QIcon::Mode mode)
    {
        const QPalette palette = QGuiApplication::palette();
        switch (mode) {
        case QIcon::Disabled:
            return palette.color(QPalette::Disabled, QPalette::WindowText);
        case QIcon::Selected:
            return palette.color(QPalette::HighlightedText);
        default:
            return palette.color(QPalette::WindowText);
        }
    }

    bool m_alert;
    QColor m_colour;
    QString m_name;
};

// The channels must be made linear before they are weighted. The result runs from 0 for black to 1
// for white.
qreal luminance(const QColor &colour)
{
    const auto linear = [](qreal channel) { return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4); };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

} // namespace

QPainterPath wave()
{
    QPainterPath path(flipped(1.5, 8));
    for (const QPointF &point : {QPointF(3.2, 12.5), QPointF(4.8, 2.5), QPointF(6.5, 11.5), QPointF(8.2, 4), QPointF(10, 8)})
        path.lineTo(flipped(point.x(), point.y()));
    // Starts at 1 because the zigzag already ends at (10, 8), the sine's starting point. In design
    // coordinates the curve peaks at y 12.5 for i = 6, dips to 3.5 for i = 18 and ends at (20.5,
    // 8).
    for (int i = 1; i <= 24; ++i) {
        const qreal x = 10 + 10.5 * i / 24;
        const qreal y = 8 + 4.5 * std::sin(2 * std::numbers::pi * i / 24);
        path.lineTo(flipped(x, y));
    }
    return path;
}

void draw(QPainter &painter, const QRectF &target, bool alert, const QColor &colour, const QColor &dotColour)
{
    // The smaller ratio keeps the whole mark inside the target. For 44 by 48 the scale is min(2,
    // 3) = 2, so the mark is 44 by 32 with 8 free above and below.
    const qreal scale = std::min(target.width() / width, target.height() / height);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(target.center().x() - width * scale / 2, target.center().y() - height * scale / 2);
    painter.scale(scale, scale);
    QPen pen(colour, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.strokePath(wave(), pen);
    if (alert) {
        // The circle inscribed in the design's rectangle at (17.5, 11.5), 4.5 square.
        painter.setPen(Qt::NoPen);
        painter.setBrush(dotColour.isValid() ? dotColour : colour);
        // The top edge works out as 16 - 11.5 - 4.5 = 0 and the right edge as 22, so the dot
        // touches the design's top right corner.
        painter.drawEllipse(QRectF(17.5, height - 11.5 - 4.5, 4.5, 4.5));
    }
    painter.restore();
}

QString themeName(bool alert)
{
    return alert ? QStringLiteral("app.calmport.Calmport-alert-symbolic") : QStringLiteral("app.calmport.Calmport-symbolic");
}

QIcon image(bool alert, const QColor &colour)
{
    // A name the host cannot find would leave an empty place in the tray. The host reads the
    // theme itself, so what counts is the installed file, not what Qt can load.
    const QString name = themeName(alert);
    const bool installed =
        !QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("icons/hicolor/symbolic/apps/%1.svg").arg(name)).isEmpty();
    return QIcon(new Engine(alert, colour, installed ? name : QString()));
}

// The order of the arguments does not matter. Equal colours give 1; black and white give 1.05 /
// 0.05 = 21.
qreal contrast(const QColor &a, const QColor &b)
{
    const qreal la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor colourOn(const QColor &background)
{
    const QColor light(Qt::white), dark(Qt::black);
    return contrast(light, background) >= contrast(dark, background) ? light : dark;
}

} // namespace calmport::MenuBarIcon
