/*
 * Keeps one list of libpulse function names and expands it into one function pointer per entry,
 * typed from libpulse's own header and null until loadPulseLibrary() has set it. Code inside
 * namespace calmport then writes ordinary pa_ calls: lookup finds the pointer in calmport before
 * the global function, and because it is a variable, argument-dependent lookup does not bring the
 * global one back in. The load must therefore succeed before the first such call. The pointers are
 * inline variables, so the .cpp files including this header share one set. A function left out of
 * the list still compiles, but needs libpulse at link time.
 */
#pragma once

#include <pulse/pulseaudio.h>

#include <QString>

// The libpulse functions PulseSoundServer calls.
#define CALMPORT_PULSE_FUNCTIONS(F)                                                                                            \
    F(pa_context_connect)                                                                                                      \
    F(pa_context_disconnect)                                                                                                   \
    F(pa_context_errno)                                                                                                        \
    F(pa_context_get_card_info_by_index)                                                                                       \
    F(pa_context_get_card_info_list)                                                                                           \
    F(pa_context_get_server_info)                                                                                              \
    F(pa_context_get_sink_info_by_index)                                                                                       \
    F(pa_context_get_sink_info_list)                                                                                           \
    F(pa_context_get_source_info_by_index)                                                                                     \
    F(pa_context_get_source_info_list)                                                                                         \
    F(pa_context_get_source_output_info)                                                                                       \
    F(pa_context_get_source_output_info_list)                                                                                  \
    F(pa_context_get_state)                                                                                                    \
    F(pa_context_move_source_output_by_name)                                                                                   \
    F(pa_context_new_with_proplist)                                                                                            \
    F(pa_context_set_card_profile_by_name)                                                                                     \
    F(pa_context_set_default_sink)                                                                                             \
    F(pa_context_set_default_source)                                                                                           \
    F(pa_context_set_sink_mute_by_name)                                                                                        \
    F(pa_context_set_source_mute_by_name)                                                                                      \
    F(pa_context_set_state_callback)                                                                                           \
    F(pa_context_set_subscribe_callback)                                                                                       \
    F(pa_context_subscribe)                                                                                                    \
    F(pa_context_suspend_sink_by_name)                                                                                         \
    F(pa_context_suspend_source_by_name)                                                                                       \
    F(pa_context_unref)                                                                                                        \
    F(pa_gettimeofday)                                                                                                         \
    F(pa_operation_cancel)                                                                                                     \
    F(pa_operation_get_state)                                                                                                  \
    F(pa_operation_unref)                                                                                                      \
    F(pa_proplist_contains)                                                                                                    \
    F(pa_proplist_free)                                                                                                        \
    F(pa_proplist_gets)                                                                                                        \
    F(pa_proplist_new)                                                                                                         \
    F(pa_proplist_sets)                                                                                                        \
    F(pa_strerror)                                                                                                             \
    F(pa_threaded_mainloop_free)                                                                                               \
    F(pa_threaded_mainloop_get_api)                                                                                            \
    F(pa_threaded_mainloop_lock)                                                                                               \
    F(pa_threaded_mainloop_new)                                                                                                \
    F(pa_threaded_mainloop_set_name)                                                                                           \
    F(pa_threaded_mainloop_start)                                                                                              \
    F(pa_threaded_mainloop_stop)                                                                                               \
    F(pa_threaded_mainloop_unlock)                                                                                             \
    F(pa_timeval_add)

namespace calmport {

// libpulse is loaded when the first PulseSoundServer is made, not with the program: it and
// the dozen sound-file libraries it brings would stand between the start and the tray icon.
// These pointers carry libpulse's names, so calls from inside namespace calmport reach them.
#define CALMPORT_PULSE_POINTER(name) inline decltype(&::name) name = nullptr;
// With the macro above as F, the entry pa_context_errno becomes: inline
// decltype(&::pa_context_errno) pa_context_errno = nullptr. The leading :: picks libpulse's
// declaration, while the variable being declared belongs to calmport. decltype does not evaluate
// its operand, so taking the address here makes no link dependency on libpulse. The types come
// from the header, so a call with wrong arguments is still a compile error, and a list entry the
// header does not declare fails on this line. A new function needs only its entry in the list,
// with a backslash on every line but the last.
CALMPORT_PULSE_FUNCTIONS(CALMPORT_PULSE_POINTER)
#undef CALMPORT_PULSE_POINTER

// Loads libpulse and sets the pointers, once; empty when it worked, otherwise why not.
QString loadPulseLibrary();

} // namespace calmport
