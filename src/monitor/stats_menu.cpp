// The Stats menu built from the resource's popup, and its commands handed to
// the statistics state.
#include "monitor/stats_menu.h"

#include "monitor/statistics.h"
#include "resources/respopup.h"
#include "settings/settings.h"

namespace qv::monitor {

ui::Menu statsMenu(const settings::Settings& settings) {
  ui::Menu m = resources::respopup(resources::Popup::Stats);
  // Read once, so all the ticks come from the same value even if the setting changes meanwhile.
  const uint32_t items = static_cast<uint32_t>(settings.rec.StatsItems.load());
  // A table entry that the popup does not contain is skipped.
  for (const resources::StatsMenuItem& s : resources::kStatsMenuItems)
    if (ui::MenuItem* item = m.find(s.id)) item->checked = (items & s.bit) != 0;
  return m;
}

bool statsCommand(Statistics& stats, int id) {
  switch (id) {
    case resources::IDM_STATS_RESET: stats.resetCounters(); return true;
    case resources::IDM_STATS_ALL: stats.displayAll(); return true;
    case resources::IDM_STATS_NONE: stats.displayNone(); return true;
    default: break;
  }
  // This is the table statsMenu takes its ticks from, so an entry added there gets both its tick
  // and its toggle. The bit passed on is the one tested for the tick.
  for (const resources::StatsMenuItem& s : resources::kStatsMenuItems) {
    if (s.id != id) continue;
    stats.toggleStatsItem(static_cast<int32_t>(s.bit));
    return true;
  }
  return false;
}

}  // namespace qv::monitor
