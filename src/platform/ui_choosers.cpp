// The standard choosers, whichever back end asks: a test's responder
// chooses first and its answer is final; else the back end of the calling
// thread asks the user (the desktop's, on its thread) or, headless, nothing
// is chosen.
#include "platform/ui_choosers.h"

#include <mutex>
#include <utility>

#include "platform/debug.h"
#include "platform/ui_backend_internal.h"

namespace qv::ui {
namespace {

// Held only while the responder is copied or swapped, not while it runs, so a responder may itself
// call choose or setChooserResponder without deadlocking.
std::mutex gResponderMutex;
ChooserResponder& responder() {
  // Built on first call, so other static initialisers can already install one. Callers hold
  // gResponderMutex while they use the reference.
  static ChooserResponder r;
  return r;
}

// Fields not set here keep their defaults in ChooserRequest, such as black and point size 10.
ChooserRequest requestOf(ChooserKind kind, const std::string& title, WindowId owner) {
  ChooserRequest req;
  req.kind = kind;
  req.title = title;
  req.owner = owner;
  return req;
}

// Only the path is read, whatever else the answer holds. An answer with an empty path is still
// returned as a choice, distinct from nullopt.
std::optional<std::filesystem::path> pathChosen(const ChooserRequest& req) {
  const std::optional<ChooserAnswer> a = choose(req);
  if (!a) return std::nullopt;
  return a->path;
}

}  // namespace

std::optional<ChooserAnswer> choose(const ChooserRequest& req) {
  ChooserResponder r;
  {
    std::lock_guard<std::mutex> g(gResponderMutex);
    r = responder();
  }
  // Outside the try: only a responder's exceptions count as a cancel.
  if (!r) return detail::backend().choose(req);
  try {
    // A nullopt from the responder is returned as it is and does not fall through to the back end,
    // unlike in messageBox.
    return r(req);
  } catch (...) {
    debug::out("ui: chooser responder threw; taken as cancelled\n");
    return std::nullopt;
  }
}

std::optional<std::filesystem::path> chooseFileToOpen(const std::string& title, std::vector<FileFilter> filters,
                                                      const std::filesystem::path& initial, WindowId owner) {
  ChooserRequest req = requestOf(ChooserKind::OpenFile, title, owner);
  req.filters = std::move(filters);
  req.initial = initial;
  return pathChosen(req);
}

std::optional<std::filesystem::path> chooseFileToSave(const std::string& title, std::vector<FileFilter> filters,
                                                      const std::filesystem::path& initial, WindowId owner) {
  ChooserRequest req = requestOf(ChooserKind::SaveFile, title, owner);
  req.filters = std::move(filters);
  req.initial = initial;
  return pathChosen(req);
}

std::optional<std::filesystem::path> chooseFolder(const std::string& title, const std::filesystem::path& initial,
                                                  WindowId owner) {
  ChooserRequest req = requestOf(ChooserKind::Folder, title, owner);
  req.initial = initial;
  return pathChosen(req);
}

// A cancel gives nullopt, not the initial colour, so a caller can tell black chosen from nothing
// chosen.
std::optional<gdi::Colour> chooseColour(gdi::Colour initial, WindowId owner) {
  ChooserRequest req = requestOf(ChooserKind::Colour, {}, owner);
  req.initialColour = initial;
  const std::optional<ChooserAnswer> a = choose(req);
  if (!a) return std::nullopt;
  return a->colour;
}

std::optional<FontChoice> chooseFont(const FontChoice& initial, WindowId owner) {
  ChooserRequest req = requestOf(ChooserKind::Font, {}, owner);
  req.initialFont = initial;
  const std::optional<ChooserAnswer> a = choose(req);
  if (!a) return std::nullopt;
  return a->font;
}

ChooserResponder setChooserResponder(ChooserResponder r) {
  std::lock_guard<std::mutex> g(gResponderMutex);
  // After the swap r holds the previous responder; passing it back later restores it.
  std::swap(r, responder());
  return r;
}

}  // namespace qv::ui
