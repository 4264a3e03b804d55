#pragma once

#include <QSet>
#include <QString>

namespace calmport {

class Settings;

// The stored set of favourite device addresses, kept sorted under "favoriteAddresses".
// Keeps nothing in memory: every read asks the store.
class Favorites
{
public:
    explicit Favorites(Settings &settings) : m_settings(settings) {}

    QSet<QString> addresses() const;
    QSet<QString> toggle(const QString &address);

private:
    Settings &m_settings;
};

} // namespace calmport
