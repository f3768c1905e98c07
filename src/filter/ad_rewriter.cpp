// The rewriter's decision over one tag (the candidate rules, the verdict
// cache and the ad test), the replacement in place (label, nothing, or ad
// slot), and the count of removals with its save.
#include "filter/ad_rewriter.h"

#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "common/fixed_text.h"
#include "common/html_escape.h"
#include "common/script_escape.h"
#include "common/text_search.h"
#include "filter/ad_filter.h"
#include "filter/ad_keywords.h"
#include "filter/ad_markup.h"
#include "filter/ad_tag_facts.h"
#include "filter/page_scanner.h"
#include "filter/tag_attributes.h"
#include "settings/settings.h"

namespace qv::filter {
namespace {

constexpr std::string_view kOnMouseOver = "onmouseover";
constexpr std::string_view kUsemap = "usemap";
constexpr std::string_view kIsmap = "ismap";
constexpr std::string_view kWidth = "width";
constexpr std::string_view kHeight = "height";

// The tag's bytes become spaces with a line feed last, and `label` goes over
// its first bytes (no terminator; never over the line feed).
void replaceTag(char* tag, int32_t length, std::string_view label) {
  blank(tag, length);
  tag[length - 1] = '\n';
  const size_t room = static_cast<size_t>(length - 1);
  if (!label.empty()) std::memcpy(tag, label.data(), label.size() < room ? label.size() : room);
}

// The description label "[AD: " + alt + "]" as page text: the alt text is
// the page's markup, so its character references stay and everything else
// that markup would read is escaped. It must fit in `room` bytes; a longer
// alt text is cut, never inside a reference, so the closing "]" stays.
std::string descriptionLabel(std::string_view alt, size_t room) {
  const std::string text = htmlTextKeepingReferences(alt);
  const size_t frame = std::strlen(kAdDescriptionStart) + std::strlen(kAdDescriptionEnd);
  size_t keep = text.size();
  if (frame + keep > room) {
    keep = room > frame ? room - frame : 0;
    // A reference cut short would read as something else: cut before it.
    const size_t amp = text.rfind('&', keep == 0 ? 0 : keep - 1);
    if (amp != std::string::npos && amp < keep && text.find(';', amp) >= keep) keep = amp;
  }
  return std::string(kAdDescriptionStart) + text.substr(0, keep) + kAdDescriptionEnd;
}

// The ad test's verdicts that make a candidate an ad. The banner-size verdict
// counts: it only arises when the list holds "<size>", so the user asked for
// banners of that size to go.
bool isAdVerdict(int verdict) { return verdict == AD_KEYWORD || verdict == AD_OFFSITE || verdict == AD_SIZE; }

}  // namespace

AdRewriter::AdRewriter(settings::Settings& settings, AdFilter& ads, AdRewriterHooks hooks)
    : settings_(settings), ads_(ads), hooks_(std::move(hooks)) {}

bool AdRewriter::judgeCandidate(const PAGESTATE& st, const char* imageUrl, int mode, int32_t width, int32_t height,
                                const std::string& link) {
  const size_t urlLength = std::strlen(imageUrl);
  const int cached = ads_.adCacheLookup(imageUrl, urlLength);
  if (cached != -1) return cached == 0;
  const int verdict = ads_.classifyAdURL(std::string_view(imageUrl, urlLength), textOf(st.siteAdWords), width, height);
  const bool placed = !link.empty() || mode != 0 || st.form.formState != 0;
  const bool ad = placed && link.size() <= kAdLinkMax && isAdVerdict(verdict);
  ads_.adCacheStore(imageUrl, urlLength, ad ? 0 : 1);
  return ad;
}

int AdRewriter::rewriteAdTag(PAGESTATE& st, char* tag, int32_t length, int mode, RewritePoints* slots,
                             int32_t tagOffset) {
  if (!tag || length <= 0) return 0;
  const std::string_view tv(tag, static_cast<size_t>(length));
  // A tag whose ">" stands inside a quoted value goes on past it in the
  // browser: blanking it would make markup of the rest of that value.
  if (endsInsideQuotedValue(tv)) return 0;
  // 1. The image URL.
  char imageUrl[kAdUrlSize];
  if (!adImageURL(st, tv, imageUrl)) return 0;
  const size_t urlLength = std::strlen(imageUrl);
  // 2. A tag that reacts to the mouse itself is never an ad.
  if (findNoCase(tv, kOnMouseOver) != npos) {
    ads_.adCacheStore(imageUrl, urlLength, 1);
    return 0;
  }
  const MapAttribute usemap = mapAttribute(tv, kUsemap);
  const MapAttribute ismap = mapAttribute(tv, kIsmap);
  const int32_t width = declaredSize(tv, kWidth);
  const int32_t height = declaredSize(tv, kHeight);
  const bool blockImages = settings_.rec.block_images != 0;
  const bool openLink = mode != 0 && st.linkOpen();

  std::string link;
  if (blockImages) {
    // 4. Every image goes, whatever its URL; the cache is not consulted.
    if (openLink) link = textOf(st.linkUrl);
  } else {
    // 3. Only an image that leads somewhere can be an ad.
    if (mode == 0 && !usemap.present && !ismap.present && st.form.formState == 0) {
      ads_.adCacheStore(imageUrl, urlLength, 1);
      return 0;
    }
    // 5. to 7.
    if (openLink) link = textOf(st.linkUrl);
    else if (!usemap.value.empty()) link = usemap.value;
    else if (!ismap.value.empty()) link = ismap.value;
    if (!judgeCandidate(st, imageUrl, mode, width, height, link)) return 0;
  }

  // 8. The alt text and the name. A name that cannot stand as an identifier
  // in the placeholder's script is no name: the image is named as one
  // without.
  char alt[kAdAltSize];
  adAltText(tv, alt);
  char name[kAdNameSize];
  if (adTagName(tv, name) == 0 || !isScriptIdentifier(name)) {
    copyText(name, kAutoNamePrefix);
    appendText(name, std::to_string(nameCounter_.load(std::memory_order_relaxed)));
  }

  // 9. The replacement.
  const int8_t display = settings_.rec.NoDynamicAds;
  if (display != ADS_SLOT) {
    std::string label;
    if (display == ADS_LABEL) {
      label = kAdLabel;
    } else if (display > 0) {
      if (alt[0]) label = descriptionLabel(alt, static_cast<size_t>(length - 1));
      else label = blockImages ? kImageLabel : kAdLabel;
    }
    replaceTag(tag, length, label);
  } else if (slots && slots->adCount < kAdSlots) {
    std::string slotLink;
    if (!link.empty()) {
      if (usemap.present) slotLink = kUsemapPrefix;
      else if (ismap.present) slotLink = kIsmapPrefix;
      slotLink += link;
    }
    if (slots->addAdSlot(tagOffset, name, alt, width, height, std::string_view(imageUrl, urlLength), slotLink, mode))
      nameCounter_.fetch_add(1, std::memory_order_relaxed);
    replaceTag(tag, length, {});
  } else {
    replaceTag(tag, length, blockImages ? kImageLabel : std::string_view());
  }

  // 10. Counted and saved.
  countRemoval();
  return 1;
}

void AdRewriter::countRemoval() {
  // The count is stored in 16 signed bits: it stops at the largest value
  // rather than turning negative. Pages are scanned on many threads at
  // once, so no count may overwrite another's.
  int16_t blocked = settings_.rec.AdsBlocked;
  while (blocked < std::numeric_limits<int16_t>::max() &&
         !settings_.rec.AdsBlocked.compareExchange(blocked, static_cast<int16_t>(blocked + 1))) {
  }
  if (hooks_.showAdBlockedIcon) hooks_.showAdBlockedIcon(kAdBlockedIconUpdates);
  if (hooks_.refreshTrayTip) hooks_.refreshTrayTip();
  settings_.saveSoon();
}

std::string AdRewriter::adMarkup(const store::MEMFILE&, const AdSlot& slot) const {
  return filter::adMarkup(slot, settings_.rec.AdTimeout);
}

void AdRewriter::attach(PageScannerHooks& hooks) {
  hooks.rewriteAdTag = [this](PAGESTATE& st, char* tag, int32_t length, int mode, RewritePoints* slots,
                              int32_t tagOffset) { return rewriteAdTag(st, tag, length, mode, slots, tagOffset); };
  hooks.adMarkup = [this](const store::MEMFILE& m, const AdSlot& slot) { return adMarkup(m, slot); };
}

}  // namespace qv::filter
