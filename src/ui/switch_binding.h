#pragma once

#include "core/log.h"

#include <QAbstractButton>

namespace calmport {

// Keeps a checkable button showing a published property of the engine or a service, and hands
// the user's flips to its setter. The button then shows what the source holds, so a refused
// change springs back at once.
// `name` is what the log calls the switch.
template <class Source>
void bindSwitch(QAbstractButton *button, const QString &name, Source &source, void (Source::*changed)(), bool (Source::*get)() const,
                void (Source::*set)(bool))
{
    button->setCheckable(true);
    button->setChecked((source.*get)());
    QObject::connect(&source, changed, button, [button, &source, get] { button->setChecked((source.*get)()); });
    QObject::connect(button, &QAbstractButton::clicked, &source, [button, name, &source, get, set](bool checked) {
        qCInfo(lcUi).noquote() << name << (checked ? "switched on" : "switched off") << "(the user's choice)";
        (source.*set)(checked);
        button->setChecked((source.*get)());
    });
}

} // namespace calmport
