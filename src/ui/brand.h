#pragma once

#include <QColor>

namespace calmport::Brand {

// Fixed sRGB colours, the same in light and dark appearance.
QColor mint(); // all is well, connected, available
QColor pink(); // a detected problem

} // namespace calmport::Brand
