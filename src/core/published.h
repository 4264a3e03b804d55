#pragma once

#include <utility>

// Defines `void Class::setter(Type value)`: assigns the member and notifies, changed or not, as
// every published property does. `Type` is one macro argument: alias a type with commas.
#define CALMPORT_PUBLISH(Class, setter, member, signal, Type) \
    void Class::setter(Type value)                             \
    {                                                          \
        member = std::move(value);                             \
        Q_EMIT signal();                                       \
    }
