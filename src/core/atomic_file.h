#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace calmport {

// Replaces `path` with `contents` so that a crash at any moment leaves either the old or the
// new file: temporary file in the same folder, fsync, rename, fsync of the folder.
bool writeFileAtomically(const QString &path, const QByteArray &contents, QString *error = nullptr);

// Removes temporary files that a writer of `path` left when it died in the middle of a
// write. A temporary file still being written (locked by its writer) stays.
void removeStaleTemporaries(const QString &path);

// Writes all `size` bytes to `fd`, again after interruptions; false on an error or a write
// that makes no progress (errno tells why).
bool writeAll(int fd, const char *data, std::size_t size);

} // namespace calmport
