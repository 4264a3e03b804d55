#pragma once

#include <QIcon>

namespace calmport::AppIcon {

// The application's icon: the mark in mint on a dark rounded square, drawn at every size.
QIcon icon();

} // namespace calmport::AppIcon
