/*
 * Keeps one desktop entry in the autostart folder in step with the login switch; the file itself
 * is the only stored state. Each question reads and parses it again, so a change made by the
 * desktop counts at once. Turning the switch on writes a whole new entry, turning it off deletes
 * the file. The Exec value is built in one place, so followProgram() can compare it with the one
 * on disk.
 */
#include "login_item.h"

#include "core/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtGlobal>

#include <algorithm>
#include <optional>

namespace calmport {
namespace {

const QString entryName = QStringLiteral("app.calmport.Calmport.desktop");

// The program as one argument of an Exec value: quoted when it holds a reserved character,
// then with % and backslashes escaped as the desktop entry format wants.
QString execArgument(const QString &program)
{
    static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
    QString argument = program;
    if (std::any_of(argument.cbegin(), argument.cend(), [](QChar c) { return reserved.contains(c); })) {
        QString quoted;
        for (const QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        argument = u'"' + quoted + u'"';
    }
    argument.replace(u'%', QStringLiteral("%%"));
    // Last, so that the backslashes added while quoting are doubled too: /opt/a $b is first quoted
    // as "/opt/a \$b" and ends as "/opt/a \\$b".
    argument.replace(u'\\', QStringLiteral("\\\\"));
    return argument;
}

// The value of `key` in the entry's main group, as written.
std::optional<QByteArray> mainValue(const QByteArray &contents, const QByteArray &key)
{
    bool inMainGroup = false;
    for (const QByteArray &raw : contents.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            // Other groups, such as desktop actions, may have an Exec of their own, which must not
            // be taken for this one.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (inMainGroup && equals > 0 && line.left(equals).trimmed() == key)
            return line.mid(equals + 1).trimmed();
    }
    return std::nullopt;
}

// The entry's Exec value: the program, told that the login started it.
QString execLine(const QString &program)
{
    return execArgument(program) + QStringLiteral(" --") + LoginItem::loginStartOption;
}

QByteArray readEntry(const QString &path)
{
    QFile entry(path);
    if (!QFileInfo(entry).isFile() || !entry.open(QIODevice::ReadOnly))
        return {};
    return entry.readAll();
}

} // namespace

LoginItem::LoginItem(QString executable, QString autostartFolder)
    : m_executable(std::move(executable))
    , m_folder(std::move(autostartFolder))
{
}

QString LoginItem::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString LoginItem::entryPath() const
{
    return m_folder + u'/' + entryName;
}

bool LoginItem::isEnabled() const
{
    // A missing, unreadable or empty file gives no bytes and counts as off. An absent key gives
    // nullopt, which differs from both literals below, so an entry without them is on.
    const QByteArray entry = readEntry(entryPath());
    // Desktops that switch an entry off rather than delete it write one of these.
    return !entry.isEmpty() && mainValue(entry, "Hidden") != "true" && mainValue(entry, "X-GNOME-Autostart-enabled") != "false";
}

// A switched-off entry is left as it is, since rewriting it would turn it on again. The whole Exec
// value is compared, so a missing login option also leads to a rewrite.
void LoginItem::followProgram()
{
    if (isEnabled() && mainValue(readEntry(entryPath()), "Exec") != execLine(m_executable).toUtf8())
        set(true);
}

void LoginItem::set(bool enabled)
{
    QString error;
    if (enabled ? write(&error) : remove(&error))
        return;
    qWarning().noquote() << QStringLiteral("Calmport: login item change failed: ") + error;
}

bool LoginItem::write(QString *error) const
{
    // A line break would end the Exec value early and turn the rest of the path into further lines
    // of the entry.
    if (m_executable.isEmpty() || m_executable.contains(u'\n') || m_executable.contains(u'\r')) {
        *error = QStringLiteral("the program path \"%1\" cannot be started from an autostart entry").arg(m_executable);
        return false;
    }
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Calmport\n"
                                         "Exec=%1\n"
                                         "Terminal=false\n")
                              .arg(execLine(m_executable));
    return writeFileAtomically(entryPath(), entry.toUtf8(), error);
}

bool LoginItem::remove(QString *error) const
{
    QFile entry(entryPath());
    const QFileInfo info(entry);
    // exists() follows links and is false for a dangling one, which still has to be deleted;
    // nothing there at all counts as success.
    if (!info.exists() && !info.isSymLink())
        return true;
    if (entry.remove())
        return true;
    *error = QStringLiteral("cannot remove %1: %2").arg(entryPath(), entry.errorString());
    return false;
}

} // namespace calmport
