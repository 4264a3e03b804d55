#pragma once

#include <QHashFunctions>
#include <QString>

namespace calmport {

struct AudioDevice;
struct Card;

// Which headset a Bluetooth address, a sound device or a card belongs to. BlueZ, both sound
// servers and older settings spell an address differently ("aa:bb:…", "AA_BB_…"): all of them
// read as one key here, the address in upper case with colons. A Bluetooth sound device the
// server gives no address is known by its card, else by its own name. Invalid for anything
// that is not Bluetooth.
class HeadsetId
{
public:
    HeadsetId() = default;
    // An address in any case, with colons or underscores; invalid when it is none.
    static HeadsetId fromAddress(QStringView address);
    static HeadsetId of(const AudioDevice &device);
    static HeadsetId of(const Card &card);

    bool isValid() const { return !m_key.isEmpty(); }
    // "AA:BB:CC:DD:EE:FF"; empty for a headset known only by its card or name.
    QString address() const { return m_byAddress ? m_key : QString(); }
    // The address, else what stands in for it: for the log and as a stored key.
    const QString &key() const { return m_key; }

    friend bool operator==(const HeadsetId &, const HeadsetId &) = default;
    friend size_t qHash(const HeadsetId &id, size_t seed = 0) { return qHash(id.m_key, seed); }

private:
    HeadsetId(QString key, bool byAddress) : m_key(std::move(key)), m_byAddress(byAddress) {}

    QString m_key;
    bool m_byAddress = false;
};

} // namespace calmport
