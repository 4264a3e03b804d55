#pragma once

#include "form.h"

namespace calmport {

class Preferences;

// The four switches that choose what the tray panel shows.
class MenuBarTab : public FormPage
{
    Q_OBJECT
public:
    explicit MenuBarTab(Preferences &prefs, QWidget *parent = nullptr);
};

} // namespace calmport
