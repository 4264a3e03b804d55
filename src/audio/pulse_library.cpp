/*
 * Loads the libpulse shared library on the first call and fills the function pointers declared in
 * the header, keeping the outcome as an error text that later calls return unchanged.
 */
#include "pulse_library.h"

#include <QLibrary>

#include <mutex>

namespace calmport {

QString loadPulseLibrary()
{
    static std::once_flag once;
    static QString error;
    // A failed attempt also returns normally, so the flag counts it as done and a later call does
    // not try again.
    std::call_once(once, [] {
        // Never unloaded: its threads and callbacks live as long as the process.
        QLibrary library(QStringLiteral("pulse"), 0);
        if (!library.load()) {
            error = library.errorString();
            return;
        }
#define CALMPORT_PULSE_RESOLVE(name)                                                                                           \
    name = reinterpret_cast<decltype(name)>(library.resolve(#name));                                                           \
    if (!name) {                                                                                                               \
        error = library.errorString();                                                                                         \
        return;                                                                                                                \
    }
        // Stops at the first name that does not resolve, leaving that pointer and those after it
        // null while earlier ones stay set.
        CALMPORT_PULSE_FUNCTIONS(CALMPORT_PULSE_RESOLVE)
#undef CALMPORT_PULSE_RESOLVE
    });
    return error;
}

} // namespace calmport
