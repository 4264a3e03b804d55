#pragma once

#include <QString>

namespace calmport::FileTree {

// Makes a new folder that only the user can enter; false if it exists already.
bool makePrivateFolder(const QString &path);

// Copies a tree of folders, regular files and symbolic links (kept as links, never
// followed), with their permission bits. False on anything else or on any error.
bool copy(const QString &from, const QString &to);

// Removes a tree without following links, making read-only folders writable first.
// Errors are ignored: removal is cleanup.
void remove(const QString &path);

// Swaps two folders in one step (renameat2 with RENAME_EXCHANGE): each path then holds
// what the other held. Both must be on one file system.
bool exchange(const QString &a, const QString &b);

} // namespace calmport::FileTree
