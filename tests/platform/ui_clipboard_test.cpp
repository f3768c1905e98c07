// The clipboard, headless: the process keeps the text, so what one part of
// the program copies another pastes, on whichever thread, as it was copied.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/ui_clipboard.h"

namespace qv::ui {
namespace {

TEST(UiClipboard, WhatIsCopiedIsPastedAsItWas) {
  const std::string texts[] = {
      "http://www.example.com/a page?q=1#top",
      "two lines\r\nand a tab\there",
      "  blanks around are kept  ",
      "Zoë's café \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC",  // UTF-8 as it is
      "",                                                  // copying nothing empties it
  };
  for (const std::string& t : texts) {
    EXPECT_TRUE(setClipboardText(t));
    EXPECT_EQ(clipboardText(), t);
  }
}

TEST(UiClipboard, EveryThreadSharesTheProcesssCopy) {
  ASSERT_TRUE(setClipboardText("copied here"));
  std::string seen;
  std::thread([&seen] {
    seen = clipboardText();
    setClipboardText("copied there");
  }).join();
  EXPECT_EQ(seen, "copied here");
  EXPECT_EQ(clipboardText(), "copied there");
}

}  // namespace
}  // namespace qv::ui
