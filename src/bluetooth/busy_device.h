#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace calmport {

// The paired device whose connection the user is changing now, if any: the device manager marks it,
// the connected-without-sound rule leaves it alone meanwhile. Every assignment notifies,
// changed or not, like the device manager's published properties.
class BusyDevice final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    std::optional<QString> address() const { return m_address; }
    void set(std::optional<QString> address)
    {
        m_address = std::move(address);
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    std::optional<QString> m_address;
};

} // namespace calmport
