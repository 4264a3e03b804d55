/*
 * Defines the logging categories and sets how a log line looks.
 */
#include "log.h"

namespace calmport {

Q_LOGGING_CATEGORY(lcEngine, "calmport.engine")
Q_LOGGING_CATEGORY(lcRules, "calmport.rules")
Q_LOGGING_CATEGORY(lcSound, "calmport.sound")
Q_LOGGING_CATEGORY(lcBluetooth, "calmport.bluetooth")
Q_LOGGING_CATEGORY(lcSession, "calmport.session")
Q_LOGGING_CATEGORY(lcNotify, "calmport.notify")
Q_LOGGING_CATEGORY(lcSettings, "calmport.settings")
Q_LOGGING_CATEGORY(lcWeb, "calmport.web")
Q_LOGGING_CATEGORY(lcUi, "calmport.ui")

void installLogFormat()
{
    // A pattern set in the environment stays in force.
    if (qEnvironmentVariableIsSet("QT_MESSAGE_PATTERN"))
        return;
    // A warning in lcSettings reads "calmport.settings: warning: ..."; debug and info lines carry
    // no level word.
    qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}"
                                      "%{if-warning}warning: %{endif}%{if-critical}error: %{endif}%{message}"));
}

} // namespace calmport
