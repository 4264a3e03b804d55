#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <sys/stat.h>

namespace calmport::FileTree {

// Makes a new folder that only the user can enter; false if it exists already.
bool makePrivateFolder(const QString &path);

// Every file, folder and link under `root` (itself first) by the file system's own names,
// without following links; the visitor's false stops the walk. False when stopped or when a
// folder cannot be listed. copy(), remove() and sync() list folders the same way.
using Visitor = std::function<bool(const QByteArray &path, const struct stat &info)>;
bool walk(const QString &root, const Visitor &visit);

// The bytes copy() would write for `root`: every regular file at its full size, each name of
// a hard-linked file again. Nothing when the tree holds what copy() refuses, or on an error.
std::optional<qint64> bytesToCopy(const QString &root);

// Copies a tree of folders, regular files and symbolic links (kept as links, never
// followed), with their permission bits. False on anything else or on any error.
bool copy(const QString &from, const QString &to);

// Removes a tree without following links, making read-only folders writable first.
// Errors are ignored: removal is cleanup.
void remove(const QString &path);

// Writes a tree's files and folders through to the disk (fsync each, links skipped); false
// when any of them cannot be flushed.
bool sync(const QString &path);

// renameat2 with RENAME_EXCHANGE on two paths: 0, or -1 with errno set.
using RenameExchange = int (*)(const char *a, const char *b);

// Swaps two folders: each path then holds what the other held. Both must be on one file
// system. In one step where the file system can (RENAME_EXCHANGE); where it cannot (NFS,
// some FUSE file systems) with two renames, the folder at `b` kept until `a` is in place and
// put back if that fails.
bool exchange(const QString &a, const QString &b, RenameExchange renameExchange = nullptr);

} // namespace calmport::FileTree
