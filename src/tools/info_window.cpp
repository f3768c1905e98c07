// The information window's template, its handler (the four requests, the
// host copy, "Done", Esc and the window's close) and the remembered client
// size, taken from each window as it goes.
#include "tools/info_window.h"

#include <vector>

#include "common/string_format.h"
#include "tools/plain_text.h"

namespace qv::tools {
namespace {

// Builds, tracks and serves the information windows. openInfoWindow creates a dialog whose handler
// calls handle, and keeps its host copy in open_ under the window's id. The setInfo functions and
// infoHost reach that handler through ui::send, passing the address of a string, so a lookup
// thread needs no access to open_. Closing by any route leads to the destroy message, which
// records the size for the next window and erases the entry.
ui::DialogTemplate infoTemplate(ui::Size size) {
  ui::DialogTemplate t;
  t.name = kInfoDialogName;
  t.title = "";
  t.width = size.width;
  t.height = size.height;
  ui::Control status;
  status.id = kIdInfoStatus;
  status.kind = ui::ControlKind::Static;
  ui::Control text;
  text.id = kIdInfoText;
  text.kind = ui::ControlKind::Edit;
  text.multiLine = true;
  text.readOnly = true;
  ui::Control done;
  done.id = kIdInfoDone;
  done.kind = ui::ControlKind::DefaultButton;
  done.text = kInfoDoneText;
  t.controls = {status, text, done};
  return t;
}

// The model changed under the back end: a desktop back end shows it.
void shown(ui::WindowId w) { ui::refreshDialog(w); }

bool request(ui::WindowId w, uint32_t msg, const std::string& text) {
  // The string is passed by address, so it must live until the send returns. A reply other than 1
  // counts as failure.
  return ui::send(w, msg, 0, reinterpret_cast<intptr_t>(&text)) == 1;
}

}  // namespace

bool setInfoTitle(ui::WindowId w, const std::string& host) { return request(w, kMsgInfoTitle, host); }
bool setInfoCaption(ui::WindowId w, const std::string& caption) { return request(w, kMsgInfoCaption, caption); }
bool setInfoStatus(ui::WindowId w, const std::string& text) { return request(w, kMsgInfoStatus, text); }
bool setInfoText(ui::WindowId w, const std::string& text) { return request(w, kMsgInfoText, text); }

bool infoHost(ui::WindowId w, std::string* host) {
  std::string copy;
  // The handler fills a local copy, so the caller's string is unchanged on failure.
  if (ui::send(w, kMsgInfoHost, 0, reinterpret_cast<intptr_t>(&copy)) != 1) return false;
  *host = std::move(copy);
  return true;
}

// The dialog handlers capture this object, so its windows are destroyed before it goes.
InfoWindows::~InfoWindows() { closeAll(); }

ui::Size InfoWindows::rememberedSize() const {
  // One side below the minimum discards both, so a remembered width is not paired with a default
  // height.
  if (remembered_.width < kInfoMinSize || remembered_.height < kInfoMinSize)
    return {kInfoDefaultWidth, kInfoDefaultHeight};
  return remembered_;
}

ui::WindowId InfoWindows::openInfoWindow(const std::string& hostOrText, bool shifted) {
  auto state = std::make_unique<Window>();
  // A longer text still opens a window, but with no host: kMsgInfoHost then answers 0 and a lookup
  // thread ends without asking anything.
  if (hostOrText.size() < kInfoHostMax) {
    state->hasHost = true;
    state->host = hostOrText;
  }
  const ui::WindowId w = ui::createDialog(infoTemplate(rememberedSize()), [this](ui::WindowId self, uint32_t msg,
                                                                                 uintptr_t wParam, intptr_t lParam) {
    return handle(self, msg, wParam, lParam);
  });
  if (w == 0) return 0;
  // Entered only once the id is known; requests arriving during creation find no state and answer
  // 0.
  open_[w] = std::move(state);
  if (shifted) ui::shiftDialog(w, kInfoShift, kInfoShift);
  return w;
}

void InfoWindows::closeInfoWindow(ui::WindowId w) {
  if (open_.count(w)) ui::destroyWindow(w);
}

void InfoWindows::closeAll() {
  // The ids are copied first because each destroy message erases its entry from open_, which would
  // invalidate an iterator over the map.
  std::vector<ui::WindowId> ids;
  for (const auto& [w, state] : open_) ids.push_back(w);
  for (ui::WindowId w : ids) ui::destroyWindow(w);
  open_.clear();  // windows whose thread ended went without their destroy message
}

intptr_t InfoWindows::handle(ui::WindowId w, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  auto it = open_.find(w);
  Window* state = it == open_.end() ? nullptr : it->second.get();
  // lParam holds a string's address only for the info requests, so the pointer must not be read
  // before msg is known.
  const auto* text = reinterpret_cast<const std::string*>(lParam);
  ui::Dialog* dlg = ui::dialogOf(w);
  switch (msg) {
    case ui::kMsgCommand:
      if (wParam == static_cast<uintptr_t>(kIdInfoDone) || wParam == static_cast<uintptr_t>(ui::kIdCancel))
        ui::destroyWindow(w);
      return 0;
    case ui::kMsgClose:
      ui::destroyWindow(w);
      return 0;
    case ui::kMsgDestroy: {
      // The size it had is the next window's; its host copy goes with it.
      const ui::Size size = ui::dialogSize(w);
      // A size of zero by zero leaves the earlier remembered size in place.
      if (size.width > 0 || size.height > 0) remembered_ = size;
      // The state is freed here, so nothing after this may use state or it.
      if (it != open_.end()) open_.erase(it);
      return 0;
    }
    case kMsgInfoTitle:
    case kMsgInfoCaption: {
      if (!state || !text) return 0;
      std::string title;
      if (msg == kMsgInfoTitle)
        appendFormat(title, kInfoTitleFormat, plainLine(*text).c_str());
      else
        title = plainLine(*text);
      ui::setWindowTitle(w, title);
      shown(w);
      break;
    }
    case kMsgInfoStatus:
      if (!state || !text || !dlg) return 0;
      dlg->setText(kIdInfoStatus, plainLine(*text));
      shown(w);
      break;
    case kMsgInfoText:
      if (!state || !text || !dlg) return 0;
      dlg->setText(kIdInfoText, plainText(*text));
      shown(w);
      break;
    case kMsgInfoHost: {
      if (!state || !state->hasHost) return 0;
      // A null address still gets the answer 1, which tells that a host is held without copying
      // it.
      if (auto* out = reinterpret_cast<std::string*>(lParam)) *out = state->host;
      return 1;
    }
    default: return 0;
  }
  // Reached only by the title, caption, status and text requests, each of which has checked text
  // for null. The observer gets the text as sent, before plainLine or plainText.
  if (observer_) observer_(w, msg, *text);
  return 1;
}

}  // namespace qv::tools
