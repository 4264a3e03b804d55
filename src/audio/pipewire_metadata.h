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

} // namespace calmport
