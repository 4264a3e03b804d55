#pragma once

#include <QString>

#include <chrono>

namespace calmport::ArchiveImage {

// An update image is a gzip-compressed tar archive holding the bundle folder. "Attaching"
// unpacks it into a mount point with the system's tar; "detaching" removes the tree.

struct Limits
{
    qint64 maxUnpackedBytes;
    std::chrono::milliseconds toolTime; // each tar run
};

// Refuses (false) archives that tar cannot read, that hold absolute names, ".." parts, names
// that are not UTF-8, entries other than folders, files and links, anything placed through a
// link, links that lead out of the mount point, or files that a copy of the unpacked tree
// would write out to more than maxUnpackedBytes (each hard link and each sparse file's holes
// counted in full). A refused archive leaves the mount point empty.
bool attach(const QString &image, const QString &mountPoint, const Limits &limits);

void detach(const QString &mountPoint);

} // namespace calmport::ArchiveImage
