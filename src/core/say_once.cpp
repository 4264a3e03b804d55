/*
 * Compares a message with the last one kept for its topic, in one hash.
 */
#include "say_once.h"

namespace calmport {

bool SayOnce::isNews(const QString &topic, const QString &what)
{
    // Presence is tested apart from content, so even an empty text is news at first.
    const auto said = m_said.constFind(topic);
    if (said != m_said.cend() && *said == what)
        return false;
    m_said.insert(topic, what);
    return true;
}

bool SayOnce::hush(const QString &topic)
{
    return m_said.remove(topic) > 0;
}

void SayOnce::hushUnless(const std::function<bool(const QString &topic)> &holds)
{
    m_said.removeIf([&](const auto &said) { return !holds(said.key()); });
}

} // namespace calmport
