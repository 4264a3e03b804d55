/*
 * Runs the recording as a two-state machine held in m_recording. Changes of state go through
 * setRecording(), which updates the text and then signals. Key presses reach capture() from
 * event() before the push button sees them; a click, lost focus, hiding and destruction also
 * switch the state.
 */
#include "shortcut_recorder.h"

#include <QApplication>
#include <QKeyEvent>

namespace calmport {
namespace {

// Keys that only modify others: pressing one on the way to a combination is not an attempt.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    // A key Qt can't identify is passed over silently too, instead of beeping.
    case Qt::Key_unknown:
        return true;
    default:
        return false;
    }
}

} // namespace

RecorderButton::RecorderButton(QWidget *parent)
    : QPushButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Keeps Enter in a dialog from clicking this button as its automatic default.
    setAutoDefault(false);
    setText(m_shortcut.display());
    connect(this, &QAbstractButton::clicked, this, &RecorderButton::toggleRecording);
}

// Whoever paused something for the recording gets it back.
RecorderButton::~RecorderButton()
{
    setRecording(false);
}

void RecorderButton::setShortcut(const Shortcut &shortcut)
{
    m_shortcut = shortcut;
    // While recording, the prompt stays; setRecording(false) shows the new shortcut later.
    if (!m_recording)
        setText(m_shortcut.display());
}

void RecorderButton::setRecording(bool recording)
{
    // Lets the ending paths overlap: hiding after a lost focus sends no second signal.
    if (m_recording == recording)
        return;
    m_recording = recording;
    setText(recording ? QStringLiteral("Press shortcut...") : m_shortcut.display());
    Q_EMIT recordingChanged(recording);
}

void RecorderButton::toggleRecording()
{
    setRecording(!m_recording);
    // Key presses and the cancel on lost focus both depend on having the focus. The state is read
    // again because a slot of recordingChanged() may have changed it.
    if (m_recording)
        setFocus(Qt::OtherFocusReason);
}

bool RecorderButton::event(QEvent *event)
{
    // While recording every key is ours: claim would-be window shortcuts and take Tab before
    // the focus chain does.
    if (m_recording && event->type() == QEvent::ShortcutOverride) {
        // Once accepted, the key arrives again as an ordinary KeyPress, which capture() handles.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress && capture(static_cast<QKeyEvent *>(event)))
        return true;
    return QPushButton::event(event);
}

bool RecorderButton::capture(QKeyEvent *event)
{
    if (!m_recording)
        return false;
    // Tested before any combination, so Escape cancels even with modifiers held and can't be
    // recorded.
    if (event->key() == Qt::Key_Escape) {
        setRecording(false);
        return true;
    }
    if (isModifierKey(event->key()))
        return true;
    if (const auto combination = Shortcut::fromEvent(*event)) {
        // Recording ends first, so listeners have resumed what they paused before they hear of the
        // new combination.
        setRecording(false);
        Q_EMIT recorded(*combination);
        return true;
    }
    QApplication::beep();
    return true;
}

void RecorderButton::focusOutEvent(QFocusEvent *event)
{
    if (m_recording)
        setRecording(false);
    QPushButton::focusOutEvent(event);
}

void RecorderButton::hideEvent(QHideEvent *event)
{
    setRecording(false);
    QPushButton::hideEvent(event);
}

} // namespace calmport
