#pragma once

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

namespace calmport {

// An icon drawn afresh at whatever size is asked for: subclasses only paint.
class PaintedIconEngine : public QIconEngine
{
public:
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
};

} // namespace calmport
