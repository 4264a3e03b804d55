#pragma once

#include <QLayout>
#include <QWidget>

namespace calmport {

// Removes a widget that may be handling one of its own signals at this moment (a row whose
// click made the engine publish): hidden now, deleted once control is back in the event loop.
inline void discard(QWidget *widget)
{
    widget->hide();
    widget->deleteLater();
}

// Empties a layout of rebuilt rows the same way.
inline void discardAll(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            discard(widget);
        delete item;
    }
}

} // namespace calmport
