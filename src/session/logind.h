#pragma once

#include <QString>

#include <chrono>

// systemd-logind's names on the system bus, for the watchers that follow it.
namespace calmport::logind {

inline const QString service = QStringLiteral("org.freedesktop.login1");
inline const QString managerPath = QStringLiteral("/org/freedesktop/login1");
inline const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
inline const QString session = QStringLiteral("org.freedesktop.login1.Session");
constexpr std::chrono::seconds callTimeout{5};

} // namespace calmport::logind
