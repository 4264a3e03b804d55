#pragma once

#include "core/fix_outcome.h"

#include "core/lifetime.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <vector>

namespace calmport {

// A problem the program can detect and repair. The engine holds rules as const: asking one a
// question (detect(), detail(), ...) changes nothing the engine or another question sees, and
// fix() is the one way a rule acts. Not every rule is stateless, though. Rules that keep what
// they saw update it from the services' signals, not from the engine's calls: the microphone
// and stuck rules in the Headsets they share with the device manager (a QObject of its own),
// the connected-without-sound rule in its own members through the
// QObject member that owns its connections, the crackling rule in its OutputTraces. The
// questions may note what they have logged (`mutable` SayOnce, the SessionGate), so that a
// line is said once. detect() runs on the main thread; fix() never blocks it: it awaits its
// work and resumes the engine on the main thread.
class Rule
{
public:
    virtual ~Rule() = default;

    virtual QString id() const = 0;
    virtual QString title() const = 0;
    virtual bool isManual() const { return false; }
    virtual bool detect() const = 0;
    virtual QCoro::Task<FixOutcome> fix() const = 0;
    // Whether automatic fixing may try what is detected now; false where a fix already failed
    // on the same situation.
    virtual bool fixesAutomatically() const { return true; }
    // What the user chose in what is detected now, in a few words the panel shows beside the
    // problem ("Call mode chosen"); empty when nothing was. A chosen problem is neither fixed
    // automatically nor announced; a fix asked for still runs.
    virtual QString choice() const { return {}; }
    // What is detected now, naming the device and why, for the log; empty when nothing is.
    virtual QString detail() const { return {}; }
    // Why the fix is not offered for now (shown with the problem, "the built-in microphone is
    // muted"); empty when it is. A fix run anyway changes nothing.
    virtual QString whyNotFixable() const { return {}; }

    // Whether the fix asks BlueZ for anything: it then waits for its turn among the program's
    // Bluetooth operations.
    virtual bool callsBluetooth() const { return false; }

protected:
    // A fix resumes from the event loop, possibly after the rule is gone (the program quit
    // meanwhile); it takes a watch before its first wait and then touches nothing of it.
    Lifetime::Watch watch() const { return m_lifetime.watch(); }
    // What a fix that outlived its rule answers.
    static FixOutcome gone() { return FixOutcome::failed(QStringLiteral("stopped: the program is ending")); }

private:
    Lifetime m_lifetime;
};

using RuleList = std::vector<std::shared_ptr<const Rule>>;

} // namespace calmport
