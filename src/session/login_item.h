#pragma once

#include "login_item_service.h"

#include <QString>

namespace calmport {

// Start at login through XDG autostart: an entry app.calmport.Calmport.desktop in the
// user's autostart folder. Enabled exactly while that entry exists and is neither Hidden=true
// nor X-GNOME-Autostart-enabled=false.
class LoginItem final : public LoginItemService
{
public:
    // `executable` is the program the entry starts; `autostartFolder` where the entry lives.
    explicit LoginItem(QString executable, QString autostartFolder = defaultFolder());

    // $XDG_CONFIG_HOME/autostart.
    static QString defaultFolder();
    // The option the entry starts the program with, so that it knows a login start
    // ("--autostart").
    static inline const QString loginStartOption = QStringLiteral("autostart");

    bool isEnabled() const override;
    // Writes or removes the entry; a refusal goes to the log, never to the caller.
    void set(bool enabled) override;
    // An enabled entry that starts another program (the bundle moved, or an older copy wrote
    // it) is written again for this one.
    void followProgram();

    QString entryPath() const;

private:
    bool write(QString *error) const;
    bool remove(QString *error) const;

    QString m_executable;
    QString m_folder;
};

} // namespace calmport
