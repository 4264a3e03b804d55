#pragma once

#include <QByteArray>
#include <QString>

namespace calmport {

// Replaces `path` with `contents` so that a crash at any moment leaves either the old or the
// new file: temporary file in the same folder, fsync, rename, fsync of the folder.
bool writeFileAtomically(const QString &path, const QByteArray &contents, QString *error = nullptr);

} // namespace calmport
