#pragma once

#include "engine/history.h"
#include "updates/release.h"

#include <QString>

// Texts that the panel, its menu form and the main window share.
namespace calmport::ViewText {

// The newest history line with its time of day, for the panel's last-result line.
QString lastResult(const LogEntry &entry);

// The update banner's announcement, or its failure text.
QString update(const Release &release, bool failed, const QString &webHost);

// A device's connection state in the panel: busy first, then connected.
QString connection(bool connected, bool busy);

} // namespace calmport::ViewText
