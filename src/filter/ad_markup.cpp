// The formats of the placeholder markup, filled in from one ad slot. Every
// value of the slot came from the page, so each is escaped for the spot it
// fills: the name stands only as an identifier (or is replaced by one), the
// image URL as a script string, the link, map value and alt text as attribute
// values, and a link to a script is no link.
#include "filter/ad_markup.h"

#include <cstring>

#include "common/fixed_text.h"
#include "common/html_escape.h"
#include "common/script_escape.h"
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
// The name of a slot whose own name cannot stand as an identifier: this and
// the slot's offset, unique among the slots of a page.
constexpr char kGeneratedNamePrefix[] = "qvimg";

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

std::string slotScriptName(const AdSlot& slot) {
  const std::string_view name = textOf(slot.name);
  if (isScriptIdentifier(name)) return std::string(name);
  return kGeneratedNamePrefix + std::to_string(slot.offset < 0 ? 0 : slot.offset);
}

std::string adMarkup(const AdSlot& slot, int32_t adTimeout) {
  // The name stands bare in the script and the handlers: an identifier only.
  const std::string nameText = slotScriptName(slot);
  const char* name = nameText.c_str();
  const std::string_view link = slot.link.view();
  // The real ad's URL, in a script string: taken literally there, so tested
  // literally.
  const std::string_view imageUrl = slot.imageUrl.view();
  const std::string reveal = scriptString(isSafeURL(imageUrl) ? imageUrl : std::string_view());
  std::string out;
  appendFormat(out, kMarkupStart, name, name, name, reveal.c_str());

  // The link and the map value are attribute values as the page wrote them.
  std::string mapAttr;
  const std::string_view target = plainLink(link);
  const std::string targetAttr = htmlAttributeKeepingReferences(target);
  if (startsWith(link, kUsemapPrefix)) appendFormat(mapAttr, kUsemapAttribute, targetAttr.c_str());
  else if (startsWith(link, kIsmapPrefix)) appendFormat(mapAttr, kIsmapAttribute, targetAttr.c_str());

  const bool linked = slot.linkFlag != 0 && !link.empty() && isSafeURLAttribute(target);
  const std::string_view alt = textOf(slot.alt);
  const std::string altAttr = alt.empty() ? std::string(kDefaultAnchorAlt) : htmlAttributeKeepingReferences(alt);
  out += kAnchorOpen;
  appendFormat(out, kAnchor, linked ? targetAttr.c_str() : kNoLink, name, name,
               adTimeout != 0 ? adTimeout : kDefaultAdTimeout, name, altAttr.c_str(), "");

  const std::string picture = htmlAttribute(placeholderPictureURL(slot));
  const std::string nameAttr = htmlAttribute(nameText);
  const char* m = mapAttr.c_str();
  const char* n = nameAttr.c_str();
  const char* src = picture.c_str();
  if (slot.width > 0 && slot.height > 0) appendFormat(out, kImageBothSizes, m, n, src, slot.width, slot.height, "");
  else if (slot.width > 0) appendFormat(out, kImageWidth, m, n, src, slot.width, "");
  else if (slot.height > 0) appendFormat(out, kImageHeight, m, n, src, slot.height, "");
  else appendFormat(out, kImageNoSize, m, n, src, "");
  out += kMarkupEnd;
  out += kMarkupEndLines;
  return out;
}

}  // namespace qv::filter
