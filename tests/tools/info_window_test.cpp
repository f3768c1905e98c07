// The information window on the headless window layer: its template (name,
// controls, size), the title, status and text requests (from its own thread
// at once, from a worker that waits until the window took them), the text
// shown as plain text, the host copy, "Done" and the window's close, and the
// client size remembered for the next window.
#include "support/pump.h"
#include "tools/info_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui.h"
#include "tools/plain_text.h"

namespace qv::tools {
namespace {


TEST(InfoWindow, IsTheDomregDialogWithAStatusLineATextBoxAndDone) {
  InfoWindows windows;
  const ui::WindowId w = windows.openInfoWindow("www.heise.de");
  ASSERT_NE(w, 0u);
  ui::Dialog* d = ui::dialogOf(w);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->tmpl().name, "DOMREGDLG");
  EXPECT_EQ(ui::windowTitle(w), "");  // empty at first
  const std::vector<ui::Control>& c = d->tmpl().controls;
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].id, kIdInfoStatus);
  EXPECT_EQ(c[0].kind, ui::ControlKind::Static);
  EXPECT_EQ(c[1].id, kIdInfoText);
  EXPECT_EQ(c[1].kind, ui::ControlKind::Edit);
  EXPECT_TRUE(c[1].multiLine);
  EXPECT_TRUE(c[1].readOnly);
  EXPECT_EQ(c[2].id, kIdInfoDone);
  EXPECT_EQ(c[2].text, "Done");
  // No size known yet: 350 by 250.
  EXPECT_EQ(ui::dialogSize(w).width, 350);
  EXPECT_EQ(ui::dialogSize(w).height, 250);
  EXPECT_EQ(windows.openCount(), 1u);
  // The second of two header windows opens 30 pixels right and down.
  EXPECT_EQ(ui::dialogShift(w), (ui::Shift{0, 0}));
  const ui::WindowId second = windows.openInfoWindow("HTTP Response Header", true);
  EXPECT_EQ(ui::dialogShift(second), (ui::Shift{30, 30}));
  windows.closeAll();
  EXPECT_FALSE(ui::isWindow(w));
  EXPECT_EQ(windows.openCount(), 0u);
}

TEST(InfoWindow, RequestsSetTheTitleStatusAndTextAsPlainText) {
  InfoWindows windows;
  const ui::WindowId w = windows.openInfoWindow("www.example.co.uk");
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(setInfoTitle(w, "www.example.co.uk"));
  EXPECT_EQ(ui::windowTitle(w), "www.example.co.uk Domain Registration - Quorvanta");
  EXPECT_TRUE(setInfoStatus(w, "Reading information..."));
  EXPECT_TRUE(setInfoText(w, "Domain: example.co.uk\r\nHolder:\tX\n"));
  ui::Dialog* d = ui::dialogOf(w);
  EXPECT_EQ(d->text(kIdInfoStatus), "Reading information...");
  EXPECT_EQ(d->text(kIdInfoText), "Domain: example.co.uk\r\nHolder:\tX\n");
  // Control characters and broken UTF-8 never reach the controls; the
  // status line and the title stay one line.
  const std::string r = kReplacement;
  EXPECT_TRUE(setInfoText(w, "a\x1b[2Jb\xFF\n"));
  EXPECT_EQ(d->text(kIdInfoText), "a" + r + "[2Jb" + r + "\n");
  EXPECT_TRUE(setInfoStatus(w, "line one\r\nline two"));
  EXPECT_EQ(d->text(kIdInfoStatus), "line one  line two");
  EXPECT_TRUE(setInfoTitle(w, "a\nb"));
  EXPECT_EQ(ui::windowTitle(w), "a b Domain Registration - Quorvanta");
  // The header windows of the resource bars take their caption as it is.
  EXPECT_TRUE(setInfoCaption(w, "HTTP Request Header"));
  EXPECT_EQ(ui::windowTitle(w), "HTTP Request Header");
}

TEST(InfoWindow, KeepsAHostCopyOnlyBelowSixtyFourCharacters) {
  InfoWindows windows;
  const std::string host63(63, 'h');
  const ui::WindowId a = windows.openInfoWindow(host63);
  const ui::WindowId b = windows.openInfoWindow(std::string(64, 'h'));
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  std::string copy;
  EXPECT_TRUE(infoHost(a, &copy));
  EXPECT_EQ(copy, host63);
  copy = "untouched";
  EXPECT_FALSE(infoHost(b, &copy));
  EXPECT_EQ(copy, "untouched");
  // A window without a host copy still takes texts.
  EXPECT_TRUE(setInfoStatus(b, "status"));
}

TEST(InfoWindow, DoneEscAndTheCloseDestroyItAndFreeTheHostCopy) {
  InfoWindows windows;
  for (int how = 0; how < 3; ++how) {
    const ui::WindowId w = windows.openInfoWindow("host.de");
    ASSERT_NE(w, 0u);
    if (how == 0) ui::pressButton(w, kIdInfoDone);
    if (how == 1) ui::pressButton(w, ui::kIdCancel);
    if (how == 2) ui::post(w, ui::kMsgClose);
    EXPECT_TRUE(ui::isWindow(w));
    ui::dispatchPending();
    EXPECT_FALSE(ui::isWindow(w)) << how;
    std::string copy;
    EXPECT_FALSE(infoHost(w, &copy));
    EXPECT_FALSE(setInfoStatus(w, "gone"));
    EXPECT_EQ(windows.openCount(), 0u);
  }
}

TEST(InfoWindow, TheLastClientSizeIsTheNextWindows) {
  InfoWindows windows;
  EXPECT_EQ(windows.rememberedSize().width, 350);
  EXPECT_EQ(windows.rememberedSize().height, 250);
  ui::WindowId w = windows.openInfoWindow("a.de");
  ui::resizeBy(w, 130, 50);  // as the user would
  windows.closeInfoWindow(w);
  EXPECT_EQ(windows.rememberedSize().width, 480);
  EXPECT_EQ(windows.rememberedSize().height, 300);
  w = windows.openInfoWindow("b.de");
  EXPECT_EQ(ui::dialogSize(w).width, 480);
  EXPECT_EQ(ui::dialogSize(w).height, 300);
  // A measure below 10 pixels counts as none known.
  ui::resizeBy(w, -475, 0);
  windows.closeInfoWindow(w);
  EXPECT_EQ(windows.rememberedSize().width, 350);
  EXPECT_EQ(windows.rememberedSize().height, 250);
  // Each InfoWindows remembers its own (the program has one).
  InfoWindows other;
  EXPECT_EQ(other.rememberedSize().width, 350);
}

TEST(InfoWindow, AWorkersRequestWaitsUntilTheWindowTookIt) {
  InfoWindows windows;
  std::vector<std::string> seen;
  windows.setObserver([&](ui::WindowId, uint32_t request, const std::string& text) {
    if (request == kMsgInfoStatus) seen.push_back(text);
  });
  const ui::WindowId w = windows.openInfoWindow("host.de");
  std::atomic<int> answered{-1};
  std::thread worker([&] {
    const std::string text = "from the worker";
    answered = setInfoStatus(w, text) ? 1 : 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(answered.load(), -1);  // waiting for this thread to take it
  EXPECT_TRUE(test::pumpUntil([&] { return answered.load() != -1; }));
  worker.join();
  EXPECT_EQ(answered.load(), 1);
  EXPECT_EQ(seen, std::vector<std::string>{"from the worker"});
  EXPECT_EQ(ui::dialogOf(w)->text(kIdInfoStatus), "from the worker");
  // A window that goes while a worker waits: the request comes back unheard.
  std::thread late([&] { answered = setInfoStatus(w, "too late") ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  windows.closeInfoWindow(w);
  late.join();
  EXPECT_EQ(answered.load(), 0);
  EXPECT_EQ(seen.size(), 1u);
}

TEST(InfoWindow, OtherWindowsDoNotAnswerTheRequests) {
  const ui::WindowId plain = ui::createWindow("QvPlain", "", nullptr);
  EXPECT_FALSE(setInfoStatus(plain, "x"));
  std::string host;
  EXPECT_FALSE(infoHost(plain, &host));
  ui::destroyWindow(plain);
  EXPECT_FALSE(setInfoText(0, "x"));
}

}  // namespace
}  // namespace qv::tools
