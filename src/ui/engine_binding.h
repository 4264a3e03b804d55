#pragma once

#include "engine/engine.h"

#include <QAbstractButton>

namespace calmport {

// Keeps a checkable button showing an engine property and hands the user's flips to the
// engine's setter. The button then shows what the engine holds, so a refused change springs
// back at once.
inline void bindToEngine(QAbstractButton *button, Engine &engine, void (Engine::*changed)(), bool (Engine::*get)() const,
                         void (Engine::*set)(bool))
{
    button->setCheckable(true);
    button->setChecked((engine.*get)());
    QObject::connect(&engine, changed, button, [button, &engine, get] { button->setChecked((engine.*get)()); });
    QObject::connect(button, &QAbstractButton::clicked, &engine, [button, &engine, get, set](bool checked) {
        (engine.*set)(checked);
        button->setChecked((engine.*get)());
    });
}

} // namespace calmport
