#pragma once

#include "release.h"

#include <QByteArray>

#include <optional>

namespace calmport {

// The update feed's document as a release: an object with the texts "version", "url"
// (absolute) and "sha256"; other members are ignored. Nothing for anything else.
std::optional<Release> decodeFeed(const QByteArray &document);

} // namespace calmport
