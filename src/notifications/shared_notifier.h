#pragma once

#include "issue_notifier.h"

#include <functional>
#include <memory>

namespace calmport {

// The program's one notifier, for the problems with their Fix and the devices' notices alike.
// The real one is made at the first notification, so nothing subscribes to the bus before;
// a pressed Fix goes to onFix. Without a factory nothing is shown.
class SharedNotifier final : public IssueNotifier
{
public:
    SharedNotifier(NotifierFactory make, std::function<void(const QString &ruleID)> onFix);

    void post(const QString &ruleID, const QString &body) override;
    void notice(const QString &key, const QString &body) override;

private:
    IssueNotifier *made();

    NotifierFactory m_make;
    std::function<void(const QString &)> m_onFix;
    std::unique_ptr<IssueNotifier> m_made;
};

} // namespace calmport
