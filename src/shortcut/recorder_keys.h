#pragma once

#include "shortcut.h"

#include <QString>

#include <optional>

class QKeyEvent;

// The recorder's two needs of Shortcut: its text and a combination from a key press. Kept
// apart so they can follow Shortcut's own operations once it has them.
namespace calmport::RecorderKeys {

QString text(const Shortcut &shortcut);
std::optional<Shortcut> fromKeyPress(const QKeyEvent &event);

} // namespace calmport::RecorderKeys
