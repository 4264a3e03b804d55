/*
 * Builds a settings page of switches, each bound to a MenuPrefs key that TrayMenu reads when it
 * rebuilds.
 */
#include "tray_tab.h"

#include "platform_texts.h"
#include "preferences.h"

#include "core/settings_keys.h"

namespace calmport {

TrayTab::TrayTab(Preferences &prefs, QWidget *parent)
    : FormPage(parent)
{
    FormGroup *group = addSection(PlatformTexts::panelSection,
                                  QStringLiteral("The status line is always shown. Turn everything else off for the lightest menu."))
                           ->group();
    // The order here is the order of the rows. An optional menu section needs a pair here to be
    // switched from this page, with the same key that TrayMenu passes to panelShows.
    const std::pair<QString, QString> switches[] = {
        {QStringLiteral("Devices"), MenuPrefs::devices},
        {QStringLiteral("Fix buttons"), MenuPrefs::actions},
        {QStringLiteral("Last result"), MenuPrefs::lastResult},
        {QStringLiteral("Fix counter"), MenuPrefs::counter},
    };
    for (const auto &[label, key] : switches) {
        auto *toggle = new Switch(label, group);
        prefs.bind(toggle, key, true);
        group->addRow(toggle);
    }
}

} // namespace calmport
