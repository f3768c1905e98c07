// The clipboard on the desktop is Qt's: what the program copies is the
// desktop's text, and what was copied elsewhere is what it pastes. Other
// threads, which may not touch Qt's clipboard, keep a copy of their own.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <string>
#include <thread>

#include "platform/ui_clipboard.h"

namespace qv::ui {
namespace {

TEST(QtClipboard, CopyingAndPastingGoThroughQtsClipboard) {
  const std::string copied[] = {"http://www.example.com/a page?q=1", "two\nlines \xE2\x80\x94 UTF-8", ""};
  for (const std::string& t : copied) {
    EXPECT_TRUE(setClipboardText(t));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), t);
  }
  QGuiApplication::clipboard()->setText(QStringLiteral("copied by another program"));
  EXPECT_EQ(clipboardText(), "copied by another program");
}

TEST(QtClipboard, AnotherThreadLeavesQtsClipboardAlone) {
  ASSERT_TRUE(setClipboardText("the desktop's"));
  std::string seen;
  std::thread([&seen] {
    setClipboardText("the worker's");
    seen = clipboardText();
  }).join();
  EXPECT_EQ(seen, "the worker's");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "the desktop's");
  EXPECT_EQ(clipboardText(), "the desktop's");
}

}  // namespace
}  // namespace qv::ui
