#pragma once

#include <QObject>
#include <QString>

class QAbstractButton;

namespace calmport {

class Settings;

// The views' boolean settings. Every view writes them through here, so a change made in one
// view reaches every other view bound to the same key at once.
class Preferences : public QObject
{
    Q_OBJECT
public:
    explicit Preferences(Settings &settings, QObject *parent = nullptr);

    Settings &settings() const { return m_settings; }

    // The stored boolean; `fallback` while the key is absent or holds another type. Showing
    // the fallback never writes it.
    bool flag(const QString &key, bool fallback) const;
    void setFlag(const QString &key, bool value);
    // Whether the tray panel shows the section of a MenuPrefs key: shown until turned off.
    bool panelShows(const QString &key) const { return flag(key, true); }

    // Keeps a checkable button showing the setting (its fallback while absent) and writes
    // the setting when the user flips it.
    void bind(QAbstractButton *button, const QString &key, bool fallback);

Q_SIGNALS:
    void changed(const QString &key);

private:
    Settings &m_settings;
};

} // namespace calmport
