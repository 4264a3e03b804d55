#pragma once

#include "form.h"

namespace calmport {

class Preferences;

// The four switches that choose what the tray panel shows.
class TrayTab : public FormPage
{
    Q_OBJECT
public:
    explicit TrayTab(Preferences &prefs, QWidget *parent = nullptr);
};

} // namespace calmport
