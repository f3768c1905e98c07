// The search box on the desktop back end (Qt's offscreen platform): a box in
// a self-drawn window of the toolbar's height, typed into and searched from
// through real Qt key and mouse events, and grabbed as the user would see it
// (saved as PNGs in the build folder's test-artefacts).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/ui.h"
#include "platform/ui_window.h"
#include "resources/search_pictures.h"
#include "support/pump.h"
#include "support/responders.h"
#include "qt_support.h"
#include "tools/search_box.h"
#include "tools/search_services.h"

namespace qv::tools {
namespace {

constexpr gdi::Colour kStrip = gdi::rgb(212, 208, 200);

// A strip like the toolbar holding one search box, forwarding its messages.
struct Strip {
  std::vector<std::string> urls;
  std::optional<SearchBox> box;
  ui::WindowId w = 0;

  Strip() {
    SearchHooks hooks;
    hooks.openUrl = [this](std::string_view url, bool) {
      urls.emplace_back(url);
      return 1;
    };
    box.emplace(builtInSearchServices(), hooks, [this] { ui::invalidate(w); });
    box->setRect(gdi::Rect{10, 3, 10 + SearchBox::widthFor(kSearchDefaultFieldWidth), 3 + kSearchHeight});
    ui::WindowStyle style;
    style.frame = gdi::Rect{40, 40, 40 + box->rect().right + 10, 40 + 29};
    style.frameless = true;
    style.toolWindow = true;
    style.background = kStrip;
    w = ui::createWindow("SearchStripTest", "", [this](ui::WindowId win, uint32_t msg, uintptr_t wp, intptr_t lp) -> intptr_t {
      if (msg == ui::kMsgPaint) {
        auto* ctx = reinterpret_cast<ui::PaintContext*>(lp);
        ctx->surface->fill(kStrip);
        box->paint(*ctx->surface);
        return 0;
      }
      box->handleMessage(win, msg, wp, lp);
      return 0;
    }, style);
    ui::showWindow(w, true);
  }
  ~Strip() {
    ui::destroyWindow(w);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

void settle() {
  for (int i = 0; i < 4; ++i) {
    ui::dispatchPending();
    QCoreApplication::processEvents();
  }
}

QImage grabAndSave(QWidget* widget, const char* name) {
  const QImage shot = widget->grab().toImage();
  EXPECT_TRUE(test::saveArtefact(shot, name));
  return shot;
}

int count(const QImage& shot, const gdi::Rect& r, gdi::Colour c) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const QRgb q = shot.pixel(x, y);
      n += gdi::rgb(qRed(q), qGreen(q), qBlue(q)) == c;
    }
  return n;
}

int ink(const QImage& shot, const gdi::Rect& r) {
  return r.width() * r.height() - count(shot, r, kSearchFieldBackground);
}

// The darkest grey level in the rectangle (text is drawn smoothed, so its
// colour shows whole only in the middle of strokes).
int darkest(const QImage& shot, const gdi::Rect& r) {
  int least = 255;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) least = std::min(least, qGray(shot.pixel(x, y)));
  return least;
}

void press(QWidget* widget, Qt::Key key, const QString& text = QString()) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(widget, &down);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(widget, &up);
}

void clickAt(QWidget* widget, int x, int y) {
  const QPointF at(x, y);
  QMouseEvent down(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &down);
  QMouseEvent up(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &up);
}

TEST(SearchBoxOnQt, TheBoxShowsItsPlaceholderThenTheTypedTermAndSearchesIt) {
  test::MessageBoxRecorder boxes(ui::Answer::Ok);
  std::vector<ui::Menu> menus;
  // Every menu picks the first service, until the test ends.
  struct Responder {
    ui::MenuResponder previous;
    ~Responder() { ui::setMenuResponder(previous); }
  } responder{ui::setMenuResponder([&](const ui::Menu& m) -> std::optional<int> {
    menus.push_back(m);
    return kServiceCommandBase;
  })};
  Strip strip;
  ASSERT_TRUE(test::pumpUntil([&] { return test::desktopWidgetOf(strip.w) != nullptr; }));
  QWidget* widget = test::desktopWidgetOf(strip.w);
  settle();

  const SearchBox& box = *strip.box;
  const gdi::Rect field = box.fieldRect();
  const gdi::Rect text{field.left + 2, field.top + 2, box.arrowRect().left - 1, field.bottom - 2};
  const QImage first = grabAndSave(widget, "search_box_placeholder.png");
  ASSERT_EQ(first.width(), ui::windowRect(strip.w).width());
  ASSERT_EQ(first.height(), 29);
  EXPECT_EQ(test::differingPixels(first, *ui::windowSurface(strip.w)), 0);
  // The placeholder in grey: letters, none darker than its colour.
  EXPECT_GT(ink(first, text), 60);
  EXPECT_GE(darkest(first, text), qGray(gdi::redOf(kSearchPlaceholderText), gdi::greenOf(kSearchPlaceholderText),
                                        gdi::blueOf(kSearchPlaceholderText)));
  EXPECT_GT(count(first, box.findRect(), resources::kSearchRim), 20);
  EXPECT_GT(count(first, box.findRect(), resources::kSearchHandle), 5);
  EXPECT_EQ(count(first, gdi::Rect{0, 0, 5, 29}, kStrip), 5 * 29);

  // A click in the field, then typing through Qt's key events.
  clickAt(widget, field.left + 20, (field.top + field.bottom) / 2);
  for (char c : std::string("quorvanta proxy")) press(widget, Qt::Key_A, QString(QChar(c)));
  press(widget, Qt::Key_Backspace);
  settle();
  EXPECT_EQ(box.text(), "quorvanta prox");
  EXPECT_TRUE(box.hasFocus());
  const QImage typed = grabAndSave(widget, "search_box_typed.png");
  EXPECT_EQ(test::differingPixels(typed, *ui::windowSurface(strip.w)), 0);
  // The term in black, with the cursor after it.
  EXPECT_LT(darkest(typed, text), 40);
  EXPECT_GT(ink(typed, text), 60);
  EXPECT_GE(count(typed, text, kSearchText), 13);

  // Enter opens the choice menu; the first service gets the term.
  press(widget, Qt::Key_Return);
  settle();
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(strip.urls, (std::vector<std::string>{"https://www.google.com/search?q=quorvanta+prox"}));
  EXPECT_TRUE(boxes.calls().empty());
  EXPECT_EQ(box.terms(), (std::vector<std::string>{"quorvanta prox"}));

  // The find button does the same.
  const gdi::Rect find = box.findRect();
  clickAt(widget, (find.left + find.right) / 2, (find.top + find.bottom) / 2);
  settle();
  EXPECT_EQ(menus.size(), 2u);
  EXPECT_EQ(strip.urls.size(), 2u);
  EXPECT_EQ(box.terms().size(), 1u);
}

}  // namespace
}  // namespace qv::tools
