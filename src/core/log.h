#pragma once

#include <QLoggingCategory>

// One logging category per subsystem, so `QT_LOGGING_RULES="calmport.rules=true"` and the
// journal can pick them apart. A line names the device and says why: what was detected, what
// was done and how the service answered, and what was left alone.
namespace calmport {

Q_DECLARE_LOGGING_CATEGORY(lcEngine)    // calmport.engine: detection passes, fixes, decisions
Q_DECLARE_LOGGING_CATEGORY(lcRules)     // calmport.rules: what each rule saw and chose
Q_DECLARE_LOGGING_CATEGORY(lcSound)     // calmport.sound: the sound server's writes and answers
Q_DECLARE_LOGGING_CATEGORY(lcBluetooth) // calmport.bluetooth: BlueZ calls and answers
Q_DECLARE_LOGGING_CATEGORY(lcSession)   // calmport.session: logind, sleep and wake, login item
Q_DECLARE_LOGGING_CATEGORY(lcNotify)    // calmport.notify: notifications
Q_DECLARE_LOGGING_CATEGORY(lcSettings)  // calmport.settings: the settings file
Q_DECLARE_LOGGING_CATEGORY(lcWeb)       // calmport.web: updates and usage events
Q_DECLARE_LOGGING_CATEGORY(lcUi)        // calmport.ui: tray host and windows

// "calmport.rules: …" on stderr unless the user set QT_MESSAGE_PATTERN.
void installLogFormat();

} // namespace calmport
