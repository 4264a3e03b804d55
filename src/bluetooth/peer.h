#pragma once

#include <QString>

namespace calmport {

// A paired Bluetooth device as last read; its identity is the address.
struct Peer
{
    QString address;
    QString name;
    bool connected = false;

    friend bool operator==(const Peer &, const Peer &) = default;
};

} // namespace calmport
