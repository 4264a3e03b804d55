#pragma once

#include <QString>

namespace calmport {

// How BlueZ answered a call, by the D-Bus error name it sent; `None` when it did what was asked.
enum class BluezError {
    None,
    NotReady,         // org.bluez.Error.NotReady: the adapter is off
    InProgress,       // org.bluez.Error.InProgress: another attempt runs
    AlreadyConnected, // org.bluez.Error.AlreadyConnected
    NotConnected,     // org.bluez.Error.NotConnected
    Failed,           // org.bluez.Error.Failed, for any other reason
    OutOfRange,       // org.bluez.Error.Failed: the device did not answer the page (off, or too far)
    NotAvailable,     // org.bluez.Error.NotAvailable
    Timeout,          // org.freedesktop.DBus.Error.Timeout
    NoReply,          // org.freedesktop.DBus.Error.NoReply: no answer in time
    NoService,        // org.freedesktop.DBus.Error.ServiceUnknown or Disconnected: BlueZ is not on the bus
    UnknownObject,    // org.freedesktop.DBus.Error.UnknownObject: no such paired device or adapter
    Other,
};

// The error for a D-Bus error name and BlueZ's message with it; `None` for an empty name (a
// plain reply has none).
BluezError bluezErrorFor(const QString &errorName, const QString &message = {});
// Its D-Bus name for the log ("done" for `None`; `Other` has no name of its own).
QString bluezErrorName(BluezError error);
// Why a connection failed, in a few words people know; empty where BlueZ gave no reason.
QString bluezErrorReason(BluezError error);
// The text followed by that reason in brackets, when there is one.
QString withBluezReason(const QString &text, BluezError error);
// The stack is still at it: another attempt runs, or its answer did not come in time.
constexpr bool isStillConnecting(BluezError error)
{
    return error == BluezError::InProgress || error == BluezError::NoReply;
}

} // namespace calmport
