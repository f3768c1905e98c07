// The menu of a link dropped on the toolbar ("Drop"): the drop target the
// toolbar registers for its window, the popup shown for the dropped link at
// the pointer, and its commands carried out for that link or its host.
#pragma once

#include <functional>
#include <string>

#include "platform/ui.h"

namespace qv::shell {

// The main window is told of a drop with this message, after the drop has
// ended, and shows the popup then (a menu run inside the drop itself would
// keep the dragging application waiting).
inline constexpr uint32_t MSG_LINK_DROPPED = 1124;

// The longest dropped link kept; the rest is cut off.
inline constexpr size_t kMaxDroppedLink = 1023;

// Where the dropped link's user stands on the message-board ignore list.
enum class IgnoreState { NoUser, NotListed, Listed };

class DropPopup {
 public:
  // What the commands do. A tool without its hook is greyed in the popup.
  struct Hooks {
    std::function<void(const std::string& link)> prefetch;
    std::function<void(const std::string& host)> traceroute, ping, registration;
    std::function<void(const std::string& link)> ferret;
    std::function<bool()> ferretOn;  // the crawler's switch
    std::function<IgnoreState(const std::string& link)> ignoreState;
    std::function<void(const std::string& link)> ignoreAdd, ignoreDelete;
  };
  explicit DropPopup(Hooks hooks) : hooks_(std::move(hooks)) {}

  // Makes `window` take dropped links: a text beginning with "http://" is
  // remembered (its first kMaxDroppedLink characters) and `owner` is posted
  // MSG_LINK_DROPPED; other texts are refused. false when there is no such
  // window.
  bool registerFor(ui::WindowId window, ui::WindowId owner);
  void revoke(ui::WindowId window);

  // The popup as it shows for a link.
  ui::Menu menuFor(const std::string& link) const;
  // MSG_LINK_DROPPED: the popup for the last dropped link, shown at the
  // pointer for `owner`, which is then sent the chosen command.
  void showFor(ui::WindowId owner);
  // The popup's commands for the link it was shown for; false for an id
  // that is not one of them.
  bool command(uintptr_t id);

  const std::string& link() const { return link_; }
  // The host of a link: what follows "http://" up to a ':' or '/' ("" for
  // a link that does not begin so).
  static std::string hostOf(const std::string& link);

 private:
  Hooks hooks_;
  std::string link_;
};

}  // namespace qv::shell
