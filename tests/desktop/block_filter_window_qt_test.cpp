// The "Block & Filter" window on the desktop back end (Qt's offscreen
// platform), in a temporary registry: its widgets and their texts, a site
// typed into the editable site box and added, a flag and an ad word changed
// through the real widgets reaching the registry, the panel switch showing
// its panel, and a move stored. A grab is saved as a PNG in the build
// folder's test-artefacts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <filesystem>
#include <optional>
#include <string>

#include "qt_support.h"
#include "filter/block_filter_window.h"
#include "filter/site_filters.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "platform/ui_window.h"
#include "settings/settings.h"
#include "support/pump.h"
#include "support/temp_home.h"

namespace qv::filter {
namespace {

QDialog* shownDialog() {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == kBlockFilterDialogName && top->isVisible()) return qobject_cast<QDialog*>(top);
  return nullptr;
}

template <typename W>
W* control(QDialog& d, int id) {
  return d.findChild<W*>(QStringLiteral("control-%1").arg(id));
}

// Keys pressed in a text field, as the user types them.
void typeInto(QWidget* field, const QString& text) {
  for (QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QCoreApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
    QCoreApplication::sendEvent(field, &release);
  }
}

class BlockFilterWindowQt : public ::testing::Test {
 protected:
  BlockFilterWindowQt() {
    settings.rec.FILTER = FLAG_POPUP;
    copyText(settings.AdList, "/ad");
  }
  std::optional<registry::Key> site(const std::string& name) {
    return reg.open(registry::Hive::CurrentUser, std::string(settings::kProgramKey) + "\\Filters\\" + name);
  }
  settings::SettingsRecord savedRecord() {
    settings::Settings other{reg};
    std::optional<registry::Key> k = other.openProgramKey();
    EXPECT_EQ(other.LoadSettings(k, true), 1);
    return other.rec;
  }

  qv::test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  SiteFilters sites{settings};
  BlockFilterWindow window{sites};
};

TEST_F(BlockFilterWindowQt, TheWidgetsCarryTheEditsToTheRegistry) {
  ASSERT_NE(window.open(), 0u);
  QDialog* d = shownDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "Quorvanta - Block & Filter");
  auto* box = control<QComboBox>(*d, kIdBlockSite);
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isEditable());
  ASSERT_EQ(box->count(), 1);
  EXPECT_EQ(box->itemText(0), "Settings for all Websites");
  auto* group = control<QGroupBox>(*d, kIdBlockSettings);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->title(), "Website Settings");
  const char* flags[] = {"Delay prefetching",   "Block Cookies",      "Block Backgrounds",
                         "Block Sounds",        "Block blinking text", "Enable Prefetching",
                         "Block Advertisements", "Block JavaScript",   "Block Pop-Ups"};
  for (int i = 0; i < kFilterFlagCount; ++i) {
    auto* b = control<QCheckBox>(*d, kIdBlockFlag(i));
    ASSERT_NE(b, nullptr) << i;
    EXPECT_EQ(b->text(), flags[i]);
    EXPECT_EQ(b->isChecked(), i == 8);  // the global settings: pop-ups blocked
    EXPECT_TRUE(group->isAncestorOf(b));
  }
  auto* adSwitch = control<QCheckBox>(*d, kIdBlockAdSwitch);
  ASSERT_NE(adSwitch, nullptr);
  EXPECT_EQ(adSwitch->text(), "Ad Keywords");
  EXPECT_EQ(control<QCheckBox>(*d, kIdBlockPrefetchSwitch)->text(), "Prefetch Keywords");
  EXPECT_EQ(control<QCheckBox>(*d, kIdBlockConfigSwitch)->text(), "Configuration");
  EXPECT_FALSE(group->isAncestorOf(adSwitch));  // a window option, not a flag of the entry
  auto* add = control<QPushButton>(*d, kIdBlockSiteAdd);
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->text(), "Add");
  EXPECT_EQ(control<QPushButton>(*d, kIdBlockSiteDelete)->text(), "Delete");
  EXPECT_EQ(control<QPushButton>(*d, kIdBlockSiteCancel)->text(), "Cancel");
  EXPECT_EQ(control<QPushButton>(*d, kIdBlockHelp)->text(), "Help");
  EXPECT_FALSE(control<QPushButton>(*d, kIdBlockHelp)->isEnabled());  // no help wired
  auto* adWords = control<QListWidget>(*d, kIdBlockAdWords);
  auto* adWord = control<QLineEdit>(*d, kIdBlockAdWord);
  ASSERT_NE(adWords, nullptr);
  ASSERT_NE(adWord, nullptr);
  EXPECT_FALSE(adWords->isVisible());  // the panels start closed

  // A name typed into the box: the flags cannot be used until it is added.
  box->lineEdit()->selectAll();  // the typing replaces the entry's text
  typeInto(box->lineEdit(), "www.x.com");
  ASSERT_TRUE(qv::test::pumpUntil([&] { return !control<QCheckBox>(*d, kIdBlockFlag(0))->isEnabled(); }));
  EXPECT_TRUE(window.typing());
  EXPECT_EQ(ui::dialogOf(window.window())->text(kIdBlockSite), "www.x.com");
  add->click();
  ASSERT_TRUE(qv::test::pumpUntil([&] { return site("www.x.com").has_value(); }));
  ASSERT_TRUE(qv::test::pumpUntil([&] { return box->count() == 2; }));
  EXPECT_EQ(box->itemText(0), "Default Website Settings");
  EXPECT_EQ(box->currentIndex(), 1);
  EXPECT_EQ(box->currentText(), "www.x.com");
  EXPECT_TRUE(control<QCheckBox>(*d, kIdBlockFlag(0))->isEnabled());

  // A flag clicked for the site.
  auto* script = control<QCheckBox>(*d, kIdBlockFlag(7));
  EXPECT_FALSE(script->isChecked());
  script->click();
  ASSERT_TRUE(qv::test::pumpUntil([&] { return site("www.x.com")->getDword("script") == 1u; }));
  EXPECT_TRUE(script->isChecked());

  // The ad keyword panel opened and a word added to the site's list.
  adSwitch->click();
  ASSERT_TRUE(qv::test::pumpUntil([&] { return adWords->isVisible(); }));
  EXPECT_EQ(savedRecord().BlockOpt & kBlockOptAdKeywords, kBlockOptAdKeywords);
  ASSERT_EQ(adWords->count(), 2);
  EXPECT_EQ(adWords->item(0)->text(), "  (enter/select words for www.x.com)");
  typeInto(adWord, "/banner");
  control<QPushButton>(*d, kIdBlockAdAdd)->click();
  ASSERT_TRUE(qv::test::pumpUntil([&] { return site("www.x.com")->getString(kAdListValue) == "/ad /banner"; }));
  ASSERT_TRUE(qv::test::pumpUntil([&] { return adWords->count() == 3; }));
  EXPECT_EQ(adWords->item(2)->text(), "/banner");
  EXPECT_EQ(adWord->text(), "");
  // Choosing a word in the box puts it in the field, for Delete.
  adWords->setCurrentRow(1);
  ASSERT_TRUE(qv::test::pumpUntil([&] { return adWord->text() == "/ad"; }));

  const QImage shot = d->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  EXPECT_TRUE(test::saveArtefact(shot, "block_filter_window.png"));

  // Moved by the user (or the window manager): the place is stored.
  d->move(d->pos() + QPoint(37, 21));
  const QPoint at = d->pos();
  ASSERT_TRUE(qv::test::pumpUntil([&] {
    const int32_t xy = savedRecord().BlockingXY;
    return ui::xOf(xy) == at.x() && ui::yOf(xy) == at.y();
  }));

  // Closing hides it.
  d->close();
  ASSERT_TRUE(qv::test::pumpUntil([&] { return window.window() == 0; }));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(shownDialog(), nullptr);

  // Opened again, it shows where it was left.
  ASSERT_NE(window.open(), 0u);
  QDialog* again = shownDialog();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(qv::test::pumpUntil([&] { return again->pos() == at; })) << again->pos().x() << "," << again->pos().y();
  window.hide();
}

TEST_F(BlockFilterWindowQt, ChoosingAnEntryInTheBoxLoadsItsFlags) {
  ASSERT_TRUE(sites.addSite("a.org"));
  ASSERT_EQ(sites.toggleFlag("a.org", FLAG_BLINK), 1);
  ASSERT_NE(window.open(), 0u);
  QDialog* d = shownDialog();
  ASSERT_NE(d, nullptr);
  auto* box = control<QComboBox>(*d, kIdBlockSite);
  ASSERT_EQ(box->count(), 2);
  auto* blink = control<QCheckBox>(*d, kIdBlockFlag(4));
  EXPECT_FALSE(blink->isChecked());
  // As the user picks an item from the list.
  box->setCurrentIndex(1);
  Q_EMIT box->activated(1);
  ASSERT_TRUE(qv::test::pumpUntil([&] { return blink->isChecked(); }));
  EXPECT_EQ(window.entry(), "a.org");
  control<QPushButton>(*d, kIdBlockSiteCancel)->click();
  ASSERT_TRUE(qv::test::pumpUntil([&] { return box->currentIndex() == 0; }));
  EXPECT_FALSE(blink->isChecked());
  window.hide();
}

}  // namespace
}  // namespace qv::filter
