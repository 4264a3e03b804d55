#pragma once

#include "devices/device_row.h"
#include "core/history.h"
#include "updates/release.h"

#include <QString>

// Texts that the panel, its menu form and the main window share.
namespace calmport::ViewText {

// The newest history line with its time of day, for the panel's last-result line.
QString lastResult(const LogEntry &entry);

// The status line when nothing is detected, and the fix counter ("7 fixed").
QString calm(bool fixing);
QString fixCount(qint64 count);

// The update banner's announcement, or its failure text, and its button.
QString update(const Release &release, bool failed, const QString &webHost);
QString updateButton(bool updating);

// A device's connection state in the panel: busy first, then connected; and what a click does.
QString connection(bool connected, bool busy);
QString connectionHint(bool connected);

// A device's name with its battery where it reports one ("Headset · 80%").
QString deviceLabel(const DeviceRow &row);
// What a click does, and for a connected headset what it is doing on a second line.
QString deviceHint(const DeviceRow &row);
// The footer's entry that opens the main window, in the panel and its menu form.
inline const QString openMainWindow = QStringLiteral("Open Calmport\u2026");

// The tray icon's tooltip: the program, then each connected device with its battery.
QString trayTooltip(const QList<DeviceRow> &devices);

} // namespace calmport::ViewText
