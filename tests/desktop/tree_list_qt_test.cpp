// The tree list control in a self-drawn window on the desktop back end
// (Qt's offscreen platform): the shown rows match the headless drawing
// pixel for pixel, a click on an expander reaches the control through the
// window and the grown tree is shown. The grabs are saved as PNG artefacts
// in the build folder's test-artefacts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/gdi.h"
#include "platform/ui.h"
#include "platform/ui_window.h"
#include "tools/tree_list.h"
#include "qt_support.h"

namespace qv::tools {
namespace {

const gdi::Rect kTreeRect{8, 6, 292, 206};

// Pixels of row `row` of the shown image (at the tree's place) that differ
// from the same row of `headless`.
int differingInRow(const QImage& shown, const gdi::Surface& headless, const TreeList& tree, int row) {
  const int top = tree.rowTop(row), bottom = top + tree.rowNode(row)->height;
  int differing = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < headless.width(); ++x) {
      const QRgb q = shown.pixel(kTreeRect.left + x, kTreeRect.top + y);
      const gdi::Colour c = headless.pixel(x, y);
      if (qRed(q) != gdi::redOf(c) || qGreen(q) != gdi::greenOf(c) || qBlue(q) != gdi::blueOf(c)) ++differing;
    }
  return differing;
}

TEST(TreeListOnQt, AWindowShowsTheTreeAsDrawnHeadlessAndTakesItsClicks) {
  TreeList tree;
  ASSERT_TRUE(tree.createTree(5));
  TreeNode* site = tree.newNode();
  tree.setLabel(site, "site.example/");
  site->icon = 1;
  site->flags = kFlagPurple;
  ASSERT_TRUE(tree.insertNode(site, nullptr));
  for (int i = 1; i <= 7; ++i) {
    TreeNode* page = tree.newNode();
    tree.setLabel(page, "site.example/page" + std::to_string(i) + ".html");
    page->icon = i == 2 ? 4 : 3;
    page->flags = kFlagBlue;
    ASSERT_TRUE(tree.insertNode(page, site));
  }
  TreeNode* other = tree.newNode();
  tree.setLabel(other, "other.example/");
  other->icon = 1;
  other->flags = kFlagPurple | kFlagBold;
  ASSERT_TRUE(tree.insertNode(other, nullptr));

  ui::WindowStyle style;
  style.frame = gdi::Rect{40, 40, 340, 252};
  style.toolWindow = true;
  const gdi::Colour back = gdi::rgb(212, 208, 200);
  const ui::WindowId w = ui::createWindow("TreeListQtTest", "Tree", [&](ui::WindowId, uint32_t msg, uintptr_t,
                                                                       intptr_t l) -> intptr_t {
    if (msg == ui::kMsgPaint) {
      gdi::Surface& s = *reinterpret_cast<ui::PaintContext*>(l)->surface;
      s.fill(back);
      tree.draw(s, kTreeRect);
    }
    if (msg == ui::kMsgLButtonDown)
      tree.mouseDown(gdi::Point{ui::xOf(l) - kTreeRect.left, ui::yOf(l) - kTreeRect.top});
    if (msg == ui::kMsgLButtonUp) tree.mouseUp();
    return 0;
  }, style);
  ASSERT_NE(w, 0u);
  tree.setRedrawCallback([w] { ui::invalidate(w); });
  ui::showWindow(w, true);
  for (int i = 0; i < 4; ++i) ui::dispatchPending();
  QWidget* widget = test::desktopWidgetOf(w);
  ASSERT_NE(widget, nullptr);

  // Two top-level rows; the headless drawing of the same tree matches them.
  ASSERT_EQ(tree.rowCount(), 2);
  QImage shot = widget->grab().toImage();
  EXPECT_TRUE(test::saveArtefact(shot, "tree_list_collapsed.png"));
  auto headless = gdi::Surface::createRgb(kTreeRect.width(), kTreeRect.height());
  tree.draw(*headless, headless->bounds());
  for (int row = 0; row < tree.rowCount(); ++row) EXPECT_EQ(differingInRow(shot, *headless, tree, row), 0) << row;
  EXPECT_EQ(qRed(shot.pixel(2, 2)), gdi::redOf(back));  // the window's own background around the tree

  // A click on the site's expander opens its first batch and the button row.
  const QPointF at(kTreeRect.left + 7, kTreeRect.top + tree.rowTop(0) + 8);
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
  for (int i = 0; i < 4; ++i) ui::dispatchPending();
  EXPECT_TRUE(site->expanded);
  ASSERT_EQ(tree.rowCount(), 1 + 5 + 1 + 1);
  EXPECT_EQ(tree.rowNode(6)->type, NodeType::ButtonRow);
  site->firstChild->next->hover = true;
  ui::invalidate(w);
  for (int i = 0; i < 4; ++i) ui::dispatchPending();
  shot = widget->grab().toImage();
  EXPECT_TRUE(test::saveArtefact(shot, "tree_list_expanded.png"));
  tree.draw(*headless, headless->bounds());
  for (int row = 0; row < tree.rowCount(); ++row) EXPECT_EQ(differingInRow(shot, *headless, tree, row), 0) << row;
  // The hovered page's teal frame is on the screen.
  const int hovered = tree.rowTop(2);
  const QRgb frame = shot.pixel(kTreeRect.left + 18 * 2 + 18 - 2, kTreeRect.top + hovered + 5);
  EXPECT_EQ(gdi::rgb(qRed(frame), qGreen(frame), qBlue(frame)), kTreeHoverFrame);
  ui::destroyWindow(w);
}

}  // namespace
}  // namespace qv::tools
