#pragma once

#include "install_disk.h"

#include <QDBusConnection>

#include <chrono>

namespace calmport {

// Ejects through UDisks2: unmounts the file system mounted at the mount point, then deletes
// its loop device (a mounted image file) or ejects its drive. Blocking calls with timeouts.
class UDisksEjector final : public VolumeEjector
{
public:
    explicit UDisksEjector(QDBusConnection bus = QDBusConnection::systemBus());
    bool eject(const QString &mountPoint) override;

    static constexpr std::chrono::milliseconds callTimeout = std::chrono::seconds{25};

private:
    QDBusConnection m_bus;
};

} // namespace calmport
