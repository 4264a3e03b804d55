#include "menubar_icon.h"

#include <QGuiApplication>
#include "painted_icon_engine.h"

#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace calmport::MenuBarIcon {
namespace {

QPointF flipped(qreal x, qreal y)
{
    return {x, height - y};
}

class Engine final : public PaintedIconEngine
{
public:
    explicit Engine(bool alert) : m_alert(alert) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        draw(*painter, rect, m_alert, colourFor(mode));
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}}; }
    QString key() const override { return QStringLiteral("calmport-menubar"); }
    QIconEngine *clone() const override { return new Engine(m_alert); }

private:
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
};

} // namespace

QPainterPath wave()
{
    QPainterPath path(flipped(1.5, 8));
    for (const QPointF &point : {QPointF(3.2, 12.5), QPointF(4.8, 2.5), QPointF(6.5, 11.5), QPointF(8.2, 4), QPointF(10, 8)})
        path.lineTo(flipped(point.x(), point.y()));
    for (int i = 1; i <= 24; ++i) {
        const qreal x = 10 + 10.5 * i / 24;
        const qreal y = 8 + 4.5 * std::sin(2 * std::numbers::pi * i / 24);
        path.lineTo(flipped(x, y));
    }
    return path;
}

void draw(QPainter &painter, const QRectF &target, bool alert, const QColor &colour, const QColor &dotColour)
{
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
        painter.drawEllipse(QRectF(17.5, height - 11.5 - 4.5, 4.5, 4.5));
    }
    painter.restore();
}

QIcon image(bool alert)
{
    return QIcon(new Engine(alert));
}

} // namespace calmport::MenuBarIcon
