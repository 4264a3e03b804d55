#pragma once

#include "form.h"
#include "view_context.h"

namespace calmport {

class RecorderButton;

// Status, automation switches, the Fix now shortcut, privacy and the manual fixes.
class GeneralTab : public FormPage
{
    Q_OBJECT
public:
    explicit GeneralTab(const ViewContext &context, QWidget *parent = nullptr);

private:
    void addStatus();
    void addAutomation();
    void addProblemSwitches(FormGroup *group);
    void addBatteryLevel(FormGroup *group);
    void addShortcut();
    void addPrivacy();
    void addManualFixes();
    void syncShortcut();

    static constexpr int problemIndent = 20;

    ViewContext m_context;
    Engine &m_engine;
    RecorderButton *m_recorder = nullptr;
    QWidget *m_resetRow = nullptr;
};

} // namespace calmport
