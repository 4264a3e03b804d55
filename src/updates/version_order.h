#pragma once

#include <QStringView>

#include <compare>

namespace calmport {

// Orders version texts the way people read them: runs of digits compare by their value
// (1.10 after 1.9, 2.0 after 1.99), other characters by their code, and a text that is
// a prefix of the other comes first (1.2 before 1.2.1).
std::strong_ordering compareVersions(QStringView a, QStringView b);

} // namespace calmport
