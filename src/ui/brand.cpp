/*
 * Supplies two fixed colours, each built on its first call and returned by copy.
 */
#include "brand.h"

namespace calmport::Brand {

QColor mint()
{
    static const QColor colour = QColor::fromRgbF(0.30f, 0.94f, 0.78f, 1.0f);
    return colour;
}

QColor pink()
{
    static const QColor colour = QColor::fromRgbF(1.00f, 0.36f, 0.48f, 1.0f);
    return colour;
}

} // namespace calmport::Brand
