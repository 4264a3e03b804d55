/*
 * Builds the settings page once, section by section, in the constructor; after that, signal
 * connections keep it current. Switches for plain preferences are bound by key to Preferences,
 * while those for the Bluetooth microphone, launch at login and the shortcut go through bindSwitch
 * with the owning object's signal, getter and setter. Rows that depend on another switch are
 * enabled or greyed by small `follow` closures, which listen to Preferences::changed and are also
 * called once for the starting state. The engine's rules are split between two sections: detected
 * problems get a switch, manual ones a button. The closures hold references and pointers to the
 * context's services, so these must outlive the page.
 */
#include "general_tab.h"

#include "switch_binding.h"
#include "platform_texts.h"
#include "preferences.h"
#include "status_view.h"
#include "update_banner.h"

#include "core/detach.h"
#include "core/settings_keys.h"
#include "devices/device_list.h"
#include "devices/device_manager.h"
#include "engine/engine.h"
#include "session/launch_at_login.h"
#include "shortcut/fix_hotkey.h"
#include "shortcut/shortcut_recorder.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace calmport {

GeneralTab::GeneralTab(const ViewContext &context, QWidget *parent)
    : FormPage(parent)
    , m_context(context)
    , m_engine(context.engine)
{
    addStatus();
    addAutomation();
    addShortcut();
    addPrivacy();
    addManualFixes();
}

void GeneralTab::addStatus()
{
    FormGroup *group = addSection(QStringLiteral("Status"))->group();
    group->addRow(new StatusView(m_engine, true, QStringLiteral("from the window"), group));
    group->addRow(new UpdateBanner(m_context.updates, m_context.webHost, group));
}

void GeneralTab::addAutomation()
{
    FormGroup *group = addSection(QStringLiteral("Automation"))->group();
    auto *autoFix = new Switch(QStringLiteral("Fix detected problems automatically"), group);
    m_context.prefs.bind(autoFix, SettingsKeys::autoFix, false);
    group->addRow(autoFix);
    addProblemSwitches(group);
    auto *blockMic = new Switch(QStringLiteral("Never use a Bluetooth microphone"), group);
    bindSwitch(blockMic, QStringLiteral("Never use a Bluetooth microphone"), m_context.devices, &DeviceManager::blockBluetoothMicChanged, &DeviceManager::blockBluetoothMic, &DeviceManager::setBlockBluetoothMic);
    group->addRow(blockMic);
    auto *lowBattery = new Switch(QStringLiteral("Notify when a device's battery is low"), group);
    m_context.prefs.bind(lowBattery, SettingsKeys::lowBatteryNotice, true);
    group->addRow(lowBattery);
    addBatteryLevel(group);
    auto *login = new Switch(QStringLiteral("Launch at login"), group);
    bindSwitch(login, QStringLiteral("Launch at login"), m_context.launchAtLogin, &LaunchAtLogin::enabledChanged, &LaunchAtLogin::isEnabled, &LaunchAtLogin::setEnabled);
    group->addRow(login);
}

// Only the enabled state of these switches follows the main one. Their stored values are left
// alone, so turning automatic fixing off and on again brings back the same choice for each
// problem.
void GeneralTab::addProblemSwitches(FormGroup *group)
{
    // One switch per problem that is detected, under the switch they depend on.
    QList<QWidget *> switches;
    for (const auto &rule : m_engine.rules()) {
        // Manual rules are left to addManualFixes, whose loop has the opposite test, so a rule
        // appears in exactly one of the two places.
        if (rule->isManual())
            continue;
        const QString key = SettingsKeys::autoFixFor(rule->id());
        auto *one = new Switch(rule->title(), group);
        // The preference key doubles as the object name, so a switch can be looked up by the
        // setting it stores.
        one->setObjectName(key);
        m_context.prefs.bind(one, key, true);
        group->addRow(one, problemIndent);
        switches.append(one);
    }
    Preferences &prefs = m_context.prefs;
    // The list is captured by value because the closure outlives this function. The connection
    // below has the page as its context and so ends with it.
    const auto follow = [&prefs, switches] {
        for (QWidget *one : switches)
            one->setEnabled(prefs.flag(SettingsKeys::autoFix, false));
    };
    connect(&prefs, &Preferences::changed, this, [follow](const QString &key) {
        if (key == SettingsKeys::autoFix)
            follow();
    });
    // The signal reports later changes only; without this call the rows would stay enabled at the
    // start even with automatic fixing off.
    follow();
}

void GeneralTab::addBatteryLevel(FormGroup *group)
{
    auto *level = new QComboBox(group);
    level->setObjectName(SettingsKeys::lowBatteryLevel);
    level->setAccessibleName(QStringLiteral("Low battery level"));
    // Focus comes by Tab or click but not by the wheel, so scrolling the page across the box does
    // not take the focus.
    level->setFocusPolicy(Qt::StrongFocus);
    // A level of 20 would read "20%" and carry the number 20 as item data. The lookups below go by
    // that data, not by the text.
    for (const int percent : DeviceList::lowBatteryLevels)
        level->addItem(QString::number(percent) + u'%', percent);
    DeviceManager *devices = &m_context.devices;
    // For a level that is not among the choices findData gives -1, which leaves the box without a
    // selection.
    level->setCurrentIndex(level->findData(devices->lowBatteryLevel()));
    // `activated` comes from the person's choice and not from setCurrentIndex, so setting the
    // index inside the handler cannot call it again. The level is read back after the write, so
    // the box shows what the manager holds, even if that differs from the choice.
    connect(level, &QComboBox::activated, devices, [devices, level](int index) {
        devices->setLowBatteryLevel(level->itemData(index).toInt());
        level->setCurrentIndex(level->findData(devices->lowBatteryLevel()));
    });
    QWidget *row = group->addLabelled(QStringLiteral("Low battery level"), level, problemIndent);
    Preferences &prefs = m_context.prefs;
    // Disabling the row disables the label and the box inside it together.
    const auto follow = [&prefs, row] { row->setEnabled(prefs.flag(SettingsKeys::lowBatteryNotice, true)); };
    connect(&prefs, &Preferences::changed, this, [follow](const QString &key) {
        if (key == SettingsKeys::lowBatteryNotice)
            follow();
    });
    follow();
}

void GeneralTab::addShortcut()
{
    FormSection *section = addSection(QStringLiteral("Fix now shortcut"), PlatformTexts::shortcutFooter);
    FormGroup *group = section->group();
    auto *enabled = new Switch(QStringLiteral("Enabled"), group);
    bindSwitch(enabled, QStringLiteral("Fix now shortcut"), m_context.hotkey, &FixHotkey::enabledChanged, &FixHotkey::isEnabled, &FixHotkey::setEnabled);
    group->addRow(enabled);

    m_recorder = new RecorderButton(group);
    m_recorder->setFixedWidth(150);
    group->addLabelled(QStringLiteral("Shortcut"), m_recorder);
    FixHotkey *hotkey = &m_context.hotkey;
    connect(m_recorder, &RecorderButton::recordingChanged, hotkey, &FixHotkey::pause);
    // A recorded or reset shortcut goes to the hotkey first and returns through shortcutChanged to
    // syncShortcut. The button and the reset row thus follow the hotkey's value, whichever way it
    // was changed.
    connect(m_recorder, &RecorderButton::recorded, hotkey, [hotkey](const Shortcut &shortcut) { hotkey->setShortcut(shortcut); });

    auto *reset = new QPushButton(PlatformTexts::resetShortcut, group);
    connect(reset, &QAbstractButton::clicked, hotkey, [hotkey] { hotkey->setShortcut(Shortcut::defaultShortcut()); });
    m_resetRow = group->addButton(reset);

    QLabel *bindHint = section->addNote(PlatformTexts::bindFixNowCommand);
    bindHint->setObjectName(QStringLiteral("bindFixNowCommand"));
    // The hint shows only when the shortcut is wanted but not in effect. With the shortcut
    // working, or not wanted at all, it is hidden.
    const auto followRegistration = [hotkey, bindHint] { bindHint->setVisible(hotkey->isWanted() && !hotkey->isEnabled()); };
    connect(hotkey, &FixHotkey::enabledChanged, bindHint, followRegistration);
    followRegistration();

    connect(hotkey, &FixHotkey::shortcutChanged, this, &GeneralTab::syncShortcut);
    syncShortcut();
}

// Uses m_recorder and m_resetRow without a null check, so addShortcut must have created both
// before the first call. The reset row is hidden while the shortcut equals the default, when a
// reset would change nothing.
void GeneralTab::syncShortcut()
{
    const Shortcut shortcut = m_context.hotkey.shortcut();
    m_recorder->setShortcut(shortcut);
    m_resetRow->setVisible(!(shortcut == Shortcut::defaultShortcut()));
}

void GeneralTab::addPrivacy()
{
    // Without usage reports there is nothing to choose: a text takes the place of the switch, and
    // the early return leaves the telemetry key unbound.
    if (!m_context.sendsUsage) {
        FormGroup *group = addSection(QStringLiteral("Privacy"))->group();
        auto *text = new QLabel(PlatformTexts::sendsNothingDetail, group);
        text->setObjectName(QStringLiteral("sendsNothing"));
        text->setWordWrap(true);
        group->addRow(text);
        return;
    }
    FormGroup *group = addSection(QStringLiteral("Privacy"), PlatformTexts::usageDataFooter)->group();
    auto *share = new Switch(QStringLiteral("Share anonymous usage data"), group);
    m_context.prefs.bind(share, SettingsKeys::telemetryEnabled, true);
    group->addRow(share);
}

void GeneralTab::addManualFixes()
{
    FormGroup *group = addSection(QStringLiteral("Fix by hand"))->group();
    Engine *engine = &m_engine;
    for (const auto &rule : m_engine.rules()) {
        if (!rule->isManual())
            continue;
        auto *button = new QPushButton(rule->title(), group);
        button->setObjectName(rule->id());
        button->setEnabled(!m_engine.isFixing());
        // `rule` is captured by copy, as the loop's reference ends with its iteration. The result
        // of the fix is not handled here; its progress reaches the buttons through
        // isFixingChanged.
        connect(button, &QAbstractButton::clicked, engine, [engine, rule] { detach(engine->fix(rule, QStringLiteral("from the window"))); });
        // The state belongs to the engine, not to one rule, so a running fix disables the whole
        // group of buttons, wherever it was started.
        connect(engine, &Engine::isFixingChanged, button, [engine, button] { button->setEnabled(!engine->isFixing()); });
        group->addButton(button);
    }
}

} // namespace calmport
