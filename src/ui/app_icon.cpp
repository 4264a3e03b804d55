#include "app_icon.h"

#include "brand.h"
#include "menubar_icon.h"

#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

namespace calmport::AppIcon {
namespace {

class Engine final : public QIconEngine
{
public:
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        const QRectF square = QRectF(rect).adjusted(rect.width() * 0.06, rect.height() * 0.06, -rect.width() * 0.06, -rect.height() * 0.06);
        const qreal radius = square.width() * 0.225;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.5);
        QLinearGradient fill(square.topLeft(), square.bottomLeft());
        fill.setColorAt(0, QColor(0x26, 0x34, 0x46));
        fill.setColorAt(1, QColor(0x12, 0x1a, 0x26));
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(square, radius, radius);
        const QRectF mark = square.adjusted(square.width() * 0.16, square.height() * 0.2, -square.width() * 0.16, -square.height() * 0.2);
        MenuBarIcon::draw(*painter, mark, false, Brand::mint());
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}; }
    QString key() const override { return QStringLiteral("calmport-app"); }
    QIconEngine *clone() const override { return new Engine; }
};

} // namespace

QIcon icon()
{
    return QIcon(new Engine);
}

} // namespace calmport::AppIcon
