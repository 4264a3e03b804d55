#pragma once

#include "view_context.h"

#include <QStringList>
#include <QWidget>

class QPushButton;

namespace calmport {

// The first-run content of the main window: three points about the program, the two choices
// that matter most at the start, a note, and "Get started" (the default button).
class WelcomeView : public QWidget
{
    Q_OBJECT
public:
    explicit WelcomeView(const ViewContext &context, QWidget *parent = nullptr);

    static const QStringList &points();
    QPushButton *doneButton() const { return m_done; }

Q_SIGNALS:
    void done();

private:
    QPushButton *m_done;
};

} // namespace calmport
