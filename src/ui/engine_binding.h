#pragma once

#include "engine/engine.h"

#include <QAbstractButton>

namespace calmport {

// Keeps a checkable button showing a published property of the engine (or of the device
// manager) and hands the user's flips to its setter. The button then shows what the object
// holds, so a refused change springs back at once.
template<typename Object>
void bindToEngine(QAbstractButton *button, Object &engine, void (Object::*changed)(), bool (Object::*get)() const, void (Object::*set)(bool))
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
