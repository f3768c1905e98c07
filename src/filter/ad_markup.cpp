// The formats of the placeholder markup, filled in from one ad slot.
#include "filter/ad_markup.h"

#include <cstring>

#include "common/fixed_text.h"
#include "common/string_format.h"
#include "filter/default_ad_list.h"
#include "filter/form_encode.h"

namespace qv::filter {
namespace {

constexpr char kMarkupStart[] =
    "\n\n<!-- BEGIN Quorvanta Ad Blocker //-->\n <script language='javascript'>\n <!--\n var qvtm_%s; function "
    "qvic_%s() { document.%s.src=\"%s/adokay/\"; }\n //-->\n </script>\n ";
constexpr char kUsemapAttribute[] = "usemap='%s' ";
constexpr char kIsmapAttribute[] = "ismap='%s' ";
constexpr char kAnchorOpen[] = "<a ";
constexpr char kAnchor[] =
    "href='%s' onmouseover='qvtm_%s=self.setTimeout(\"qvic_%s()\",%d)' onmouseout='window.clearTimeout(qvtm_%s)' "
    "target='_top' alt='%s'>\n %s";
constexpr char kNoLink[] = "javascript:void(0);";
constexpr char kDefaultAnchorAlt[] = "Quorvanta Ad Blocker";
constexpr char kDefaultPictureLabel[] = "[AD]";
constexpr char kPictureScheme[] = "http://";
constexpr char kPicturePath[] = "/AD=%s!X!%d!Y!%d%s";
constexpr char kImageBothSizes[] = "<img %s name='%s' src='%s' border=0 width=%d height=%d %s></a>\n";
constexpr char kImageWidth[] = "<img %s name='%s' src='%s' border=0 width=%d %s></a>\n";
constexpr char kImageHeight[] = "<img %s name='%s' src='%s' border=0 height=%d %s></a>\n";
constexpr char kImageNoSize[] = "<img %s name='%s' src='%s' %s></a>\n";
constexpr char kMarkupEnd[] = "<!-- END Quorvanta Ad Blocker //-->";
constexpr char kMarkupEndLines[] = "\n\n";

// The picture label: up to 63 characters of form encoding.
constexpr size_t kLabelSize = 64;

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The link without the prefix that says where it came from.
std::string_view plainLink(std::string_view link) {
  if (startsWith(link, kUsemapPrefix)) link.remove_prefix(kUsemapPrefix.size());
  else if (startsWith(link, kIsmapPrefix)) link.remove_prefix(kIsmapPrefix.size());
  return link;
}

}  // namespace

std::string placeholderPictureURL(const AdSlot& slot) {
  char label[kLabelSize];
  const std::string_view alt = textOf(slot.alt);
  if (alt.empty()) {
    copyText(label, kDefaultPictureLabel);
  } else {
    copyText(label, alt);
    formEncode(label, sizeof label);
  }
  std::string url = std::string(kPictureScheme) + kVendorHost;
  appendFormat(url, kPicturePath, label, slot.width, slot.height, "");
  return url;
}

std::string adMarkup(const AdSlot& slot, int32_t adTimeout) {
  const char* name = slot.name;
  const std::string_view link = slot.link.view();
  std::string out;
  appendFormat(out, kMarkupStart, name, name, name, slot.imageUrl.c_str());

  std::string mapAttr;
  const std::string target(plainLink(link));
  if (startsWith(link, kUsemapPrefix)) appendFormat(mapAttr, kUsemapAttribute, target.c_str());
  else if (startsWith(link, kIsmapPrefix)) appendFormat(mapAttr, kIsmapAttribute, target.c_str());

  const std::string_view alt = textOf(slot.alt);
  out += kAnchorOpen;
  appendFormat(out, kAnchor, slot.linkFlag != 0 && !link.empty() ? target.c_str() : kNoLink, name, name,
               adTimeout != 0 ? adTimeout : kDefaultAdTimeout, name, alt.empty() ? kDefaultAnchorAlt : slot.alt, "");

  const std::string picture = placeholderPictureURL(slot);
  const char* m = mapAttr.c_str();
  const char* src = picture.c_str();
  if (slot.width > 0 && slot.height > 0) appendFormat(out, kImageBothSizes, m, name, src, slot.width, slot.height, "");
  else if (slot.width > 0) appendFormat(out, kImageWidth, m, name, src, slot.width, "");
  else if (slot.height > 0) appendFormat(out, kImageHeight, m, name, src, slot.height, "");
  else appendFormat(out, kImageNoSize, m, name, src, "");
  out += kMarkupEnd;
  out += kMarkupEndLines;
  return out;
}

}  // namespace qv::filter
