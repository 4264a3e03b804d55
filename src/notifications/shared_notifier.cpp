/*
 * Passes notifications on to a notifier created on demand: both calls go through made(), so
 * whichever comes first creates it.
 */
#include "shared_notifier.h"

namespace calmport {

SharedNotifier::SharedNotifier(NotifierFactory make, std::function<void(const QString &ruleID)> onFix)
    : m_make(std::move(make))
    , m_onFix(std::move(onFix))
{
}

void SharedNotifier::post(const QString &ruleID, const QString &body)
{
    if (auto *notifier = made())
        notifier->post(ruleID, body);
}

void SharedNotifier::notice(const QString &key, const QString &body)
{
    if (auto *notifier = made())
        notifier->notice(key, body);
}

IssueNotifier *SharedNotifier::made()
{
    // While m_made is null, the next notification asks the factory again.
    if (!m_made && m_make)
        m_made = m_make(m_onFix);
    return m_made.get();
}

} // namespace calmport
