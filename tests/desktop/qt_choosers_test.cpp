// The standard choosers on the desktop: Qt's file, folder, colour and font
// dialogs, answered as a user would; the filters reach Qt as lists it
// filters by, the owner's window is the dialog's parent, cancelling gives
// nothing, and a thread other than the UI thread is never shown one. Every
// file chosen lies in a temporary folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QFontDialog>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui_choosers.h"
#include "platform/ui_window.h"
#include "support/temp_home.h"

namespace qv::ui {
namespace {

// Does `act` with the modal dialog of type D that opens next, once it is up.
template <typename D>
struct NextDialog {
  std::function<void(D&)> act;
  void look() {
    auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
    if (!d) {
      QTimer::singleShot(5, [this] { look(); });
      return;
    }
    act(*d);
    delete this;
  }
};
template <typename D>
void onNextDialog(std::function<void(D&)> act) {
  auto* next = new NextDialog<D>{std::move(act)};
  QTimer::singleShot(0, [next] { next->look(); });
}

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Lists as gtest can show them when they differ.
std::vector<std::string> strings(const QStringList& l) {
  std::vector<std::string> out;
  for (const QString& s : l) out.push_back(s.toStdString());
  return out;
}

// The dialog's OK, as the user presses it (QFileDialog's accept checks the
// choice as it does then).
void pressOk(QFileDialog& d) { static_cast<QDialog&>(d).accept(); }

// Qt's own dialogs, which a test can drive, whatever the platform offers.
class QtChoosers : public ::testing::Test {
 protected:
  void SetUp() override { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true); }
  test::TempDir dir_{"qvchoose"};
};

TEST_F(QtChoosers, AFileToOpenIsChosenThroughFiltersQtFiltersBy) {
  test::writeFile(dir_.path() / "sites.txt", "http://a.example/\n");
  test::writeFile(dir_.path() / "proxy.log", "log\n");
  WindowStyle style;
  style.frame = gdi::Rect{20, 20, 120, 70};
  const WindowId owner = createWindow("ChooserOwner", "", [](WindowId, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; }, style);
  showWindow(owner, true);

  std::string title, ownerName, startedIn;
  std::vector<std::string> firstPatterns, logPatterns;
  QStringList shownFilters;
  onNextDialog<QFileDialog>([&](QFileDialog& d) {
    title = d.windowTitle().toStdString();
    ownerName = d.parentWidget() ? d.parentWidget()->objectName().toStdString() : "";
    startedIn = d.directory().absolutePath().toStdString();
    shownFilters = d.nameFilters();
    // What the file list is filtered by: the patterns Qt read from the entry.
    QFileSystemModel* model = d.findChild<QFileSystemModel*>();
    if (model) firstPatterns = strings(model->nameFilters());
    d.selectNameFilter(shownFilters.value(1));
    if (model) logPatterns = strings(model->nameFilters());
    d.selectFile(qpath(dir_.path() / "proxy.log"));
    pressOk(d);
  });
  const std::optional<std::filesystem::path> chosen = chooseFileToOpen(
      "Open a site list",
      {{"Site lists (*.txt)", "*.txt"}, {"Log Files (*.txt,*.log)", "*.txt;*.log"}, {"Everything", ""}, {"", "*.cfg"}},
      dir_.path(), owner);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, dir_.path() / "proxy.log");
  EXPECT_EQ(title, "Open a site list");
  EXPECT_EQ(ownerName, "window-" + std::to_string(owner));
  EXPECT_EQ(startedIn, std::filesystem::canonical(dir_.path()).string());
  EXPECT_EQ(strings(shownFilters),
            (std::vector<std::string>{"Site lists (*.txt)", "Log Files (*.txt *.log)", "Everything (*)", "*.cfg"}));
  EXPECT_EQ(firstPatterns, std::vector<std::string>{"*.txt"});
  EXPECT_EQ(logPatterns, (std::vector<std::string>{"*.txt", "*.log"}));
  destroyWindow(owner);
}

TEST_F(QtChoosers, AFileToSaveAndAFolderAreWhatTheUserPicked) {
  std::filesystem::create_directory(dir_.path() / "cache");
  std::string proposed;
  QFileDialog::FileMode saveMode = QFileDialog::ExistingFile;
  onNextDialog<QFileDialog>([&](QFileDialog& d) {
    proposed = d.selectedFiles().value(0).toStdString();
    saveMode = d.fileMode();
    d.selectFile(qpath(dir_.path() / "saved.log"));
    pressOk(d);
  });
  EXPECT_EQ(chooseFileToSave("Save the log", {{"Logs", "*.log"}}, dir_.path() / "quorvanta.log"),
            std::optional<std::filesystem::path>(dir_.path() / "saved.log"));
  EXPECT_EQ(proposed, (dir_.path() / "quorvanta.log").string());
  EXPECT_EQ(saveMode, QFileDialog::AnyFile);

  QFileDialog::FileMode folderMode = QFileDialog::ExistingFile;
  onNextDialog<QFileDialog>([&](QFileDialog& d) {
    folderMode = d.fileMode();
    d.selectFile(qpath(dir_.path() / "cache"));
    pressOk(d);
  });
  EXPECT_EQ(chooseFolder("Cache folder", dir_.path()), std::optional<std::filesystem::path>(dir_.path() / "cache"));
  EXPECT_EQ(folderMode, QFileDialog::Directory);
}

TEST_F(QtChoosers, AColourAndAFontStartAtTheirInitialOneAndGiveTheChosenOne) {
  QColor shown;
  onNextDialog<QColorDialog>([&shown](QColorDialog& d) {
    shown = d.currentColor();
    d.setCurrentColor(QColor(12, 34, 56));
    d.accept();
  });
  EXPECT_EQ(chooseColour(gdi::rgb(200, 100, 50)), std::optional<gdi::Colour>(gdi::rgb(12, 34, 56)));
  EXPECT_EQ(shown, QColor(200, 100, 50));

  const QString serif = QStringLiteral("DejaVu Serif");
  QFont started, left;
  onNextDialog<QFontDialog>([&](QFontDialog& d) {
    started = d.currentFont();
    QFont f(serif, 16);
    f.setBold(true);
    d.setCurrentFont(f);
    left = d.currentFont();
    d.accept();
  });
  const std::optional<FontChoice> font = chooseFont(FontChoice{"DejaVu Sans", 12, false, true});
  ASSERT_TRUE(font.has_value());
  EXPECT_EQ(started.pointSize(), 12);
  EXPECT_TRUE(started.italic());
  EXPECT_EQ(font->family, left.family().toStdString());
  EXPECT_EQ(font->pointSize, left.pointSize());
  EXPECT_EQ(font->bold, left.bold());
  EXPECT_EQ(font->italic, left.italic());
  if (QFontDatabase::families().contains(serif)) {
    EXPECT_EQ(font->family, serif.toStdString());
    EXPECT_EQ(font->pointSize, 16);
    EXPECT_TRUE(font->bold);
  }
}

TEST_F(QtChoosers, CancellingAnyChooserGivesNothing) {
  const std::pair<const char*, std::function<bool()>> choosers[] = {
      {"open", [this] { return chooseFileToOpen("Open", {{"Text", "*.txt"}}, dir_.path()).has_value(); }},
      {"save", [this] { return chooseFileToSave("Save", {}, dir_.path() / "a.txt").has_value(); }},
      {"folder", [this] { return chooseFolder("Folder", dir_.path()).has_value(); }},
      {"colour", [] { return chooseColour(gdi::kWhite).has_value(); }},
      {"font", [] { return chooseFont(FontChoice{}).has_value(); }},
  };
  for (const auto& [name, choose] : choosers) {
    bool shown = false;
    onNextDialog<QDialog>([&shown](QDialog& d) {
      shown = true;
      d.reject();
    });
    EXPECT_FALSE(choose()) << name;
    EXPECT_TRUE(shown) << name;
  }
}

// Widgets live on the UI thread only: another thread's chooser shows
// nothing and chooses nothing.
TEST_F(QtChoosers, AnotherThreadIsShownNoChooser) {
  std::optional<std::filesystem::path> chosen = dir_.path();
  std::thread([&] { chosen = chooseFolder("From a worker", dir_.path()); }).join();
  EXPECT_EQ(chosen, std::nullopt);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace qv::ui
