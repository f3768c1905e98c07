// The standard choosers: a file to open or save, a folder, a colour, a font.
// The desktop back end shows its own (Qt's) dialogs; the headless one answers
// "nothing chosen". Tests install a responder to choose in the user's place.
// Call them on the UI thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/ui.h"

namespace qv::ui {

enum class ChooserKind { OpenFile, SaveFile, Folder, Colour, Font };

// One entry of a file chooser's filter list: the label the user sees
// ("Text Files (*.txt)") and the patterns it shows ("*.txt", or several
// separated by ';': "*.txt;*.log").
struct FileFilter {
  std::string label;
  std::string patterns;
};

// A font as the font chooser gives and takes it.
struct FontChoice {
  std::string family;
  int pointSize = 10;
  bool bold = false;
  bool italic = false;
};

struct ChooserRequest {
  ChooserKind kind = ChooserKind::OpenFile;
  std::string title;
  std::vector<FileFilter> filters;  // files only
  std::filesystem::path initial;    // files and folders: the proposed path (a file name or a folder)
  gdi::Colour initialColour = gdi::kBlack;
  FontChoice initialFont;
  WindowId owner = 0;
};

// What was chosen: the field of the request's kind.
struct ChooserAnswer {
  std::filesystem::path path;  // files and folders
  gdi::Colour colour = gdi::kBlack;
  FontChoice font;
};

// Asks the user; nothing when they cancelled (or no one can be asked).
std::optional<ChooserAnswer> choose(const ChooserRequest& req);

// Shorthands for the common forms.
std::optional<std::filesystem::path> chooseFileToOpen(const std::string& title, std::vector<FileFilter> filters,
                                                      const std::filesystem::path& initial = {}, WindowId owner = 0);
std::optional<std::filesystem::path> chooseFileToSave(const std::string& title, std::vector<FileFilter> filters,
                                                      const std::filesystem::path& initial = {}, WindowId owner = 0);
std::optional<std::filesystem::path> chooseFolder(const std::string& title, const std::filesystem::path& initial = {},
                                                  WindowId owner = 0);
std::optional<gdi::Colour> chooseColour(gdi::Colour initial, WindowId owner = 0);
std::optional<FontChoice> chooseFont(const FontChoice& initial, WindowId owner = 0);

// A responder chooses in the user's place: an answer, or std::nullopt for
// "cancelled". Without one the back end asks. Returns the previous responder.
using ChooserResponder = std::function<std::optional<ChooserAnswer>(const ChooserRequest&)>;
ChooserResponder setChooserResponder(ChooserResponder r);

}  // namespace qv::ui
