#pragma once

#include "bundle.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace calmport {

// A mounted file system as the kernel lists it.
struct MountedVolume
{
    QString mountPoint;
    bool readOnly = false;
    friend bool operator==(const MountedVolume &, const MountedVolume &) = default;
};

// Unmounts a volume and detaches or ejects what holds it.
class VolumeEjector
{
public:
    virtual ~VolumeEjector() = default;
    virtual bool eject(const QString &mountPoint) = 0;
};

// The installed check and the ejection of the installation disk once the copy runs from an
// Applications folder.
namespace InstallDisk {

// Whether the running copy is installed (decided once, safe from any thread).
bool isInstalled();

// The entries of /proc/self/mountinfo, in order.
QList<MountedVolume> parseMountInfo(const QByteArray &mountInfo);

// Ejects every read-only volume under /media/ or /run/media/ that holds a bundle with the
// running bundle's file name and identifier, when the running copy is installed. Failures
// are silent. Blocks: run it off the main thread. `fileRoot` is where the mount points are
// looked at (tests keep their volumes in a temporary folder).
void ejectIfInstalled(const Bundle &running, const QList<MountedVolume> &volumes, VolumeEjector &ejector, const QString &fileRoot = {});

// The same for the real program: /proc/self/mountinfo and UDisks2 on the system bus.
void ejectIfInstalled();

} // namespace InstallDisk
} // namespace calmport
