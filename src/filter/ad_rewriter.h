// The ad image rewriter: decides whether an "img", "iframe" or "layer" tag
// that the page scanner meets shows an advertisement, removes it from the
// page in place, and leaves a text label, nothing, or an ad slot whose
// rewrite point later receives the placeholder markup (ad_markup.h). Owns the
// program-wide counter that names unnamed ad images (and images whose name
// could not stand as an identifier in the placeholder's script), and counts
// every removal in `AdsBlocked`. The description label is page text made of
// the alt text, escaped as such.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "filter/page_state.h"
#include "filter/rewrite_points.h"
#include "store/memfile.h"

namespace qv::settings {
class Settings;
}

namespace qv::filter {

class AdFilter;
struct PageScannerHooks;

// `NoDynamicAds`: what replaces an ad.
inline constexpr int8_t ADS_SLOT = 0;      // an ad slot with placeholder markup
inline constexpr int8_t ADS_LABEL = -1;    // the text "[AD]"
inline constexpr int8_t ADS_NOTHING = -2;  // nothing; values above 0: the ad's description

inline constexpr char kAdLabel[] = "[AD]";
inline constexpr char kImageLabel[] = "[IMAGE]";
inline constexpr char kAdDescriptionStart[] = "[AD: ";
inline constexpr char kAdDescriptionEnd[] = "]";
inline constexpr char kAutoNamePrefix[] = "qvi_";

// How many icon updates show the ad-blocked picture after a removal.
inline constexpr int kAdBlockedIconUpdates = 5;
// Links longer than this never make an image an ad.
inline constexpr size_t kAdLinkMax = 1024;

// Calls into the desktop shell; each empty member does nothing.
struct AdRewriterHooks {
  // The tray icon shows its ad-blocked picture for the next `updates` icon
  // updates.
  std::function<void(int updates)> showAdBlockedIcon;
  // The tray tip text is refreshed with the counters.
  std::function<void()> refreshTrayTip;
};

class AdRewriter {
 public:
  AdRewriter(settings::Settings& settings, AdFilter& ads, AdRewriterHooks hooks = {});
  AdRewriter(const AdRewriter&) = delete;
  AdRewriter& operator=(const AdRewriter&) = delete;

  AdRewriterHooks& hooks() { return hooks_; }

  // The scanner's hook: `tag` (length bytes, "<" to ">") lies in the page's
  // buffer; `mode` is the number of open links for an "img" (0 or 1) and 1
  // for "iframe" and "layer"; `slots` the page's rewrite points for an "img"
  // and null otherwise; `tagOffset` the tag's offset in the buffer, which an
  // ad slot records. 1 when the tag was removed, 0 when it was left alone.
  int rewriteAdTag(PAGESTATE& st, char* tag, int32_t length, int mode, RewritePoints* slots, int32_t tagOffset);

  // The text of an ad slot's rewrite point, with the current `AdTimeout`.
  std::string adMarkup(const store::MEMFILE& m, const AdSlot& slot) const;

  // Binds rewriteAdTag and adMarkup to the scanner's hooks (this object must
  // outlive the scanner's use of them).
  void attach(PageScannerHooks& hooks);

  // The name the next unnamed ad slot gets is "qvi_" and this number.
  uint32_t nameCounter() const { return nameCounter_.load(std::memory_order_relaxed); }

 private:
  // Steps 5 to 7 for a candidate outside block_images: true for an ad; the
  // verdict is cached either way.
  bool judgeCandidate(const PAGESTATE& st, const char* imageUrl, int mode, int32_t width, int32_t height,
                      const std::string& link);
  void countRemoval();

  settings::Settings& settings_;
  AdFilter& ads_;
  AdRewriterHooks hooks_;
  std::atomic<uint32_t> nameCounter_{0};
};

}  // namespace qv::filter
