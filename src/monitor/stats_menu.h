// The "Stats" menu of the statistics area: the popup with each panel item
// and Auto Scroll ticked from `StatsItems`, and the carrying out of its
// commands (the items' toggles, Reset Counters, Display all, Display none).
#pragma once

#include "platform/ui.h"

namespace qv::settings {
class Settings;
}

namespace qv::monitor {

class Statistics;

// A fresh copy of the popup, each item ticked when its bit of `StatsItems`
// is set.
ui::Menu statsMenu(const settings::Settings& settings);

// Carries out a command of the menu (every change is saved); false for an
// id that is not one of the menu's.
bool statsCommand(Statistics& stats, int id);

}  // namespace qv::monitor
