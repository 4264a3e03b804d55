#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

namespace calmport {

// Sets the default sink that PipeWire's session manager applies, in its "default" metadata,
// without touching the configured default: WirePlumber keeps every sink ever configured in a
// list it falls back on and saves, but not the applied one. Written with PipeWire's own tool,
// pw-metadata: whether it succeeded, or nothing when the tool cannot be run.
QCoro::Task<std::optional<bool>> setAppliedDefaultSink(QString name);

// WirePlumber 0.5's `bluetooth.autoswitch-to-headset-profile` from its "sm-settings" metadata
// (on when the metadata does not set it); nothing where there is no such metadata (WirePlumber
// 0.4) or the tool cannot be run.
QCoro::Task<std::optional<bool>> headsetAutoswitch();

// The same from pw-metadata's listing of "sm-settings".
std::optional<bool> headsetAutoswitchIn(const QString &listing);

} // namespace calmport
