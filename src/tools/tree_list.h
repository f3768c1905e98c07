// The tree list control that the SiteMapper and the Web Tools lists are built
// on: a self-drawn list of rows, one per visible node or batch button row,
// that the owner window places in a rectangle, paints through draw() and feeds
// with its mouse and key messages. It owns the nodes (allocated in blocks
// with a free list), their rows, the scroll position and the picture strip;
// the owner hangs its own pointer on each node. Calls are not locked: the
// owner serializes them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdi_font.h"

namespace qv::tools {

inline constexpr int kTreeNodesPerBlock = 10;
inline constexpr int kMinBatchSize = 5;
inline constexpr int kNoRow = -1;
inline constexpr int kRootShown = 32767;
inline constexpr int kUnmeasuredHeight = 16;
inline constexpr size_t kTreeLabelMax = 135;
// A node with this label shows its long text (setLongText) instead.
inline constexpr char kLongTextLabel[] = "__longtext";

// Unwrapped labels are measured up to this width unless told otherwise.
inline constexpr int kTreeMaxLabelWidth = 5000;
inline constexpr int kTreeIndentStep = 18;   // pixels per level
inline constexpr int kTreeExpanderReach = 5;  // a click this close to the expander toggles
inline constexpr int kTreeScrollBarWidth = 12;
inline constexpr int kTreeFontPixels = 11;  // em height of both fonts
inline constexpr int kWheelRows = 3;        // rows per wheel notch

// Text colour and font of a node, tested in the order red, black, navy,
// purple, blue; bold on top of any.
enum TreeFlag : uint8_t {
  kFlagBlack = 1,
  kFlagNavy = 2,
  kFlagPurple = 4,
  kFlagRed = 8,
  kFlagBlue = 16,
  kFlagBold = 128,
};
inline constexpr gdi::Colour kTreeRed = gdi::rgb(255, 0, 0);
inline constexpr gdi::Colour kTreeNavy = gdi::rgb(0, 0, 128);
inline constexpr gdi::Colour kTreePurple = gdi::rgb(128, 0, 128);
inline constexpr gdi::Colour kTreeBlue = gdi::rgb(0, 0, 255);
inline constexpr gdi::Colour kTreeLines = gdi::rgb(128, 128, 128);
inline constexpr gdi::Colour kTreeHoverFrame = gdi::rgb(0, 128, 128);
inline constexpr gdi::Colour kTreeFocusFrame = gdi::rgb(96, 96, 96);
inline constexpr gdi::Colour kTreeScrollTrack = gdi::rgb(232, 232, 232);
inline constexpr gdi::Colour kTreeScrollThumb = gdi::rgb(168, 168, 168);

// The colour of a node's text for its flags.
gdi::Colour treeTextColour(uint8_t flags);

enum class NodeType : uint8_t { Node = 1, ButtonRow = 2 };

// One node or batch button row. The owner sets icon, flags, hover and item
// (and the label through TreeList::setLabel); the rest is the tree's.
struct TreeNode {
  NodeType type = NodeType::Node;
  bool expanded = false;
  int height = kUnmeasuredHeight;
  int level = 0;
  int row = kNoRow;
  int children = 0;
  int shown = 0;
  int step = 0;
  bool showAll = false;
  TreeNode* parent = nullptr;
  TreeNode* next = nullptr;
  TreeNode* firstChild = nullptr;
  TreeNode* lastChild = nullptr;
  TreeNode* buttonRow = nullptr;  // on the last shown child of a batched list
  int icon = 0;                   // 1 to 4, 0 none
  uint8_t flags = 0;
  std::string label;
  std::string longText;  // the text of a kLongTextLabel node, freed with it
  void* item = nullptr;
  bool hover = false;

  // The text shown: the long text for a kLongTextLabel node, else the label.
  const std::string& text() const;

 private:
  friend class TreeList;
  TreeNode* prev_ = nullptr;  // previous sibling
  TreeNode* nextFree_ = nullptr;
  int block_ = -1;
  bool inUse_ = false;
  bool inTree_ = false;
  int measuredFor_ = -1;  // the wrap width the height was measured at; -1 stale
  int textWidth_ = 0;     // widest line of the measured label
};

// What a point of the control is over.
enum class TreeHit { None, Expander, Label, Row, Next, Fewer, All, ButtonRow, ScrollBar };
struct TreeHitInfo {
  TreeHit what = TreeHit::None;
  TreeNode* node = nullptr;
};

class TreeList {
 public:
  TreeList();
  ~TreeList();
  TreeList(const TreeList&) = delete;
  TreeList& operator=(const TreeList&) = delete;

  // Makes the tree and its root (throwing away a tree made before). The
  // batch size is raised to kMinBatchSize when lower; false for a block size
  // below 1 or when memory or the pictures cannot be had.
  bool createTree(int batchSize, int nodesPerBlock = kTreeNodesPerBlock);
  // Frees every node, block and picture; the control shows nothing after.
  void destroyTree();
  bool created() const { return root_ != nullptr; }
  uint32_t createdAt() const { return createdAt_; }  // tick count of createTree

  // The window colour behind rows and pictures, and the strip redrawn in it.
  void setWindowColour(gdi::Colour c);
  gdi::Colour windowColour() const { return background_; }
  void refreshBackground();

  int batchSize() const { return batchSize_; }
  void setBatchSize(int n);
  bool wrap() const { return wrap_; }
  // Off: labels are measured unwrapped up to maxWidth and the horizontal
  // extent grows to the widest label drawn.
  void setWrap(bool on, int maxWidth = kTreeMaxLabelWidth);
  void setRedrawCallback(std::function<void()> cb) { redraw_ = std::move(cb); }
  // While off, changes do not call the redraw callback; turning it on again
  // calls it once when something changed meanwhile.
  void setDrawing(bool on);

  TreeNode* root() const { return root_; }
  int nodeCount() const { return nodeCount_; }
  int blockCount() const;
  int freeCount() const;

  TreeNode* newNode();
  // Sets the label (cut to kTreeLabelMax characters); the row is measured again.
  void setLabel(TreeNode* node, std::string_view label);
  // Gives the node the label kLongTextLabel and `text` (line breaks kept).
  void setLongText(TreeNode* node, std::string text);
  // A node not yet in a tree under `parent` (nullptr: the root), as its last
  // or first child. false unless the node is a free type-1 node of this tree
  // and the parent a type-1 node in it.
  bool insertNode(TreeNode* node, TreeNode* parent, bool asFirst = false);
  // The node and its subtree out of the tree, back to the free list.
  bool deleteNode(TreeNode* node);
  bool toggleNode(TreeNode* node);
  // The button actions on a button row.
  bool moreChildren(TreeNode* buttonRow, bool all);
  bool fewerChildren(TreeNode* buttonRow);
  bool revealNode(TreeNode* node);
  void scrollToNode(TreeNode* node);
  // The next node in tree order after `after` (nullptr: a fresh search)
  // whose shown text contains `text` regardless of case; nullptr when none.
  TreeNode* findNode(TreeNode* after, std::string_view text) const;
  // The node or button row whose row holds the point (control coordinates).
  TreeNode* nodeAt(gdi::Point p) const;
  TreeHitInfo hitTest(gdi::Point p) const;
  // The owner marks a node; the row is redrawn.
  void setHover(TreeNode* node, bool on);

  // Rows: the list in order, the first shown one and each row's top.
  int rowCount() const { return static_cast<int>(rows_.size()); }
  TreeNode* rowNode(int row) const;
  int topRow() const { return topRow_; }
  void setTopRow(int row);
  void scrollRows(int delta);
  // The y of a row's top relative to the control (may lie outside it).
  int rowTop(int row) const;
  int focusRow() const { return focusNode_ ? focusNode_->row : kNoRow; }
  int horizontalExtent() const { return extent_; }
  int horizontalScroll() const { return hscroll_; }
  void setHorizontalScroll(int x);
  // The list's width minus the scroll bar minus 3.
  int usableWidth() const;
  gdi::Size size() const { return size_; }
  void resize(gdi::Size s);

  // The height of the node's row as it would be drawn, stored in the node.
  int measureRow(TreeNode* node);
  // One row into `r` of `s` (x already moved by the horizontal scroll).
  void drawRow(gdi::Surface& s, TreeNode* node, const gdi::Rect& r);
  // The visible rows into `r` of `s`; the control takes r's size.
  void draw(gdi::Surface& s, const gdi::Rect& r);

  // Input forwarded by the owner, in control coordinates. The press acts on
  // expanders and buttons itself and says what it hit; a label hit is the
  // owner's to act on.
  TreeHitInfo mouseDown(gdi::Point p);
  void mouseUp();
  // The owner's view of the mouse buttons (scrollToNode does nothing while held).
  void setButtonHeld(bool held) { buttonHeld_ = held; }
  bool buttonHeld() const { return buttonHeld_; }
  // Wheel delta in 120ths of a notch; sideways with shift when wrapping is off.
  void wheel(int delta, bool shift = false);
  // Up, down, page up, page down, home, end move the focus row; left
  // collapses (or goes to the parent), right expands, Enter acts on the
  // focus row (a button row shows the next batch, a node goes to onEnter).
  // false for keys the control does not take.
  bool keyDown(uintptr_t key);
  void setEnterHandler(std::function<void(TreeNode*)> h) { onEnter_ = std::move(h); }

 private:
  struct Block;
  TreeNode* allocate();
  void release(TreeNode* n);
  void freeSubtree(TreeNode* n);
  TreeNode* childAt(TreeNode* parent, int index) const;
  int indexOf(const TreeNode* child) const;
  TreeNode* listButton(TreeNode* parent) const;
  void settleButton(TreeNode* parent);
  bool listShown(const TreeNode* parent) const;
  bool owns(const TreeNode* n) const;
  int heightOf(int row);
  int pageRows();
  gdi::Rect thumbRect() const;
  void rebuildRows();
  void addRows(TreeNode* parent);
  void changed();
  int wrapWidth(const TreeNode* n) const;
  int viewHeight() const { return size_.height; }
  int lastTopRow();
  void ensureRowsVisible(int first, int last);
  void clampScroll();
  const gdi::Font* fontOf(const TreeNode* n) const;
  void drawLines(gdi::Surface& s, const TreeNode* n, const gdi::Rect& r, int x0) const;
  void drawScrollBar(gdi::Surface& s);
  bool hasRowBelowInList(const TreeNode* n) const;
  int labelLeft(const TreeNode* n) const;
  void moveFocus(int row);
  int wheelRest_ = 0;

  std::vector<std::unique_ptr<Block>> blocks_;
  TreeNode* free_ = nullptr;
  int perBlock_ = kTreeNodesPerBlock;
  std::unique_ptr<TreeNode> rootStore_;
  TreeNode* root_ = nullptr;
  int nodeCount_ = 0;
  int batchSize_ = kMinBatchSize;
  bool wrap_ = true;
  int maxWidth_ = kTreeMaxLabelWidth;
  uint32_t createdAt_ = 0;
  gdi::Colour background_ = gdi::kWhite;
  std::unique_ptr<gdi::Surface> strip_;
  std::unique_ptr<gdi::Surface> canvas_;
  std::function<void()> redraw_;
  std::function<void(TreeNode*)> onEnter_;
  bool drawing_ = true;
  bool pending_ = false;
  std::vector<TreeNode*> rows_;
  int topRow_ = 0;
  TreeNode* focusNode_ = nullptr;
  bool focusShown_ = false;
  int extent_ = 0;
  int hscroll_ = 0;
  gdi::Size size_{200, 200};
  bool buttonHeld_ = false;
};

}  // namespace qv::tools
