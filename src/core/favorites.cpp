/*
 * Loads the whole favourites list from the settings, flips one address and writes it back; a
 * missing or malformed list counts as empty.
 */
#include "favorites.h"

#include "settings.h"
#include "settings_keys.h"

#include <algorithm>

namespace calmport {

QSet<QString> Favorites::addresses() const
{
    const auto stored = m_settings.stringList(SettingsKeys::favoriteAddresses);
    if (!stored)
        return {};
    return QSet<QString>(stored->begin(), stored->end());
}

QSet<QString> Favorites::toggle(const QString &address)
{
    QSet<QString> set = addresses();
    if (set.contains(address))
        set.remove(address);
    else
        set.insert(address);
    // A QSet has no fixed order, so sorting gives equal sets the same stored list.
    QStringList sorted(set.begin(), set.end());
    std::sort(sorted.begin(), sorted.end()); // character-code order
    m_settings.setObject(SettingsKeys::favoriteAddresses, QVariant(sorted));
    return set;
}

} // namespace calmport
