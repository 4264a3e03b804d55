#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace calmport {

// Posts issue notifications with a Fix action.
class IssueNotifier
{
public:
    virtual ~IssueNotifier() = default;
    virtual void post(const QString &ruleID, const QString &body) = 0;
};
using NotifierFactory = std::function<std::unique_ptr<IssueNotifier>(std::function<void(const QString &ruleID)> onFix)>;

} // namespace calmport
