#include "tray_icon.h"

#include "brand.h"
#include "painted_icon_engine.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>

#include <cmath>
#include <numbers>

namespace calmport::TrayIcon {
namespace {

QPointF flipped(qreal x, qreal y)
{
    return {x, height - y};
}

class Engine final : public PaintedIconEngine
{
public:
    Engine(bool alert, const QColor &colour, const QString &name) : m_alert(alert), m_colour(colour), m_name(name) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        if (m_colour.isValid())
            draw(*painter, rect, m_alert, m_colour);
        else
            drawOutlined(*painter, rect, m_alert);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}}; }
    QString key() const override { return QStringLiteral("calmport-tray"); }
    QString iconName() override { return m_name; }
    QIconEngine *clone() const override { return new Engine(m_alert, m_colour, m_name); }

private:
    bool m_alert;
    QColor m_colour;
    QString m_name;
};

// The outline's width on each side of the stroke, in design units: thinner in the small
// drawing, whose stroke is already bold.
constexpr qreal largeOutlineWidth = 1.4;
constexpr qreal smallOutlineWidth = 1.0;

qreal luminance(const QColor &colour)
{
    const auto linear = [](qreal channel) { return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4); };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

} // namespace

namespace {

// A zigzag through `corners` (design points, y up), then one period of a sine of `amplitude`
// around y 8, `length` long, in `steps` straight pieces.
QPainterPath zigzagThenSine(std::initializer_list<QPointF> corners, qreal length, qreal amplitude, int steps)
{
    QPainterPath path(flipped(corners.begin()->x(), corners.begin()->y()));
    for (auto corner = corners.begin() + 1; corner != corners.end(); ++corner)
        path.lineTo(flipped(corner->x(), corner->y()));
    const qreal start = (corners.end() - 1)->x();
    for (int i = 1; i <= steps; ++i)
        path.lineTo(flipped(start + length * i / steps, 8 + amplitude * std::sin(2 * std::numbers::pi * i / steps)));
    return path;
}

} // namespace

QPainterPath wave()
{
    return zigzagThenSine({{1.5, 8}, {3.2, 12.5}, {4.8, 2.5}, {6.5, 11.5}, {8.2, 4}, {10, 8}}, 10.5, 4.5, 24);
}

QPainterPath smallWave()
{
    return zigzagThenSine({{1.2, 8}, {3.8, 14}, {6.6, 2}, {8.5, 8}}, 8.3, 5, 16);
}

namespace {

// One of the two drawings, in its own design units.
struct Design
{
    QPainterPath path;
    qreal width;
    qreal line;
    qreal outline; // on each side of the stroke in the outlined mark
    QRectF dot;
};

Design designFor(const QPainter &painter, const QRectF &target)
{
    const qreal pixels = std::min(target.width(), target.height()) * painter.device()->devicePixelRatioF();
    // The circle inscribed in the design's rectangle at (17.5, 11.5), 4.5 square; the small
    // one at (12.5, 16), 5.5 square.
    if (pixels <= smallSize)
        return {smallWave(), smallWidth, smallLineWidth, smallOutlineWidth, QRectF(12.5, 0, 5.5, 5.5)};
    return {wave(), width, lineWidth, largeOutlineWidth, QRectF(17.5, height - 11.5 - 4.5, 4.5, 4.5)};
}

// The design's geometry within `target`, with room for `margin` design units around it.
void place(QPainter &painter, const QRectF &target, const Design &design, qreal margin)
{
    const qreal scale = std::min(target.width() / (design.width + 2 * margin), target.height() / (height + 2 * margin));
    painter.translate(target.center().x() - design.width * scale / 2, target.center().y() - height * scale / 2);
    painter.scale(scale, scale);
}

} // namespace

void draw(QPainter &painter, const QRectF &target, bool alert, const QColor &colour, const QColor &dotColour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const Design design = designFor(painter, target);
    place(painter, target, design, 0);
    painter.strokePath(design.path, QPen(colour, design.line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (alert) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(dotColour.isValid() ? dotColour : colour);
        painter.drawEllipse(design.dot);
    }
    painter.restore();
}

void drawOutlined(QPainter &painter, const QRectF &target, bool alert)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const Design design = designFor(painter, target);
    const qreal outlineWidth = design.outline;
    place(painter, target, design, outlineWidth);
    painter.strokePath(design.path, QPen(outline, design.line + 2 * outlineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (alert) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(outline);
        painter.drawEllipse(design.dot.adjusted(-outlineWidth, -outlineWidth, outlineWidth, outlineWidth));
    }
    painter.strokePath(design.path, QPen(outlinedStroke, design.line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (alert) {
        painter.setBrush(Brand::pink());
        painter.drawEllipse(design.dot);
    }
    painter.restore();
}

QString themeName(bool alert)
{
    return alert ? QStringLiteral("app.calmport.Calmport-alert-symbolic") : QStringLiteral("app.calmport.Calmport-symbolic");
}

Themed themed(bool alert, const QString &bundle)
{
    // The host reads the theme itself, so what counts is the file, not what Qt can load. A
    // bundle's own comes first: an older install's icons may be under the system's prefix.
    const QString name = themeName(alert);
    const QString file = QStringLiteral("hicolor/symbolic/apps/%1.svg").arg(name);
    if (const QString folder = bundle + QStringLiteral("/share/icons"); !bundle.isEmpty() && QFile::exists(folder + u'/' + file))
        return {name, folder};
    if (!QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("icons/") + file).isEmpty())
        return {name, {}};
    return {};
}

QIcon image(bool alert, const QColor &colour)
{
    if (colour.isValid())
        return QIcon(new Engine(alert, colour, QString()));
    return QIcon(new Engine(alert, colour, themed(alert, {}).name));
}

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

} // namespace calmport::TrayIcon
