/*
 * All listeners share one signal and filter by selector, so each announcement is queued for
 * non-matching listeners too.
 */
#include "listener_relay.h"

namespace calmport {

void ListenerRelay::add(std::uint32_t selector, QObject *context, std::function<void()> block)
{
    connect(this, &ListenerRelay::announced, context, [selector, block = std::move(block)](quint32 changed) {
        if (changed == selector)
            block();
    }, Qt::QueuedConnection);
}

} // namespace calmport
