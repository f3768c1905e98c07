// The tree list's face and input: measuring rows (wrapped to the usable width
// or unwrapped), drawing rows with their lines, icons, expanders, labels and
// button pictures, the scroll bar, the hit zones of a point, and the mouse,
// wheel and keys the owner forwards.
#include <algorithm>
#include <cstdlib>

#include "platform/gdi_text.h"
#include "platform/ui_window.h"
#include "resources/tree_pictures.h"
#include "tools/tree_list.h"

namespace qv::tools {
namespace {

constexpr char kTreeFace[] = "Arial";
// Floor for the wrap width: at a deep level or in a narrow control the subtraction in wrapWidth
// can fall to zero or below.
constexpr int kMinWrapWidth = 50;
constexpr int kExpanderHalf = 4;  // the expander box is 9 pixels square
// Lines, expander and button picture hang from the row's top, not its middle, so on a label
// wrapped over several lines they stay beside the first one.
constexpr int kIconRowMiddle = 8;
constexpr int kButtonsOffset = 12;  // the button picture's left from the row's indent
constexpr int kMinThumb = 8;
constexpr int kSidewaysStep = 30;  // pixels per wheel notch sideways

// Both fonts are opened once, on first use, and shared by every tree, so the plain pointer stays
// good after the call. A failed open is not tried again; measureRow and drawRow therefore test for
// null.
const gdi::Font* treeFont(bool bold) {
  static const std::shared_ptr<gdi::Font> normal =
      gdi::Font::open(gdi::FontDescription::named(kTreeFace, kTreeFontPixels, 400));
  static const std::shared_ptr<gdi::Font> heavy =
      gdi::Font::open(gdi::FontDescription::named(kTreeFace, kTreeFontPixels, 700));
  return (bold ? heavy : normal).get();
}

// The x of the expander's centre and of the vertical line for a level. At level 0 that is 7, with
// the icon at 18 and the label at 36; each level adds 18 to all three.
int indentOf(int level) { return kTreeIndentStep * level + 7; }

}  // namespace

const gdi::Font* TreeList::fontOf(const TreeNode* n) const { return treeFont((n->flags & kFlagBold) != 0); }

int TreeList::usableWidth() const { return size_.width - kTreeScrollBarWidth - 3; }

int TreeList::labelLeft(const TreeNode* n) const { return kTreeIndentStep * (n->level + 1) + 18; }

// With the default width of 200 the usable width is 185, so a level 0 label gets 185 - 36 - 3 =
// 146 pixels. At level 6 only 38 would be left, which is raised to 50.
int TreeList::wrapWidth(const TreeNode* n) const {
  if (!wrap_) return maxWidth_;
  return std::max(kMinWrapWidth, usableWidth() - labelLeft(n) - 3);
}

// Measures only when the stored height belongs to another wrap width. A resize or a change of
// wrapping thus needs no pass over the nodes: the width no longer matches and each row is measured
// again when next needed. The root and nodes of another tree give 0.
int TreeList::measureRow(TreeNode* n) {
  if (!owns(n) || n == root_) return 0;
  if (n->type == NodeType::ButtonRow) return n->height = resources::kTreeButtonsHeight;
  const int width = wrapWidth(n);
  if (n->measuredFor_ == width) return n->height;
  const gdi::Font* font = fontOf(n);
  if (!font) {
    n->textWidth_ = 0;
    n->height = kUnmeasuredHeight;
  } else {
    const unsigned format = wrap_ ? gdi::kTextWordBreak : gdi::kTextLeft;
    const gdi::Size sz = gdi::measureText(*font, n->text(), gdi::Rect{0, 0, width, gdi::kMaxSurfaceSide}, format);
    // Capped because the label's hit zone, the hover and focus frames and the horizontal extent
    // are all built from this width.
    n->textWidth_ = std::min(sz.width, width);
    // Never lower than the icon beside it.
    n->height = std::max(kUnmeasuredHeight, sz.height + 2);
  }
  n->measuredFor_ = width;
  return n->height;
}

int TreeList::heightOf(int row) {
  TreeNode* n = rowNode(row);
  return n ? measureRow(n) : 0;
}

// Sums stored heights from the first shown row and measures nothing. With topRow_ at 2 and rows of
// 16, row 4 is at 32 and row 1 at -16. A row equal to rowCount() is accepted and gives the bottom
// edge of the last row.
int TreeList::rowTop(int row) const {
  int y = 0;
  if (row < 0 || row > rowCount()) return y;  // no such row
  if (row >= topRow_) {
    for (int r = topRow_; r < row && r < rowCount(); ++r) y += rows_[r]->height;
  } else {
    for (int r = row; r < topRow_; ++r) y -= rows_[r]->height;
  }
  return y;
}

// Walks up from the end while whole rows still fit. Ten rows of 16 in a view of 100 fit six (96),
// so the result is 4. A last row taller than the view still yields its own index, and an empty
// list yields 0.
int TreeList::lastTopRow() {
  int top = rowCount();
  int used = 0;
  // By the heights known now: rows are measured when drawn or scrolled to.
  while (top > 0 && used + rows_[top - 1]->height <= viewHeight()) used += rows_[--top]->height;
  return std::min(top, std::max(rowCount() - 1, 0));
}

// The setters store whatever they are given and rely on this to bring it into range, so callers
// may overshoot freely. Sideways, an extent of 300 in a width of 200 allows 300 - 188 = 112
// pixels.
void TreeList::clampScroll() {
  topRow_ = std::clamp(topRow_, 0, lastTopRow());
  const int maxScroll = std::max(0, extent_ - (size_.width - kTreeScrollBarWidth));
  hscroll_ = wrap_ ? 0 : std::clamp(hscroll_, 0, maxScroll);
}

// Moves the top row as little as needed and leaves the redraw to the caller. Going down, the top
// advances until first to last fit, but never past `first`, so a range taller than the view shows
// its start. With rows of 16, a view of 48 and top 0, asking for row 5 gives top 3.
void TreeList::ensureRowsVisible(int first, int last) {
  if (first < 0 || last >= rowCount()) return;
  if (first < topRow_) {
    topRow_ = first;
  } else {
    int top = topRow_;
    // Uses heightOf rather than the stored heights, since rows not yet drawn may still carry the
    // default height.
    auto span = [&](int from) {
      int h = 0;
      for (int r = from; r <= last; ++r) h += heightOf(r);
      return h;
    };
    while (top < first && span(top) > viewHeight()) ++top;
    topRow_ = top;
  }
  clampScroll();
}

void TreeList::setTopRow(int row) {
  topRow_ = row;
  clampScroll();
  changed();
}

void TreeList::scrollRows(int delta) { setTopRow(topRow_ + delta); }

void TreeList::setHorizontalScroll(int x) {
  hscroll_ = x;
  clampScroll();
  changed();
}

// The canvas is dropped because it has the old size; draw() makes the next one. Row heights are
// left alone until measured again.
void TreeList::resize(gdi::Size s) {
  if (s == size_) return;
  size_ = gdi::Size{std::max(s.width, 1), std::max(s.height, 1)};
  canvas_.reset();
  clampScroll();
  changed();
}

// Prefers to show the node together with its parent's row. Only when the rows from parent to node
// are higher than the view is the node brought in alone.
void TreeList::scrollToNode(TreeNode* node) {
  if (buttonHeld_ || !owns(node) || node->row == kNoRow) return;
  const int row = node->row;
  const TreeNode* parent = node->parent;
  if (parent && parent != root_ && parent->row != kNoRow) {
    int h = 0;
    for (int r = parent->row; r <= row; ++r) h += heightOf(r);
    if (h <= viewHeight()) {
      ensureRowsVisible(parent->row, row);
      changed();
      return;
    }
  }
  ensureRowsVisible(row, row);
  changed();
}

void TreeList::setHover(TreeNode* node, bool on) {
  if (!owns(node) || node == root_ || node->hover == on) return;
  node->hover = on;
  changed();
}

TreeNode* TreeList::nodeAt(gdi::Point p) const {
  if (!root_ || p.x < 0 || p.y < 0 || p.x >= size_.width - kTreeScrollBarWidth || p.y >= size_.height) return nullptr;
  int y = 0;
  for (int r = topRow_; r < rowCount() && y < size_.height; ++r) {
    const int h = rows_[r]->height;
    if (p.y >= y && p.y < y + h) return rows_[r];
    y += h;
  }
  return nullptr;
}

// Works from the stored heights and text widths, so it matches the rows as last measured. Adding
// hscroll_ turns a control x into the unscrolled x the layout is computed in.
TreeHitInfo TreeList::hitTest(gdi::Point p) const {
  if (!root_ || p.x < 0 || p.y < 0 || p.x >= size_.width || p.y >= size_.height) return {};
  if (p.x >= size_.width - kTreeScrollBarWidth) return TreeHitInfo{TreeHit::ScrollBar, nullptr};
  TreeNode* n = nodeAt(p);
  if (!n) return {};
  const int x = p.x + hscroll_ - indentOf(n->level);
  if (n->type == NodeType::ButtonRow) {
    // Button zones count from the row's indent, and the first begins at the picture's left edge,
    // kButtonsOffset. At level 1, unscrolled, the indent is 25, so Next covers x 37 to 76. The
    // gaps between zones report ButtonRow.
    if (x >= 12 && x <= 51) return TreeHitInfo{TreeHit::Next, n};
    if (x >= 60 && x <= 96) return TreeHitInfo{TreeHit::Fewer, n};
    if (x >= 105 && x <= 137) return TreeHitInfo{TreeHit::All, n};
    return TreeHitInfo{TreeHit::ButtonRow, n};
  }
  // Only x is tested, so the whole height of a wrapped row toggles in this column, not just the
  // box.
  if (n->children > 0 && std::abs(x) <= kTreeExpanderReach) return TreeHitInfo{TreeHit::Expander, n};
  const int lx = p.x + hscroll_, iconLeft = kTreeIndentStep * (n->level + 1);
  // The zone starts at the icon's place, whether or not the node has an icon, and runs to the end
  // of the text. At level 0 with text 60 wide it covers x 18 to 95.
  if (lx >= iconLeft && lx < iconLeft + n->textWidth_ + 18) return TreeHitInfo{TreeHit::Label, n};
  return TreeHitInfo{TreeHit::Row, n};
}

// A next sibling can exist without a row, so its row is tested too; otherwise the line would run
// on to a child that is not shown.
bool TreeList::hasRowBelowInList(const TreeNode* n) const {
  return n->buttonRow != nullptr || (n->next && n->next->row != kNoRow);
}

void TreeList::drawLines(gdi::Surface& s, const TreeNode* n, const gdi::Rect& r, int x0) const {
  const gdi::Pen pen{kTreeLines};
  const int cx = x0 + indentOf(n->level), mid = r.top + kIconRowMiddle;
  const bool button = n->type == NodeType::ButtonRow;
  // Only the first child of the root has nothing above it to be joined to.
  const bool above = button || n->prev_ || n->parent != root_;
  const bool below = !button && hasRowBelowInList(n);
  if (above) s.line(pen, gdi::Point{cx, r.top}, gdi::Point{cx, mid + 1});
  if (below) s.line(pen, gdi::Point{cx, mid}, gdi::Point{cx, r.bottom});
  s.line(pen, gdi::Point{cx, mid}, gdi::Point{cx + (button ? kButtonsOffset : 11), mid});
  // The lines of the ancestors' lists that go on below this row.
  for (const TreeNode* a = n->parent; a && a != root_; a = a->parent)
    if (hasRowBelowInList(a)) {
      // Drawn over the full row height so that the line has no gap beside a tall row.
      const int ax = x0 + indentOf(a->level);
      s.line(pen, gdi::Point{ax, r.top}, gdi::Point{ax, r.bottom});
    }
}

// The order matters: background, then lines, then the expander over the lines, then icon and
// label, and the frames last. Without the picture strip the row is still drawn, only without its
// pictures.
void TreeList::drawRow(gdi::Surface& s, TreeNode* n, const gdi::Rect& r) {
  if (!owns(n) || n == root_) return;
  s.fillRect(r, gdi::Brush(background_));
  const int x0 = r.left, cx = x0 + indentOf(n->level), mid = r.top + kIconRowMiddle;
  drawLines(s, n, r, x0);
  if (n->type == NodeType::ButtonRow) {
    const TreeNode* parent = n->parent;
    const resources::TreeButtons which = parent == root_ && parent->shown == 1 ? resources::TreeButtons::RootSingle
                                         : parent->shown >= parent->children  ? resources::TreeButtons::AllShown
                                                                              : resources::TreeButtons::SomeHidden;
    if (strip_) s.copyRect(*strip_, resources::treeButtonsRect(which), gdi::Point{cx + kButtonsOffset, r.top});
    return;
  }
  if (n->children > 0) {
    const gdi::Rect box{cx - kExpanderHalf, mid - kExpanderHalf, cx + kExpanderHalf + 1, mid + kExpanderHalf + 1};
    // Clears the tree lines that cross here, which would otherwise show through the plus or minus
    // sign.
    s.fillRect(box, gdi::Brush(background_));
    s.frameRect(box, gdi::Pen{kTreeLines});
    s.line(gdi::kBlackPen, gdi::Point{cx - 2, mid}, gdi::Point{cx + 3, mid});
    if (!n->expanded) s.line(gdi::kBlackPen, gdi::Point{cx, mid - 2}, gdi::Point{cx, mid + 3});
  }
  if (strip_ && n->icon >= 1 && n->icon <= resources::kTreeIcons)
    s.copyRect(*strip_, resources::treeIconRect(n->icon), gdi::Point{x0 + kTreeIndentStep * (n->level + 1), r.top});
  // Needed when the owner calls drawRow directly: the label's rectangle below uses measuredFor_,
  // which is -1 while the measurement is stale. Within draw() the row is already measured and this
  // returns at once.
  measureRow(n);
  const int lx = x0 + labelLeft(n);
  if (const gdi::Font* font = fontOf(n)) {
    // Must be the same choice as in measureRow, or lines would break differently from the height
    // reserved for them.
    const unsigned format = wrap_ ? gdi::kTextWordBreak : gdi::kTextLeft;
    gdi::drawText(s, *font, n->text(), gdi::Rect{lx, r.top + 1, lx + n->measuredFor_, r.bottom}, format,
                  gdi::TextColours{treeTextColour(n->flags), background_, false});
  }
  if (!wrap_) extent_ = std::max(extent_, labelLeft(n) + n->textWidth_ + 2);
  // The dotted frame appears only after moveFocus; a mouse press on a row moves the focus but
  // hides the frame.
  if (focusShown_ && n == focusNode_) {
    const gdi::Rect f{lx - 1, r.top + 1, lx + n->textWidth_ + 1, r.bottom - 1};
    for (int x = f.left; x < f.right; x += 2) {
      s.setPixel(x, f.top, kTreeFocusFrame);
      s.setPixel(x, f.bottom - 1, kTreeFocusFrame);
    }
    for (int y = f.top; y < f.bottom; y += 2) {
      s.setPixel(f.left, y, kTreeFocusFrame);
      s.setPixel(f.right - 1, y, kTreeFocusFrame);
    }
  }
  if (n->hover) s.frameRect(gdi::Rect{lx - 2, r.top, lx + n->textWidth_ + 2, r.bottom}, gdi::Pen{kTreeHoverFrame});
}

// The thumb is sized by whole rows that fit from the top row on. With height 200, 50 rows of 16
// and top row 25, twelve fit: the thumb is 48 long and starts at 100. An empty rectangle means
// everything fits, or there are no rows.
gdi::Rect TreeList::thumbRect() const {
  const int left = size_.width - kTreeScrollBarWidth;
  const int rows = rowCount();
  int fit = 0, y = 0;
  for (int r = topRow_; r < rows && y + rows_[r]->height <= size_.height; ++r, ++fit) y += rows_[r]->height;
  if (rows == 0 || (topRow_ == 0 && fit >= rows)) return gdi::Rect{};
  const int h = size_.height;
  const int thumb = std::clamp(h * fit / rows, kMinThumb, h);
  // A thumb raised to the minimum length could run past the end near the last rows, so its top is
  // held back.
  const int top = std::min(h * topRow_ / rows, h - thumb);
  return gdi::Rect{left + 1, top, size_.width - 1, top + thumb};
}

void TreeList::drawScrollBar(gdi::Surface& s) {
  const gdi::Rect track{size_.width - kTreeScrollBarWidth, 0, size_.width, size_.height};
  s.fillRect(track, gdi::Brush(kTreeScrollTrack));
  const gdi::Rect thumb = thumbRect();
  if (!thumb.empty()) s.fillRect(thumb, gdi::Brush(kTreeScrollThumb));
}

void TreeList::draw(gdi::Surface& s, const gdi::Rect& r) {
  if (r.empty()) return;
  const gdi::Size want{r.width(), r.height()};
  if (!(want == size_)) {
    size_ = want;
    canvas_.reset();
  }
  if (!canvas_ || canvas_->width() != size_.width || canvas_->height() != size_.height)
    canvas_ = gdi::Surface::createRgb(size_.width, size_.height);
  // Nothing is painted without a canvas; the next draw() tries to create it again.
  if (!canvas_) return;
  canvas_->fill(background_);
  bool grew = false;
  if (root_) {
    clampScroll();
    int y = 0;
    for (int row = topRow_; row < rowCount() && y < size_.height; ++row) {
      TreeNode* n = rows_[row];
      // A changed height means the scroll limit above was worked out from old heights, so another
      // paint is asked for. That one finds the heights already stored for this width, so the
      // repaints come to an end.
      const int before = n->height;
      const int h = measureRow(n);
      if (h != before) grew = true;
      drawRow(*canvas_, n, gdi::Rect{-hscroll_, y, size_.width, y + h});
      y += h;
    }
  }
  drawScrollBar(*canvas_);
  s.copyRect(*canvas_, canvas_->bounds(), gdi::Point{r.left, r.top});
  // Rows whose height changed while drawn: the owner paints again.
  if (grew) changed();
}

// At least 1, so paging still moves when the first shown row is taller than the view.
int TreeList::pageRows() {
  int n = 0, y = 0;
  for (int r = topRow_; r < rowCount() && y + heightOf(r) <= viewHeight(); ++r, ++n) y += heightOf(r);
  return std::max(n, 1);
}

// Clamps the row, so the key handler can pass cur - 1 or a whole page beyond either end. The focus
// is kept as a node, not a number, and focusRow() reads its current row.
void TreeList::moveFocus(int row) {
  if (rowCount() == 0) return;
  row = std::clamp(row, 0, rowCount() - 1);
  focusNode_ = rows_[row];
  focusShown_ = true;
  ensureRowsVisible(row, row);
  changed();
}

TreeHitInfo TreeList::mouseDown(gdi::Point p) {
  buttonHeld_ = true;
  const TreeHitInfo hit = hitTest(p);
  if (hit.node) {
    focusNode_ = hit.node;
    focusShown_ = false;
  }
  switch (hit.what) {
    case TreeHit::Expander:
      toggleNode(hit.node);
      break;
    case TreeHit::Next:
      moreChildren(hit.node, false);
      break;
    case TreeHit::All:
      moreChildren(hit.node, true);
      break;
    case TreeHit::Fewer:
      fewerChildren(hit.node);
      break;
    case TreeHit::ScrollBar: {
      // Taken once before scrolling, so the second test is not affected by a scroll from the
      // first. A press on the thumb itself does nothing.
      const gdi::Rect thumb = thumbRect();
      if (!thumb.empty() && p.y < thumb.top) scrollRows(-pageRows());
      if (!thumb.empty() && p.y >= thumb.bottom) scrollRows(pageRows());
      break;
    }
    default:
      changed();
      break;
  }
  return hit;
}

void TreeList::mouseUp() { buttonHeld_ = false; }

void TreeList::wheel(int delta, bool shift) {
  // Partial notches are carried over: three deltas of 50 add up to 150, which scrolls one notch on
  // the third call and leaves 30.
  wheelRest_ += delta;
  const int notches = wheelRest_ / 120;
  wheelRest_ -= notches * 120;
  if (notches == 0) return;
  if (shift && !wrap_)
    setHorizontalScroll(hscroll_ - notches * kSidewaysStep);
  else
    scrollRows(-notches * kWheelRows);
}

bool TreeList::keyDown(uintptr_t key) {
  if (!root_) return false;
  const int cur = focusRow();
  TreeNode* n = focusNode_;
  switch (key) {
    case ui::kVkUp:
      // Without a focused row the first press of an arrow key lands on the first shown row instead
      // of moving from it.
      moveFocus(cur == kNoRow ? topRow_ : cur - 1);
      return true;
    case ui::kVkDown:
      moveFocus(cur == kNoRow ? topRow_ : cur + 1);
      return true;
    case ui::kVkPrior:
      moveFocus((cur == kNoRow ? topRow_ : cur) - pageRows());
      return true;
    case ui::kVkNext:
      moveFocus((cur == kNoRow ? topRow_ : cur) + pageRows());
      return true;
    case ui::kVkHome:
      moveFocus(0);
      return true;
    case ui::kVkEnd:
      moveFocus(rowCount() - 1);
      return true;
    case ui::kVkLeft:
      if (!n) return true;
      // A button row cannot collapse, so from there left goes to the parent, as it does from a
      // collapsed or childless node. Directly under the root the key is taken but does nothing.
      if (n->type == NodeType::Node && n->expanded && n->children > 0)
        toggleNode(n);
      else if (n->parent && n->parent != root_)
        moveFocus(n->parent->row);
      return true;
    case ui::kVkRight:
      if (!n || n->type != NodeType::Node || n->children == 0) return true;
      if (!n->expanded)
        toggleNode(n);
      else if (n->firstChild && n->firstChild->row != kNoRow)
        moveFocus(n->firstChild->row);
      return true;
    case ui::kVkReturn:
      if (!n) return true;
      if (n->type == NodeType::ButtonRow)
        moreChildren(n, false);
      else if (onEnter_)
        onEnter_(n);
      return true;
    default:
      return false;
  }
}

}  // namespace qv::tools
