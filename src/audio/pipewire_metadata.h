#pragma once

#include <QString>

#include <QCoroTask>

namespace calmport {

// Sets the default sink that PipeWire's session manager applies, in its "default" metadata,
// without touching the configured default: WirePlumber keeps every sink ever configured in a
// list it falls back on and saves, but not the applied one. Written with PipeWire's own tool,
// pw-metadata; false when it cannot be run or fails.
QCoro::Task<bool> setAppliedDefaultSink(QString name);

} // namespace calmport
