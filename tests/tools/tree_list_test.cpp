// The tree list control, headless: batching of child lists (next, fewer,
// all, prepending, show-all mode, deleting), expanding and revealing, the
// search order, the node blocks, rows and their y positions with wrapping on
// and off, the hit zones of clicks, keys and scrolling, and drawn pixels
// (hover frame, flag colours, lines).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdi_font.h"
#include "platform/gdi_text.h"
#include "platform/ui_window.h"
#include "tools/tree_list.h"

namespace qv::tools {
namespace {

class TreeListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tree.createTree(5));
    tree.resize(gdi::Size{400, 2000});
  }

  TreeNode* add(TreeNode* parent, const std::string& label, bool asFirst = false) {
    TreeNode* n = tree.newNode();
    EXPECT_NE(n, nullptr);
    tree.setLabel(n, label);
    EXPECT_TRUE(tree.insertNode(n, parent, asFirst));
    return n;
  }

  // A top-level node with `count` children c1.., expanded.
  TreeNode* parentWith(int count) {
    TreeNode* p = add(nullptr, "parent");
    for (int i = 1; i <= count; ++i) add(p, "c" + std::to_string(i));
    tree.toggleNode(p);
    return p;
  }

  // The labels of p's children that have rows, and "+" where the button row
  // follows, checked to come right after its child's subtree.
  std::string shownOf(const TreeNode* p) {
    std::string out;
    for (const TreeNode* c = p->firstChild; c; c = c->next) {
      if (c->row == kNoRow) continue;
      out += (out.empty() ? "" : " ") + c->label;
      if (c->buttonRow) {
        EXPECT_NE(c->buttonRow->row, kNoRow);
        const TreeNode* after = tree.rowNode(c->buttonRow->row - 1);
        while (after && after != c && after->parent != p) after = after->parent;
        EXPECT_EQ(after, c) << "button row not behind " << c->label;
        out += " +";
      }
    }
    return out;
  }

  TreeList tree;
};

// The batch of 5 with 12 children: 5 and buttons, next 10, next 12 keeping
// the buttons, fewer 7, fewer 2, fewer closes the list.
TEST_F(TreeListTest, NextAndFewerBatchesOfTwelveChildren) {
  TreeNode* p = parentWith(12);
  EXPECT_EQ(shownOf(p), "c1 c2 c3 c4 c5 +");
  struct Step {
    const char* action;
    const char* shown;
  } steps[] = {
      {"next", "c1 c2 c3 c4 c5 c6 c7 c8 c9 c10 +"},
      {"next", "c1 c2 c3 c4 c5 c6 c7 c8 c9 c10 c11 c12 +"},
      {"fewer", "c1 c2 c3 c4 c5 c6 c7 +"},
      {"fewer", "c1 c2 +"},
      {"fewer", ""},
  };
  for (const Step& s : steps) {
    TreeNode* button = nullptr;
    for (TreeNode* c = p->firstChild; c; c = c->next)
      if (c->buttonRow) button = c->buttonRow;
    ASSERT_NE(button, nullptr) << s.action;
    if (std::string(s.action) == "next")
      EXPECT_TRUE(tree.moreChildren(button, false));
    else
      EXPECT_TRUE(tree.fewerChildren(button));
    EXPECT_EQ(shownOf(p), s.shown) << s.action;
  }
  EXPECT_FALSE(p->expanded);  // the last fewer closed the list
  EXPECT_EQ(tree.rowCount(), 1);
}

TEST_F(TreeListTest, PrependingToAFullListHidesTheFormerLast) {
  TreeNode* p = parentWith(5);
  EXPECT_EQ(shownOf(p), "c1 c2 c3 c4 c5");
  add(p, "new", true);
  EXPECT_EQ(shownOf(p), "new c1 c2 c3 c4 +");
  EXPECT_EQ(p->shown, 5);
  EXPECT_EQ(p->children, 6);
}

TEST_F(TreeListTest, TheAllButtonShowsLaterChildrenUntilFewer) {
  TreeNode* p = parentWith(7);
  TreeNode* button = p->firstChild->next->next->next->next->buttonRow;
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(tree.moreChildren(button, true));
  EXPECT_EQ(shownOf(p), "c1 c2 c3 c4 c5 c6 c7 +");
  add(p, "c8");
  add(p, "c9");
  EXPECT_EQ(shownOf(p), "c1 c2 c3 c4 c5 c6 c7 c8 c9 +");
  ASSERT_TRUE(tree.fewerChildren(p->lastChild->buttonRow));
  EXPECT_EQ(shownOf(p), "c1 c2 c3 c4 +");
  add(p, "c10");
  EXPECT_EQ(shownOf(p), "c1 c2 c3 c4 +");
  // The next batch also ends show-all mode.
  ASSERT_TRUE(tree.moreChildren(p->firstChild->next->next->next->buttonRow, true));
  ASSERT_TRUE(tree.moreChildren(p->lastChild->buttonRow, false));
  add(p, "c11");
  EXPECT_EQ(shownOf(p), "c1 c2 c3 c4 c5 c6 c7 c8 c9 c10 +");
}

TEST_F(TreeListTest, TheRootsListKeepsOneChildOnFewer) {
  for (int i = 1; i <= 7; ++i) add(nullptr, "t" + std::to_string(i));
  EXPECT_EQ(shownOf(tree.root()), "t1 t2 t3 t4 t5 +");
  ASSERT_TRUE(tree.fewerChildren(tree.rowNode(5)));
  EXPECT_EQ(shownOf(tree.root()), "t1 +");
  ASSERT_TRUE(tree.fewerChildren(tree.rowNode(1)));
  EXPECT_EQ(shownOf(tree.root()), "t1 +");
}

TEST_F(TreeListTest, CollapsingAndExpandingRestoresTheBatch) {
  TreeNode* p = parentWith(12);
  TreeNode* grandchild = add(p->firstChild, "g1");
  tree.toggleNode(p->firstChild);
  ASSERT_TRUE(tree.moreChildren(p->firstChild->next->next->next->next->buttonRow, false));
  const std::string before = shownOf(p);
  ASSERT_EQ(before, "c1 c2 c3 c4 c5 c6 c7 c8 c9 c10 +");
  const int rows = tree.rowCount();
  ASSERT_TRUE(tree.toggleNode(p));
  EXPECT_EQ(tree.rowCount(), 1);
  EXPECT_EQ(grandchild->row, kNoRow);
  ASSERT_TRUE(tree.toggleNode(p));
  EXPECT_EQ(shownOf(p), before);
  EXPECT_EQ(tree.rowCount(), rows);
  EXPECT_NE(grandchild->row, kNoRow);
  // A node without children does not toggle.
  EXPECT_FALSE(tree.toggleNode(p->lastChild));
}

TEST_F(TreeListTest, DeletingMovesOrDropsTheButtonRow) {
  struct Case {
    int children;
    int deleteIndex;  // 0-based
    const char* shown;
  } cases[] = {
      {12, 4, "c1 c2 c3 c4 c6 +"},  // the carrier goes, the first hidden one shows
      {12, 0, "c2 c3 c4 c5 c6 +"},  // a partly shown list shows one more
      {12, 9, "c1 c2 c3 c4 c5 +"},  // a hidden one goes
      {6, 4, "c1 c2 c3 c4 c6"},     // the carrier goes and nothing stays hidden: so does the row
      {6, 5, "c1 c2 c3 c4 c5 +"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(tree.createTree(5));
    TreeNode* p = parentWith(c.children);
    TreeNode* victim = p->firstChild;
    for (int i = 0; i < c.deleteIndex; ++i) victim = victim->next;
    ASSERT_TRUE(tree.deleteNode(victim));
    EXPECT_EQ(shownOf(p), c.shown) << c.children << " delete " << c.deleteIndex;
    EXPECT_EQ(p->children, c.children - 1);
  }
  // All shown after the next batch: deleting the carrier drops the row.
  ASSERT_TRUE(tree.createTree(5));
  TreeNode* p = parentWith(6);
  ASSERT_TRUE(tree.moreChildren(p->firstChild->next->next->next->next->buttonRow, false));
  EXPECT_EQ(shownOf(p), "c1 c2 c3 c4 c5 c6 +");
  ASSERT_TRUE(tree.deleteNode(p->lastChild));
  EXPECT_EQ(shownOf(p), "c1 c2 c3 c4 c5");
  EXPECT_EQ(tree.rowCount(), 6);
}

TEST_F(TreeListTest, NodesComeInBlocksOfTenAndReturnToTheFreeList) {
  TreeNode* p = add(nullptr, "p");
  std::vector<TreeNode*> kids;
  for (int i = 0; i < 24; ++i) kids.push_back(add(p, "k"));
  // 25 nodes and one button row: 26 in three blocks.
  EXPECT_EQ(tree.nodeCount(), 26);
  EXPECT_EQ(tree.blockCount(), 3);
  EXPECT_EQ(tree.freeCount(), 4);
  ASSERT_TRUE(tree.deleteNode(p));
  EXPECT_EQ(tree.nodeCount(), 0);
  EXPECT_EQ(tree.blockCount(), 0);
  EXPECT_EQ(tree.freeCount(), 0);
  EXPECT_EQ(tree.rowCount(), 0);
  // A node never inserted is freed too.
  TreeNode* loose = tree.newNode();
  EXPECT_EQ(tree.blockCount(), 1);
  EXPECT_TRUE(tree.deleteNode(loose));
  EXPECT_EQ(tree.blockCount(), 0);
}

TEST_F(TreeListTest, RefusesBadInput) {
  TreeNode* a = add(nullptr, "a");
  add(nullptr, "b");
  TreeNode* n = tree.newNode();
  EXPECT_FALSE(tree.insertNode(a, nullptr));  // already in the tree
  EXPECT_FALSE(tree.insertNode(nullptr, a));
  for (int i = 0; i < 5; ++i) add(nullptr, "x");
  TreeNode* button = tree.rowNode(5);
  ASSERT_EQ(button->type, NodeType::ButtonRow);
  EXPECT_FALSE(tree.insertNode(n, button));  // a button row takes no children
  EXPECT_FALSE(tree.deleteNode(button));
  EXPECT_FALSE(tree.deleteNode(tree.root()));
  EXPECT_FALSE(tree.moreChildren(a, false));
  TreeList other;
  ASSERT_TRUE(other.createTree(5));
  EXPECT_FALSE(other.insertNode(n, nullptr));  // another tree's node
  EXPECT_FALSE(other.deleteNode(a));
  EXPECT_FALSE(tree.createTree(5, 0));
  EXPECT_EQ(tree.root(), nullptr);
  EXPECT_EQ(tree.newNode(), nullptr);
  // The batch size is raised to 5.
  ASSERT_TRUE(tree.createTree(2));
  EXPECT_EQ(tree.batchSize(), 5);
  tree.setLabel(tree.newNode(), std::string(200, 'z'));
}

TEST_F(TreeListTest, LabelsAreCutAndLongTextsShown) {
  TreeNode* n = add(nullptr, std::string(200, 'z'));
  EXPECT_EQ(n->label.size(), kTreeLabelMax);
  tree.setLongText(n, "first line\r\nsecond line");
  EXPECT_EQ(n->label, kLongTextLabel);
  EXPECT_EQ(n->text(), "first line\r\nsecond line");
  EXPECT_GT(tree.measureRow(n), kUnmeasuredHeight);  // two lines
}

TEST_F(TreeListTest, SearchesInTreeOrderNeverReturningTheStart) {
  TreeNode* alpha = add(nullptr, "Alpha site");
  TreeNode* beta = add(nullptr, "beta");
  TreeNode* gamma = add(beta, "gamma page");   // collapsed under beta
  TreeNode* delta = add(gamma, "Delta link");  // deeper still
  TreeNode* omega = add(nullptr, "omega");
  struct Case {
    TreeNode* after;
    const char* text;
    TreeNode* found;
  } cases[] = {
      {nullptr, "alpha", nullptr},  // only in the first top-level node
      {nullptr, "GAMMA", gamma},
      {nullptr, "delta", delta},
      {delta, "a", omega},
      {omega, "a", alpha},  // round to the first child of the root
      {omega, "omega", nullptr},
      {gamma, "page", nullptr},
      {alpha, "e", beta},
      {nullptr, "nowhere", nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tree.findNode(c.after, c.text), c.found) << (c.after ? c.after->label : "fresh") << " / " << c.text;
}

TEST_F(TreeListTest, SearchIncludesHiddenChildrenAndLongTexts) {
  TreeNode* p = add(nullptr, "p");
  for (int i = 1; i <= 8; ++i) add(p, "c" + std::to_string(i));
  TreeNode* last = p->lastChild;
  EXPECT_EQ(last->row, kNoRow);
  EXPECT_EQ(tree.findNode(nullptr, "c8"), last);
  tree.setLongText(last, "Server: test\r\nX-Thing: y");
  EXPECT_EQ(tree.findNode(nullptr, "x-thing"), last);
  EXPECT_EQ(tree.findNode(nullptr, "__long"), nullptr);
}

TEST_F(TreeListTest, RevealShowsBatchesAndExpandsAncestors) {
  TreeNode* p = add(nullptr, "p");
  for (int i = 1; i <= 12; ++i) add(p, "c" + std::to_string(i));
  TreeNode* c9 = p->firstChild;
  for (int i = 1; i < 9; ++i) c9 = c9->next;
  TreeNode* deep = add(c9, "deep");
  EXPECT_EQ(deep->row, kNoRow);
  ASSERT_TRUE(tree.revealNode(deep));
  EXPECT_NE(deep->row, kNoRow);
  EXPECT_TRUE(p->expanded);
  EXPECT_TRUE(c9->expanded);
  EXPECT_EQ(shownOf(p), "c1 c2 c3 c4 c5 c6 c7 c8 c9 c10 +");
}

// Rows stack by their heights: single lines, a label that wraps at the
// usable width, and the same unwrapped.
TEST_F(TreeListTest, RowsAndTheirYPositions) {
  const std::shared_ptr<gdi::Font> font = gdi::Font::open(gdi::FontDescription::named("Arial", kTreeFontPixels));
  ASSERT_NE(font, nullptr);
  const std::string longLabel = "a label of many words that cannot fit on one line of this narrow list at all";
  struct Case {
    bool wrap;
    int width;
    int lines;  // of the long label
  } cases[] = {{true, 400, 1}, {true, 200, 0}, {false, 200, 1}};
  for (const Case& c : cases) {
    ASSERT_TRUE(tree.createTree(5));
    tree.setWrap(c.wrap);
    tree.resize(gdi::Size{c.width, 600});
    TreeNode* a = add(nullptr, "site");
    add(a, "page");
    TreeNode* l = add(a, c.width == 400 ? "short" : longLabel);
    add(nullptr, "other");
    tree.toggleNode(a);
    auto s = gdi::Surface::createRgb(c.width, 600);
    tree.draw(*s, s->bounds());
    ASSERT_EQ(tree.rowCount(), 4);
    int y = 0;
    for (int r = 0; r < tree.rowCount(); ++r) {
      EXPECT_EQ(tree.rowTop(r), y) << r;
      EXPECT_EQ(tree.nodeAt(gdi::Point{60, y}), tree.rowNode(r));
      EXPECT_EQ(tree.nodeAt(gdi::Point{60, y + tree.rowNode(r)->height - 1}), tree.rowNode(r));
      y += tree.rowNode(r)->height;
    }
    EXPECT_EQ(tree.nodeAt(gdi::Point{60, y}), nullptr);
    const int wrapTo = c.width - kTreeScrollBarWidth - 3 - (18 * 2 + 18) - 3;
    const int lines = c.wrap ? static_cast<int>(gdi::layoutText(*font, l->label, wrapTo, gdi::kTextWordBreak).size()) : 1;
    if (c.lines == 0) {
      EXPECT_GT(lines, 1);
    } else {
      EXPECT_EQ(lines, c.lines);
    }
    EXPECT_EQ(l->height, std::max(kUnmeasuredHeight, lines * font->lineHeight() + 2));
    if (c.wrap) {
      EXPECT_EQ(tree.horizontalExtent(), 0);
    } else {
      EXPECT_GT(tree.horizontalExtent(), c.width);  // the unwrapped label is wider than the list
    }
  }
}

TEST_F(TreeListTest, HeightChangesWhileDrawnCallTheOwner) {
  int redraws = 0;
  tree.setRedrawCallback([&] { ++redraws; });
  tree.resize(gdi::Size{150, 300});
  TreeNode* n = add(nullptr, "words that wrap over several lines in a list this narrow");
  EXPECT_EQ(n->height, kUnmeasuredHeight);
  redraws = 0;
  auto s = gdi::Surface::createRgb(150, 300);
  tree.draw(*s, s->bounds());
  EXPECT_GT(n->height, kUnmeasuredHeight);
  EXPECT_EQ(redraws, 1);
  tree.draw(*s, s->bounds());
  EXPECT_EQ(redraws, 1);  // nothing changed the second time
  // Drawing off: no calls until on again, then one.
  tree.setDrawing(false);
  add(nullptr, "b");
  add(nullptr, "c");
  EXPECT_EQ(redraws, 1);
  tree.setDrawing(true);
  EXPECT_EQ(redraws, 2);
}

// A top-level node with 7 children: row 0 the node, rows 1-5 children,
// row 6 the button row at level 1 (indent 25).
TEST_F(TreeListTest, ClicksOnTheExpanderAndTheThreeButtons) {
  struct Case {
    int x;  // from the button row's indent
    TreeHit hit;
    const char* shown;
  } cases[] = {
      {12, TreeHit::Next, "c1 c2 c3 c4 c5 c6 c7 +"}, {51, TreeHit::Next, "c1 c2 c3 c4 c5 c6 c7 +"},
      {11, TreeHit::ButtonRow, "c1 c2 c3 c4 c5 +"},  {52, TreeHit::ButtonRow, "c1 c2 c3 c4 c5 +"},
      {60, TreeHit::Fewer, ""},                      {96, TreeHit::Fewer, ""},
      {105, TreeHit::All, "c1 c2 c3 c4 c5 c6 c7 +"}, {137, TreeHit::All, "c1 c2 c3 c4 c5 c6 c7 +"},
      {138, TreeHit::ButtonRow, "c1 c2 c3 c4 c5 +"}, {100, TreeHit::ButtonRow, "c1 c2 c3 c4 c5 +"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(tree.createTree(5));
    TreeNode* p = parentWith(7);
    TreeNode* button = tree.rowNode(6);
    ASSERT_EQ(button->type, NodeType::ButtonRow);
    const TreeHitInfo hit = tree.mouseDown(gdi::Point{25 + c.x, tree.rowTop(6) + 3});
    tree.mouseUp();
    EXPECT_EQ(hit.what, c.hit) << c.x;
    EXPECT_EQ(shownOf(p), c.shown) << c.x;
  }
  // The expander: within 5 pixels of x 7 on the node's row.
  ASSERT_TRUE(tree.createTree(5));
  TreeNode* p = parentWith(3);
  add(nullptr, "leaf");
  for (int x : {2, 7, 12}) {
    const bool was = p->expanded;
    EXPECT_EQ(tree.mouseDown(gdi::Point{x, 4}).what, TreeHit::Expander) << x;
    EXPECT_NE(p->expanded, was) << x;
  }
  EXPECT_EQ(tree.mouseDown(gdi::Point{13, 4}).what, TreeHit::Row);
  EXPECT_EQ(tree.mouseDown(gdi::Point{20, 4}).what, TreeHit::Label);  // the icon belongs to the label
  const int leafRow = tree.root()->lastChild->row;
  EXPECT_EQ(tree.mouseDown(gdi::Point{7, tree.rowTop(leafRow) + 4}).what, TreeHit::Row);  // no children
  EXPECT_EQ(tree.mouseDown(gdi::Point{399, 4}).what, TreeHit::ScrollBar);
}

TEST_F(TreeListTest, KeysMoveTheFocusAndExpandCollapseAndEnter) {
  TreeNode* p = add(nullptr, "p");
  for (int i = 1; i <= 7; ++i) add(p, "c" + std::to_string(i));
  TreeNode* entered = nullptr;
  tree.setEnterHandler([&](TreeNode* n) { entered = n; });
  EXPECT_TRUE(tree.keyDown(ui::kVkHome));
  EXPECT_EQ(tree.focusRow(), 0);
  EXPECT_TRUE(tree.keyDown(ui::kVkRight));
  EXPECT_TRUE(p->expanded);
  EXPECT_TRUE(tree.keyDown(ui::kVkRight));
  EXPECT_EQ(tree.focusRow(), 1);  // to the first child
  EXPECT_TRUE(tree.keyDown(ui::kVkReturn));
  EXPECT_EQ(entered, p->firstChild);
  EXPECT_TRUE(tree.keyDown(ui::kVkEnd));
  EXPECT_EQ(tree.rowNode(tree.focusRow())->type, NodeType::ButtonRow);
  EXPECT_TRUE(tree.keyDown(ui::kVkReturn));
  EXPECT_EQ(shownOf(p), "c1 c2 c3 c4 c5 c6 c7 +");
  EXPECT_TRUE(tree.keyDown(ui::kVkUp));
  EXPECT_EQ(tree.rowNode(tree.focusRow()), p->lastChild);
  EXPECT_TRUE(tree.keyDown(ui::kVkLeft));  // a leaf: to its parent
  EXPECT_EQ(tree.focusRow(), 0);
  EXPECT_TRUE(tree.keyDown(ui::kVkLeft));
  EXPECT_FALSE(p->expanded);
  EXPECT_FALSE(tree.keyDown('A'));
}

TEST_F(TreeListTest, ScrollingKeepsNodesInViewUnlessAButtonIsHeld) {
  tree.resize(gdi::Size{300, 16 * 4});  // four rows
  std::vector<TreeNode*> top;
  TreeNode* p = add(nullptr, "p");
  for (int i = 0; i < 5; ++i) add(p, "c");
  tree.toggleNode(p);
  TreeNode* q = add(nullptr, "q");
  TreeNode* qc = add(q, "qc");
  tree.toggleNode(q);
  // Rows: p, c x5, q, qc. The last one with its parent fits: top at q.
  ASSERT_EQ(qc->row, 7);
  tree.setButtonHeld(true);
  tree.scrollToNode(qc);
  EXPECT_EQ(tree.topRow(), 0);
  tree.setButtonHeld(false);
  tree.scrollToNode(qc);
  EXPECT_EQ(tree.topRow(), 4);  // qc at the bottom, q visible
  tree.scrollToNode(p);
  EXPECT_EQ(tree.topRow(), 0);
  tree.wheel(-120);
  EXPECT_EQ(tree.topRow(), kWheelRows);
  tree.wheel(-1200);
  EXPECT_EQ(tree.topRow(), 4);  // never beyond the last page
  tree.scrollRows(-100);
  EXPECT_EQ(tree.topRow(), 0);
}

// Pixels of exactly colour `c` inside `r`.
int countColour(const gdi::Surface& s, const gdi::Rect& r, gdi::Colour c) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += s.pixel(x, y) == c;
  return n;
}

TEST_F(TreeListTest, DrawsFlagColoursHoverFrameAndGreyLines) {
  struct Case {
    uint8_t flags;
    gdi::Colour colour;
  } cases[] = {
      {kFlagRed | kFlagBlue, kTreeRed},   {kFlagBlack | kFlagNavy, gdi::kBlack}, {kFlagNavy | kFlagPurple, kTreeNavy},
      {kFlagPurple | kFlagBlue, kTreePurple}, {kFlagBlue, kTreeBlue},        {kFlagBlue | kFlagBold, kTreeBlue},
  };
  ASSERT_TRUE(tree.createTree(50));
  std::vector<TreeNode*> nodes;
  for (const Case& c : cases) {
    TreeNode* n = add(nullptr, "HHHH IIII");
    n->flags = c.flags;
    nodes.push_back(n);
  }
  nodes[2]->hover = true;
  auto s = gdi::Surface::createRgb(400, 300);
  tree.draw(*s, s->bounds());
  tree.draw(*s, s->bounds());
  for (size_t i = 0; i < nodes.size(); ++i) {
    const int top = tree.rowTop(nodes[i]->row);
    const gdi::Rect label{36, top, 36 + 80, top + nodes[i]->height};
    EXPECT_GT(countColour(*s, label, cases[i].colour), 3) << i;
    for (const Case& other : cases)
      if (other.colour != cases[i].colour) {
        EXPECT_EQ(countColour(*s, label, other.colour), 0) << i;
      }
  }
  // The hover frame: teal around the third label, nowhere else.
  const int top = tree.rowTop(nodes[2]->row);
  EXPECT_EQ(s->pixel(34, top + 5), kTreeHoverFrame);
  EXPECT_EQ(s->pixel(50, top), kTreeHoverFrame);
  EXPECT_EQ(s->pixel(50, top + nodes[2]->height - 1), kTreeHoverFrame);
  EXPECT_EQ(countColour(*s, s->bounds(), kTreeHoverFrame), countColour(*s, gdi::Rect{0, top, 400, top + nodes[2]->height}, kTreeHoverFrame));
  EXPECT_EQ(s->pixel(34, tree.rowTop(nodes[1]->row) + 5), gdi::kWhite);
  // Grey lines: the top-level line at x 7 runs through the second row, the
  // branch to the icon at the row's middle; the first row has none above.
  const int second = tree.rowTop(1);
  EXPECT_EQ(s->pixel(7, second), kTreeLines);
  EXPECT_EQ(s->pixel(7, second + 15), kTreeLines);
  EXPECT_EQ(s->pixel(12, second + 8), kTreeLines);
  EXPECT_EQ(s->pixel(7, 2), gdi::kWhite);
  EXPECT_EQ(s->pixel(7, 8), kTreeLines);
  const int last = tree.rowTop(nodes.back()->row);
  EXPECT_EQ(s->pixel(7, last + 14), gdi::kWhite);  // nothing below the last one
}

TEST_F(TreeListTest, DrawsExpanderIconAndButtonPictureOnTheWindowColour) {
  const gdi::Colour window = gdi::rgb(236, 233, 216);
  tree.setWindowColour(window);
  TreeNode* p = add(nullptr, "p");
  p->icon = 1;
  for (int i = 0; i < 6; ++i) add(p, "c");
  auto s = gdi::Surface::createRgb(400, 300);
  tree.draw(*s, s->bounds());
  EXPECT_EQ(s->pixel(7, 8), gdi::kBlack);            // the plus
  EXPECT_EQ(s->pixel(7, 6), gdi::kBlack);
  EXPECT_EQ(s->pixel(3, 8), kTreeLines);             // the box
  EXPECT_NE(s->pixel(26, 8), window);               // the icon
  EXPECT_EQ(s->pixel(18, 0), window);               // its corner shows the window colour
  tree.toggleNode(p);
  tree.draw(*s, s->bounds());
  EXPECT_EQ(s->pixel(7, 6), window);                // a minus now
  const int buttons = tree.rowTop(6);
  EXPECT_NE(countColour(*s, gdi::Rect{25 + 12, buttons, 25 + 138, buttons + 16}, window), 126 * 16);
  EXPECT_EQ(s->pixel(25, buttons + 3), kTreeLines);  // the list's line reaches the button row
}

}  // namespace
}  // namespace qv::tools
