// The texts of the page scripts and the conditions under which each point
// of a page receives one.
#include "filter/page_scripts.h"

#include <string_view>

#include "common/string_format.h"
#include "filter/page_scanner.h"
#include "filter/page_state.h"
#include "filter/rewrite_points.h"
#include "filter/site_filters.h"
#include "store/resource_store.h"

namespace qv::filter {
namespace {

constexpr std::string_view kPopupScript =
    "\r\n"
    "\r\n"
    "<!-- BEGIN Quorvanta Javascript -->\r\n"
    "<script language='javascript'>\r\n"
    "          QV_ActualOpen=window.open;\r\n"
    "          function QV_NullWindow(){this.window;}\r\n"
    "          function QV_NewOpen(url,nam,atr){return(new QV_NullWindow());}\r\n"
    "          window.open=QV_NewOpen;\r\n"
    "</script>\r\n"
    "<!-- END Quorvanta Javascript -->\r\n"
    "\r\n";
static_assert(kPopupScript.size() == 318);
// The restore runs once the load event has reached the page's own handlers
// (they were registered before this script, which ends the page), so an
// onload handler's window.open still opens nothing; a browser without load
// listeners restores at once.
constexpr std::string_view kPopupRestore =
    "<script> function QV_Restore(){window.open=QV_ActualOpen;} "
    "if(window.addEventListener) window.addEventListener('load',QV_Restore,false); "
    "else if(window.attachEvent) window.attachEvent('onload',QV_Restore); else QV_Restore(); </script>\r\n";
constexpr char kPageLoadScript[] =
    "\r\n"
    "<!-- BEGIN Quorvanta PageLoad Detection -->\r\n"
    "<script language='javascript'>\r\n"
    "<!--\r\n"
    " function QV_Notify(x) {\r\n"
    "    var qvlC = new Image;\r\n"
    "\tif(x > 0) {\r\n"
    "\tif(parent.frames.length) qvlC.src='http://---quorvanta---/cmd=o%d='+parent.frames.length; "
    "else qvlC.src='http://---quorvanta---/cmd=n%d';\r\n"
    "\t}\r\n"
    " }\r\n"
    "//-->\r\n"
    "</script>\r\n"
    "<!-- END Quorvanta PageLoad Detection -->\r\n"
    "\r\n";
constexpr std::string_view kBodyTag = "<body ONLOAD='QV_Notify(1)'>";
constexpr std::string_view kOnloadAttribute = " ONLOAD='QV_Notify(1)'";
constexpr std::string_view kOnloadCall = "QV_Notify(1);";

// Each notifying page takes two numbers: one for its frames, one for itself.
constexpr int32_t kNumbersPerPage = 2;

}  // namespace

PageScripts::PageScripts(PageScriptsHooks hooks) : hooks_(std::move(hooks)) {}

bool PageScripts::notifies(const store::MEMFILE& m) const {
  // The ONLOAD additions call QV_Notify, which only the page-load script
  // defines; outside a run they would break the page's own onload handler.
  return (m.Options & OPTION_NOTIFY) != 0 && hooks_.siteListRunning && hooks_.siteListRunning();
}

std::string PageScripts::popupScriptText(const store::MEMFILE& m) const {
  return (m.Options & FLAG_POPUP) ? std::string(kPopupScript) : std::string();
}

std::string PageScripts::popupRestoreText(const store::MEMFILE& m) const {
  if (!(m.Options & FLAG_POPUP) || !m.H || m.H->points.popup != POINT_USED) return std::string();
  return std::string(kPopupRestore);
}

std::string PageScripts::pageLoadScript(int32_t c) {
  std::string out;
  appendFormat(out, kPageLoadScript, c + 1, c);
  return out;
}

std::string PageScripts::pageScriptsText(const store::MEMFILE& m) {
  std::string out = hooks_.messageBoardScript ? hooks_.messageBoardScript(m) : std::string();
  if (notifies(m)) out += pageLoadScript(counter_.fetch_add(kNumbersPerPage, std::memory_order_relaxed));
  return out;
}

std::string PageScripts::bodyTagText(const store::MEMFILE& m) const {
  return notifies(m) ? std::string(kBodyTag) : std::string();
}

std::string PageScripts::onloadAttributeText(const store::MEMFILE& m) const {
  return notifies(m) ? std::string(kOnloadAttribute) : std::string();
}

std::string PageScripts::onloadCallText(const store::MEMFILE& m) const {
  return notifies(m) ? std::string(kOnloadCall) : std::string();
}

void PageScripts::attach(PageScannerHooks& scanner, store::StoreHooks& store) {
  scanner.popupScriptText = [this](const store::MEMFILE& m) { return popupScriptText(m); };
  scanner.pageScriptsText = [this](const store::MEMFILE& m) { return pageScriptsText(m); };
  scanner.bodyTagText = [this](const store::MEMFILE& m) { return bodyTagText(m); };
  scanner.onloadAttributeText = [this](const store::MEMFILE& m) { return onloadAttributeText(m); };
  scanner.onloadCallText = [this](const store::MEMFILE& m) { return onloadCallText(m); };
  store.closingScript = [this](const store::MEMFILE& m) { return popupRestoreText(m); };
}

}  // namespace qv::filter
