#pragma once

#include <QIcon>

namespace calmport::AppIcon {

// The application's icon, as installed with the desktop file: the mark in mint with the
// pink dot on a dark rounded square, drawn at every size.
QIcon icon();

} // namespace calmport::AppIcon
