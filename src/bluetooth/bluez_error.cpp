/*
 * Translates BlueZ's D-Bus errors into BluezError values, and those into text for the log and for
 * people. One table serves both directions, and the first matching row wins in each. Failed covers
 * several causes, so it is narrowed down by the message that came with it. The wording for people
 * is a separate mapping, which withBluezReason appends to a text.
 */
#include "bluez_error.h"

#include <array>
#include <utility>

namespace calmport {
namespace {

using namespace Qt::StringLiterals;

// The one table from D-Bus error names to errors; the first name of an error is the one logged.
const std::array<std::pair<QString, BluezError>, 12> &names()
{
    // Row order matters for an error with two names: NoService is logged as ServiceUnknown because
    // that row comes before Disconnected. A new row needs the array size raised here and in the
    // return type.
    static const std::array<std::pair<QString, BluezError>, 12> table{{
        {u"org.bluez.Error.NotReady"_s, BluezError::NotReady},
        {u"org.bluez.Error.InProgress"_s, BluezError::InProgress},
        {u"org.bluez.Error.AlreadyConnected"_s, BluezError::AlreadyConnected},
        {u"org.bluez.Error.NotConnected"_s, BluezError::NotConnected},
        {u"org.bluez.Error.Failed"_s, BluezError::Failed},
        {u"org.bluez.Error.NotAvailable"_s, BluezError::NotAvailable},
        {u"org.freedesktop.DBus.Error.Timeout"_s, BluezError::Timeout},
        {u"org.freedesktop.DBus.Error.NoReply"_s, BluezError::NoReply},
        {u"org.freedesktop.DBus.Error.ServiceUnknown"_s, BluezError::NoService},
        {u"org.freedesktop.DBus.Error.Disconnected"_s, BluezError::NoService},
        {u"org.freedesktop.DBus.Error.UnknownObject"_s, BluezError::UnknownObject},
        {QString(), BluezError::None},
    }};
    return table;
}

} // namespace

// The message counts only with Failed: "br-connection-page-timeout" gives OutOfRange, while
// "le-connection-abort-by-local" stays Failed. A name without a row gives Other.
BluezError bluezErrorFor(const QString &errorName, const QString &message)
{
    for (const auto &[name, error] : names()) {
        if (name != errorName)
            continue;
        // BlueZ tells why a connect failed in the message: "br-connection-page-timeout",
        // "le-connection-abort-by-local", "br-connection-adapter-not-powered".
        if (error == BluezError::Failed && (message.endsWith(u"-page-timeout"_s) || message.endsWith(u"-connection-timeout"_s)))
            return BluezError::OutOfRange;
        if (error == BluezError::Failed && message.endsWith(u"-adapter-not-powered"_s))
            return BluezError::NotReady;
        return error;
    }
    return BluezError::Other;
}

QString bluezErrorReason(BluezError error)
{
    switch (error) {
    case BluezError::OutOfRange:
        return u"switched off or out of range"_s;
    case BluezError::UnknownObject:
        return u"not paired any more"_s;
    case BluezError::NotReady:
        return u"the adapter is off"_s;
    case BluezError::NoService:
        return u"Bluetooth is not running"_s;
    case BluezError::Timeout:
    case BluezError::NoReply:
        return u"no answer in time"_s;
    // None, InProgress, Failed and the others not listed give an empty text, which withBluezReason
    // takes as nothing to add.
    default:
        return {};
    }
}

QString bluezErrorName(BluezError error)
{
    if (error == BluezError::None)
        return u"done"_s;
    for (const auto &[name, named] : names()) {
        if (named == error)
            return name;
    }
    // Reached by Other and also by OutOfRange, which is derived from a Failed message and has no
    // row.
    return u"another error"_s;
}

QString withBluezReason(const QString &text, BluezError error)
{
    const QString reason = bluezErrorReason(error);
    // "Not connected" with NoReply becomes "Not connected (no answer in time)"; with Failed it
    // comes back unchanged.
    return reason.isEmpty() ? text : text + u" ("_s + reason + u')';
}

} // namespace calmport
