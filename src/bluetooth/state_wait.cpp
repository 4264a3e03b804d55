/*
 * Waits for a Bluetooth condition by handing waitUntil() the changed() signal to watch, the clock
 * and the caller's test.
 */
#include "state_wait.h"

#include "bluetooth_backend.h"

#include "core/wait_until.h"

namespace calmport {

QCoro::Task<bool> waitForState(BluetoothChanges &changes, Clock &clock, std::chrono::milliseconds timeout, std::function<bool()> reached)
{
    return waitUntil(&changes, &BluetoothChanges::changed, clock, timeout, std::move(reached));
}

} // namespace calmport
