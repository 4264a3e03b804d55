#pragma once

#include <memory>

namespace calmport {

// Whether an object is still there when one of its coroutines resumes after a wait: an
// answer from the bus or a timer may come after it is gone. The object keeps a Lifetime among
// its members; the coroutine takes a Watch before its first co_await and, once the Watch reads
// false, returns without touching a member.
class Lifetime
{
public:
    class Watch
    {
    public:
        explicit operator bool() const { return !m_alive.expired(); }

    private:
        friend class Lifetime;
        explicit Watch(std::weak_ptr<const bool> alive)
            : m_alive(std::move(alive))
        {
        }
        std::weak_ptr<const bool> m_alive;
    };

    Lifetime() = default;
    // A copy is another object with a life of its own.
    Lifetime(const Lifetime &) {}
    Lifetime &operator=(const Lifetime &) { return *this; }

    Watch watch() const { return Watch(m_alive); }

private:
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

} // namespace calmport
