/*
 * Routes boolean settings through one object: setFlag stores a value and announces its key, and
 * the buttons tied by bind read the store again on that announcement.
 */
#include "preferences.h"

#include "core/log.h"
#include "core/settings.h"

#include <QAbstractButton>

namespace calmport {

Preferences::Preferences(Settings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
}

bool Preferences::flag(const QString &key, bool fallback) const
{
    return m_settings.boolValue(key, fallback);
}

void Preferences::setFlag(const QString &key, bool value)
{
    // Stored before the signal, since bound buttons answer it by reading the value back through
    // flag.
    m_settings.setBool(key, value);
    Q_EMIT changed(key);
}

void Preferences::bind(QAbstractButton *button, const QString &key, bool fallback)
{
    button->setCheckable(true);
    button->setChecked(flag(key, fallback));
    // Listens to clicked, which setChecked does not emit, so the refresh below cannot write the
    // setting again.
    connect(button, &QAbstractButton::clicked, this, [this, key](bool checked) {
        qCInfo(lcUi).noquote() << key << (checked ? "switched on" : "switched off") << "(the user's choice)";
        setFlag(key, checked);
    });
    connect(this, &Preferences::changed, button, [this, button, key, fallback](const QString &changedKey) {
        if (changedKey == key)
            button->setChecked(flag(key, fallback));
    });
}

} // namespace calmport
