#pragma once

namespace calmport::test {

// How long a test waits for an event it needs. Generous, so that a freshly booted, loaded
// two-core machine passes first time; a passing test never waits it out.
inline constexpr int eventBoundMs = 30'000;

} // namespace calmport::test
