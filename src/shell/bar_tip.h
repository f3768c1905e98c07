// The resource bars' tooltip: the network tools' tooltip window, whose
// clicks go on to the resource-bar window under it.
#pragma once

#include <memory>

#include "monitor/resource_bars.h"
#include "tools/text_window.h"

namespace qv::shell {

class BarTip : public monitor::BarTooltip {
 public:
  // Made hidden on the UI thread, owned by `owner`; its clicks are passed to
  // `bars` at the same place on the screen. Null when it cannot be made.
  static std::unique_ptr<BarTip> make(ui::WindowId owner, const monitor::ResourceBars& bars);

  void setText(const std::string& text) override { tip_.setText(text); }
  gdi::Size size() const override { return tools::TextTip::sizeFor(tip_.text()); }
  void moveTo(const gdi::Point& p) override { tip_.place(p); }
  void show(bool visible) override { tip_.show(visible); }
  bool shown() const override { return tip_.isShown(); }

 private:
  tools::TextTip tip_;
};

}  // namespace qv::shell
