#pragma once

#include "engine/rule.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace calmport::test {

// A rule whose detection and outcome the test sets. fix() can be held open until release().
class TestRule final : public Rule
{
public:
    struct State
    {
        bool detected = false;
        int detectCalls = 0;
        int fixCalls = 0;
        FixOutcome outcome = FixOutcome::fixed(QStringLiteral("done"));
        bool leftAlone = false;             // automatic fixing may not try it
        bool callsBluetooth = false;        // its fix waits for its turn among Bluetooth operations
        QString choice;                     // what the user chose in it, if anything
        QString whyNotFixable;              // the fix is not offered, for this reason
        bool hold = false;                  // fix() waits for release()
        std::function<void()> effect;       // what the fix does to the world, if anything
        std::function<void()> release;      // set while a held fix waits
    };

    TestRule(QString id, QString title, bool manual = false)
        : m_id(std::move(id)), m_title(std::move(title)), m_manual(manual), m_state(std::make_shared<State>())
    {
    }

    QString id() const override { return m_id; }
    QString title() const override { return m_title; }
    bool isManual() const override { return m_manual; }
    bool detect() const override
    {
        ++m_state->detectCalls;
        return m_state->detected;
    }
    bool fixesAutomatically() const override { return !m_state->leftAlone; }
    bool callsBluetooth() const override { return m_state->callsBluetooth; }
    QString choice() const override { return m_state->choice; }
    QString whyNotFixable() const override { return m_state->whyNotFixable; }
    QCoro::Task<FixOutcome> fix() const override
    {
        auto state = m_state;
        ++state->fixCalls;
        if (state->effect)
            state->effect();
        if (state->hold) {
            struct Gate
            {
                std::shared_ptr<State> state;
                bool await_ready() const { return false; }
                void await_suspend(std::coroutine_handle<> handle)
                {
                    state->release = [handle, s = state] {
                        // Clearing `release` destroys this lambda: keep copies first.
                        const auto resume = handle;
                        const auto keep = s;
                        keep->release = nullptr;
                        resume.resume();
                    };
                }
                void await_resume() const {}
            };
            Gate gate{state}; // named: see "Coroutines" in docs/architecture.md
            co_await gate;
        }
        co_return state->outcome;
    }

    State &state() const { return *m_state; }

private:
    QString m_id;
    QString m_title;
    bool m_manual;
    std::shared_ptr<State> m_state;
};

} // namespace calmport::test
