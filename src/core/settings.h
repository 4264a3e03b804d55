#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace calmport {

// The per-user key-value store. Values are typed: bool, qint64, double, QString, QVariantList
// (a list of any stored values), QVariantMap (a dictionary), QByteArray and QDateTime.
// A read of an absent key, of a value of another type or of one this version cannot decode
// gives the "absent" answer of each accessor; undecodable values are written back as they
// were (one with bytes that are not UTF-8 with U+FFFD, the file as it was copied aside). Every write is visible at once to every later read and replaces the backing file
// atomically. A file that exists but cannot be read is never written over: the store then
// runs on defaults for this run. Safe to use from several threads.
class Settings
{
public:
    // A store kept in `filePath` (created on the first write). An empty path keeps the
    // values in memory only.
    explicit Settings(QString filePath = {});

    // The user's store: $XDG_CONFIG_HOME/calmport/settings.json.
    static QString defaultPath();

    std::optional<QVariant> object(const QString &key) const;
    bool boolValue(const QString &key, bool fallback = false) const; // `fallback` when absent or not a boolean
    qint64 integer(const QString &key) const;          // 0 when absent or not an integer
    std::optional<QString> string(const QString &key) const;
    std::optional<QStringList> stringList(const QString &key) const; // nothing unless every element is text
    std::optional<QByteArray> data(const QString &key) const;
    std::optional<QVariantMap> dictionary(const QString &key) const;

    void setBool(const QString &key, bool value);
    void setInteger(const QString &key, qint64 value);
    // Stores a text, list, dictionary, data, date, boolean or number; nothing removes the key.
    void setObject(const QString &key, const std::optional<QVariant> &value);

    QString filePath() const { return m_path; }

    // Calmport's own values take a few kilobytes and the history up to a megabyte; a file far
    // beyond that is moved aside unread.
    static constexpr qint64 maxFileSize = 8 * 1024 * 1024;

private:
    void load();
    void moveAside(const QString &why);
    void persist() const; // called with m_mutex held

    QString m_path;
    mutable QMutex m_mutex;
    QVariantMap m_values;
    QJsonObject m_kept; // stored values this version cannot decode, as they were
    bool m_writable = true;
};

} // namespace calmport
