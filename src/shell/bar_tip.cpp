// A click on the tooltip is a click on the bars it covers.
#include "shell/bar_tip.h"

#include "platform/ui_window.h"

namespace qv::shell {

std::unique_ptr<BarTip> BarTip::make(ui::WindowId owner, const monitor::ResourceBars& bars) {
  auto tip = std::make_unique<BarTip>();
  const monitor::ResourceBars* under = &bars;
  const bool made = tip->tip_.create(
      [under](uint32_t msg, const gdi::Point& screen) {
        const ui::WindowId w = under->window();
        if (!w) return;
        const gdi::Rect frame = ui::windowRect(w);
        ui::send(w, msg, 0, ui::mouseLParam(screen.x - frame.left, screen.y - frame.top));
      },
      owner);
  return made ? std::move(tip) : nullptr;
}

}  // namespace qv::shell
