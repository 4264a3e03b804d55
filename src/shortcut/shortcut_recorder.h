#pragma once

#include "shortcut.h"

#include <QPushButton>

namespace calmport {

// A push button that shows the Fix now shortcut and records a new one: a click starts
// recording ("Press shortcut..."), the next combination with Control, Alt or Super is
// reported once through recorded() (after recordingChanged(false)), Escape or losing focus cancels, and a key without those
// modifiers beeps and keeps recording; hiding or deleting the button ends it too. The button never changes its own shortcut: its owner
// sets the one the engine took.
class RecorderButton : public QPushButton
{
    Q_OBJECT
public:
    explicit RecorderButton(QWidget *parent = nullptr);
    ~RecorderButton() override;

    void setShortcut(const Shortcut &shortcut);
    bool isRecording() const { return m_recording; }

Q_SIGNALS:
    void recorded(const calmport::Shortcut &shortcut);
    void recordingChanged(bool recording);

protected:
    bool event(QEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void toggleRecording();
    void setRecording(bool recording);
    bool capture(QKeyEvent *event);

    Shortcut m_shortcut;
    bool m_recording = false;
};

} // namespace calmport
