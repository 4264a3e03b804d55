#pragma once

#include <QByteArray>

class QIODevice;

namespace calmport {

// Reads the device to its end, or until more than `limit` bytes are in, in small pieces: one
// read of the whole limit would reserve it at once, and freeing such a block makes the C
// library keep later freed memory instead of giving it back. A result longer than `limit`
// means the device holds more; the caller checks the device's error.
QByteArray readAtMost(QIODevice &device, qint64 limit);

} // namespace calmport
