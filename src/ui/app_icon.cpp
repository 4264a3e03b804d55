/*
 * Draws the application icon as vector shapes whenever a size is asked for, so nothing is loaded
 * from disk. The QIcon handed out wraps an engine that scales one fixed design to the target
 * rectangle and leaves the mark to the tray icon's own drawing code.
 */
#include "app_icon.h"

#include "brand.h"
#include "tray_icon.h"

#include "painted_icon_engine.h"

#include <QPainter>
#include <QPixmap>

namespace calmport::AppIcon {
namespace {

// The installed icon's 128-unit design: a square inset 4 with corner radius 28, the mark five
// times its tray size.
constexpr qreal design = 128;

class Engine final : public PaintedIconEngine
{
public:
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        // The shorter side sets the scale, so the square is not stretched: a 64 by 32 rectangle
        // gives a unit of 0.25 and a 32-pixel canvas.
        const qreal unit = qMin(rect.width(), rect.height()) / design;
        const QRectF canvas(rect.center().x() - design * unit / 2, rect.center().y() - design * unit / 2, design * unit, design * unit);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.5);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0x1c, 0x24, 0x30));
        painter->drawRoundedRect(canvas.adjusted(4 * unit, 4 * unit, -4 * unit, -4 * unit), 28 * unit, 28 * unit);
        const QRectF mark(canvas.left() + 9 * unit, canvas.top() + 24 * unit, TrayIcon::width * 5 * unit, TrayIcon::height * 5 * unit);
        TrayIcon::draw(*painter, mark, true, Brand::mint(), Brand::pink());
        painter->restore();
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}; }
    QString key() const override { return QStringLiteral("calmport-app"); }
    QIconEngine *clone() const override { return new Engine; }
};

} // namespace

QIcon icon()
{
    // QIcon takes ownership of the engine and deletes it.
    return QIcon(new Engine);
}

} // namespace calmport::AppIcon
