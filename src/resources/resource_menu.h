// The site menu of the resource bars and the header viewer ("RESPOPUP"
// popup 0): prepared for what is known of the site and shown at the
// pointer; the chosen command goes to the window that showed it.
#pragma once

#include <functional>
#include <string>

#include "platform/ui.h"

namespace qv::resources {

struct ResourceMenuFacts {
  std::string host;           // empty: no site is known and no menu shows
  bool requestHeaders = false;
  bool responseHeaders = false;
  bool url = false;
  std::function<void()> hideTip;  // the caller's tooltip, hidden first
};

// The popup as ShowResourceMenu shows it for these facts.
ui::Menu resourceMenu(const ResourceMenuFacts& facts);

// Shows the menu for `window` (brought to the front, the busy cursor over
// it while the menu opens) and sends the chosen command to it. Returns the
// chosen id, 0 when nothing was chosen or no host is known.
int ShowResourceMenu(ui::WindowId window, const ResourceMenuFacts& facts);

}  // namespace qv::resources
