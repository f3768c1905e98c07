// The information window on the desktop back end (Qt's offscreen platform):
// a status line that shows text and never markup, a read-only multi-line text
// box that takes the height left over, the caption, status and text as the
// program sets them (from a worker too), and "Done" that closes it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/ui.h"
#include "platform/ui_window.h"
#include "tools/info_window.h"

namespace qv::tools {
namespace {

// Matches by object name and visibility, so a dialog that was closed but not yet deleted is passed
// over. The first match wins; null when there is none.
QDialog* shownDialog(const char* name) {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == name && top->isVisible()) return qobject_cast<QDialog*>(top);
  return nullptr;
}

// Finds the child widget by the object name built from its control id, so id 7 is looked up as
// "control-7". The result is null if no such child exists or if it is not a W, hence the asserts
// before use.
template <typename W>
W* control(QDialog& d, int id) {
  return d.findChild<W*>(QStringLiteral("control-%1").arg(id));
}

TEST(QtInfoWindow, ShowsThePlainTextsItIsGivenInAReadOnlyTextBox) {
  InfoWindows windows;
  const ui::WindowId w = windows.openInfoWindow("www.heise.de");
  ASSERT_NE(w, 0u);
  QDialog* d = shownDialog(kInfoDialogName);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->size(), QSize(350, 250));
  // The name given to openInfoWindow does not become the caption, which stays empty until
  // setInfoTitle is called.
  EXPECT_EQ(d->windowTitle(), "");
  auto* status = control<QLabel>(*d, kIdInfoStatus);
  auto* text = control<QPlainTextEdit>(*d, kIdInfoText);
  auto* done = control<QPushButton>(*d, kIdInfoDone);
  ASSERT_NE(status, nullptr);
  ASSERT_NE(text, nullptr);
  ASSERT_NE(done, nullptr);
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::NoWrap);
  // QLabel's text() returns the string as set, tags included, whichever format draws it. Only this
  // check shows that the tags set below are not rendered as markup.
  EXPECT_EQ(status->textFormat(), Qt::PlainText);
  EXPECT_EQ(done->text(), "Done");

  EXPECT_TRUE(setInfoTitle(w, "www.heise.de"));
  EXPECT_EQ(d->windowTitle(), "www.heise.de Domain Registration - Quorvanta");
  EXPECT_TRUE(setInfoStatus(w, "<b>Reading</b> information..."));
  EXPECT_EQ(status->text(), "<b>Reading</b> information...");
  EXPECT_TRUE(setInfoText(w, "Domain: heise.de\nHolder: <i>X</i>\n"));
  EXPECT_EQ(text->toPlainText(), "Domain: heise.de\nHolder: <i>X</i>\n");
  // Two lines and the empty block after the final line break make three.
  EXPECT_EQ(text->document()->blockCount(), 3);

  // The text box takes what the status line and the button leave.
  d->layout()->activate();
  // At 350 by 250 this asks for more than 125 pixels of height and, below, more than 262 of width.
  EXPECT_GT(text->height(), d->height() / 2);
  EXPECT_GT(text->width(), d->width() * 3 / 4);

  // A worker's request, taken on this thread.
  std::atomic<bool> answered{false};
  // This thread has to keep dispatching until the worker's call returns, so the join comes after
  // the loop; joining first would hang if the call waits for the UI thread.
  std::thread worker([&] {
    const std::string s = "from a worker";
    EXPECT_TRUE(setInfoStatus(w, s));
    answered = true;
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!answered && std::chrono::steady_clock::now() < end) ui::dispatchPending();
  worker.join();
  EXPECT_EQ(status->text(), "from a worker");

  done->click();
  // Runs what the click may have queued before the window is checked.
  ui::dispatchPending();
  EXPECT_FALSE(ui::isWindow(w));
  // Qt holds back deleteLater deletions until control returns to an event loop, and none runs
  // here, so they are delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(shownDialog(kInfoDialogName), nullptr);
}

TEST(QtInfoWindow, LineBreaksOfEitherKindAreLineBreaks) {
  InfoWindows windows;
  const ui::WindowId w = windows.openInfoWindow("x.de");
  QDialog* d = shownDialog(kInfoDialogName);
  ASSERT_NE(d, nullptr);
  auto* text = control<QPlainTextEdit>(*d, kIdInfoText);
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(setInfoText(w, "one\r\ntwo\r\nthree"));
  // Each CR LF pair must count as one break: three blocks, not five.
  EXPECT_EQ(text->document()->blockCount(), 3);
  // Blocks are numbered from 0, so this is the middle line; the exact match also shows that no
  // carriage return is left in it.
  EXPECT_EQ(text->document()->findBlockByNumber(1).text(), "two");
  windows.closeAll();
}

TEST(QtInfoWindow, TheSecondOfTwoOpensThirtyPixelsRightAndDown) {
  InfoWindows windows;
  const ui::WindowId first = windows.openInfoWindow("HTTP Request Header");
  const ui::WindowId second = windows.openInfoWindow("HTTP Response Header", true);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  QDialog* a = nullptr;
  QDialog* b = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() != kInfoDialogName || !top->isVisible()) continue;
    (a ? b : a) = qobject_cast<QDialog*>(top);
  }
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const QPoint apart = b->pos() - a->pos();
  // Qt promises no order for topLevelWidgets, so a may be either window and the offset 30 or -30.
  EXPECT_EQ(std::abs(apart.x()), 30);
  EXPECT_EQ(std::abs(apart.y()), 30);
  windows.closeAll();
}

// A modeless dialog goes on top and back as the stacking asks.
TEST(QtInfoWindow, StaysOnTopWhenToldTo) {
  InfoWindows windows;
  const ui::WindowId w = windows.openInfoWindow("on top");
  QDialog* d = shownDialog(kInfoDialogName);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  ui::setTopmost(w, true);
  EXPECT_TRUE(ui::isTopmost(w));
  EXPECT_TRUE(d->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // Changing the window flags of a shown widget makes Qt hide it, so this checks that it was shown
  // again.
  EXPECT_TRUE(d->isVisible());
  ui::setTopmost(w, false);
  EXPECT_FALSE(d->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(d->isVisible());
  windows.closeAll();
}

}  // namespace
}  // namespace qv::tools
