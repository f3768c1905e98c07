// The scripts the proxy adds to HTML pages: the pop-up suppression script at
// the start of the body and its restore at the end of the page (sites with
// the POPUP flag), the page-load notification for pages the program opened
// itself with option letter 'n' (the function and the ONLOAD additions to the
// body tag), and the page-scripts point that also carries the message-board
// script. Owns the program-wide counter that numbers the notifying pages.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "store/memfile.h"

namespace qv::store {
struct StoreHooks;
}

namespace qv::filter {

struct PageScannerHooks;

// The `Options` bit of an entry requested with option letter 'n'.
inline constexpr uint32_t OPTION_NOTIFY = 0x400;

// Calls into the parts around; each empty member gives the answer named.
struct PageScriptsHooks {
  // Whether a Site List run of the desktop shell is active (empty: no run).
  std::function<bool()> siteListRunning;
  // The message-board ignore list's script for this page, empty when the
  // list is off or the page is not a board page (empty: none).
  std::function<std::string(const store::MEMFILE& m)> messageBoardScript;
};

class PageScripts {
 public:
  explicit PageScripts(PageScriptsHooks hooks = {});
  PageScripts(const PageScripts&) = delete;
  PageScripts& operator=(const PageScripts&) = delete;

  PageScriptsHooks& hooks() { return hooks_; }

  // The texts of the rewrite points; each is empty when its condition does
  // not hold for the page.
  std::string popupScriptText(const store::MEMFILE& m) const;
  // The restore appended when the page is complete: only when the page's
  // popup point was used and its site has POPUP.
  std::string popupRestoreText(const store::MEMFILE& m) const;
  // The message-board script, then the page-load script (a notifying page
  // during a Site List run; each such page takes fresh numbers).
  std::string pageScriptsText(const store::MEMFILE& m);
  std::string bodyTagText(const store::MEMFILE& m) const;
  std::string onloadAttributeText(const store::MEMFILE& m) const;
  std::string onloadCallText(const store::MEMFILE& m) const;

  // The page-load script for counter value c: "cmd=o" c + 1, "cmd=n" c.
  static std::string pageLoadScript(int32_t c);
  // The counter value the next notifying page gets (0, 2, 4, ...).
  int32_t pageLoadCounter() const { return counter_.load(std::memory_order_relaxed); }

  // Binds the point texts to the scanner's hooks and the restore to the
  // store's closing script (this object must outlive their use).
  void attach(PageScannerHooks& scanner, store::StoreHooks& store);

 private:
  // A notifying page whose notification can work: requested with 'n' while
  // a Site List run is active.
  bool notifies(const store::MEMFILE& m) const;

  PageScriptsHooks hooks_;
  std::atomic<int32_t> counter_{0};
};

}  // namespace qv::filter
