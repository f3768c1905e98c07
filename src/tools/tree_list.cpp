// The tree list's structure: node blocks and their free list, insertion and
// deletion with the batching of child lists, the button rows' actions,
// expanding, revealing, searching, and the list of rows rebuilt from the
// tree after every change. Measuring, drawing and input are in
// tree_list_draw.cpp.
#include "tools/tree_list.h"

#include <algorithm>
#include <new>

#include "common/text_search.h"
#include "platform/clock.h"
#include "resources/tree_pictures.h"

namespace qv::tools {

// Keeps a tree of nodes and a flat list of the rows now visible. Nodes come out of blocks through
// a free list, and a block goes once none of its nodes is in use, so a node pointer is good only
// until the node is deleted. The methods that change the tree's structure follow one path: alter
// the links or counts, let settleButton put the list's button row in its place, rebuild the rows
// if the change can be seen, then call changed. createTree has to come first, since without a root
// nothing can be allocated or inserted.
struct TreeList::Block {
  std::unique_ptr<TreeNode[]> nodes;
  int used = 0;
};

// A label equal to kLongTextLabel is a marker, not text to show; the real text is then in
// longText.
const std::string& TreeNode::text() const { return label == kLongTextLabel ? longText : label; }

// The order of the tests settles a mix of flags: red with blue gives red. No colour flag gives
// black.
gdi::Colour treeTextColour(uint8_t flags) {
  if (flags & kFlagRed) return kTreeRed;
  if (flags & kFlagBlack) return gdi::kBlack;
  if (flags & kFlagNavy) return kTreeNavy;
  if (flags & kFlagPurple) return kTreePurple;
  if (flags & kFlagBlue) return kTreeBlue;
  return gdi::kBlack;
}

TreeList::TreeList() = default;

TreeList::~TreeList() { destroyTree(); }

// The old tree goes first, even when the arguments are then refused, so a false result leaves an
// empty list rather than the previous one.
bool TreeList::createTree(int batchSize, int nodesPerBlock) {
  destroyTree();
  if (nodesPerBlock < 1) return false;
  perBlock_ = nodesPerBlock;
  strip_ = resources::makeTreeStrip(background_);
  rootStore_.reset(new (std::nothrow) TreeNode());
  if (!strip_ || !rootStore_) {
    destroyTree();
    return false;
  }
  root_ = rootStore_.get();
  // Children take their parent's level plus one, so top nodes are at level 0.
  root_->level = -1;
  root_->expanded = true;
  root_->shown = kRootShown;
  // The root belongs to no block, so these marks are set by hand; insertNode refuses a parent that
  // is not in the tree.
  root_->inUse_ = true;
  root_->inTree_ = true;
  setBatchSize(batchSize);
  createdAt_ = clock::tickCount();
  topRow_ = 0;
  hscroll_ = 0;
  extent_ = 0;
  return true;
}

// Drops the rows and the free list along with the blocks, because both hold bare pointers into
// them. The batch size, wrapping and colour stay for the next createTree.
void TreeList::destroyTree() {
  rows_.clear();
  blocks_.clear();
  free_ = nullptr;
  rootStore_.reset();
  root_ = nullptr;
  nodeCount_ = 0;
  focusNode_ = nullptr;
  strip_.reset();
  topRow_ = 0;
  hscroll_ = 0;
  extent_ = 0;
}

void TreeList::setWindowColour(gdi::Colour c) {
  background_ = c;
  refreshBackground();
}

void TreeList::refreshBackground() {
  if (!root_) return;
  // If the new strip cannot be made, the old one stays in use. Before createTree there is no root,
  // so only the colour is kept and createTree builds the strip from it.
  if (std::unique_ptr<gdi::Surface> s = resources::makeTreeStrip(background_)) strip_ = std::move(s);
  changed();
}

// Affects only lists that receive their first child later; a list that has children keeps its own
// shown and step.
void TreeList::setBatchSize(int n) { batchSize_ = std::max(n, kMinBatchSize); }

void TreeList::setWrap(bool on, int maxWidth) {
  wrap_ = on;
  maxWidth_ = maxWidth > 0 ? maxWidth : kTreeMaxLabelWidth;
  if (on) hscroll_ = 0;
  changed();
}

// Turning drawing off before many changes and on again after them gives one redraw, and none if
// nothing changed.
void TreeList::setDrawing(bool on) {
  drawing_ = on;
  if (on && pending_) changed();
}

void TreeList::changed() {
  if (!drawing_) {
    pending_ = true;
    return;
  }
  pending_ = false;
  if (redraw_) redraw_();
}

// Released blocks leave empty slots behind, so the vector's size may be larger than this count.
int TreeList::blockCount() const {
  return static_cast<int>(std::count_if(blocks_.begin(), blocks_.end(), [](const auto& b) { return b != nullptr; }));
}

int TreeList::freeCount() const {
  int n = 0;
  for (const TreeNode* f = free_; f; f = f->nextFree_) ++n;
  return n;
}

// Nodes come from blocks of perBlock_; a block whose nodes are all free
// again is released.
TreeNode* TreeList::allocate() {
  if (!root_) return nullptr;
  if (!free_) {
    auto block = std::unique_ptr<Block>(new (std::nothrow) Block());
    if (!block) return nullptr;
    block->nodes.reset(new (std::nothrow) TreeNode[perBlock_]);
    if (!block->nodes) return nullptr;
    // An empty slot is filled before the vector grows. Slots are not closed up, because each node
    // stores its block's index.
    auto slot = std::find(blocks_.begin(), blocks_.end(), nullptr);
    const int index = static_cast<int>(slot - blocks_.begin());
    // Running backwards puts node 0 at the head of the free list, so a new block's nodes are
    // handed out in array order.
    for (int i = perBlock_ - 1; i >= 0; --i) {
      TreeNode& n = block->nodes[i];
      n.block_ = index;
      n.nextFree_ = free_;
      free_ = &n;
    }
    if (slot == blocks_.end())
      blocks_.push_back(std::move(block));
    else
      *slot = std::move(block);
  }
  TreeNode* n = free_;
  free_ = n->nextFree_;
  // Wiping the node below also resets its block index, which release needs later, so it is saved
  // here and put back.
  const int block = n->block_;
  *n = TreeNode();
  n->block_ = block;
  n->inUse_ = true;
  ++blocks_[block]->used;
  ++nodeCount_;
  return n;
}

// Does not touch siblings, parents or rows_; callers unlink the node first. A focus on this node
// is cleared, as the pointer would outlive it.
void TreeList::release(TreeNode* n) {
  if (n == focusNode_) focusNode_ = nullptr;
  const int block = n->block_;
  *n = TreeNode();
  n->block_ = block;
  --nodeCount_;
  Block& b = *blocks_[block];
  // This node joins the free list only if its block stays. In a block of 4 whose last used node
  // goes, the other 3 are taken off the list below and the whole block is freed.
  if (--b.used > 0) {
    n->nextFree_ = free_;
    free_ = n;
    return;
  }
  // The block's other nodes are on the free list: take them off, then let
  // the block go.
  TreeNode** link = &free_;
  while (*link) {
    if ((*link)->block_ == block)
      *link = (*link)->nextFree_;
    else
      link = &(*link)->nextFree_;
  }
  blocks_[block].reset();
}

// Works from the leaves up. The next sibling is read before a child is freed, since its memory may
// go with it.
void TreeList::freeSubtree(TreeNode* n) {
  for (TreeNode* c = n->firstChild; c;) {
    TreeNode* next = c->next;
    freeSubtree(c);
    c = next;
  }
  // Released before the node itself: the node still counts as used, so its block cannot disappear
  // in between.
  if (n->buttonRow) release(n->buttonRow);
  release(n);
}

// The address test turns away a node of another list that happens to have the same block index,
// and inUse_ turns away one lying on the free list.
bool TreeList::owns(const TreeNode* n) const {
  if (!n || !root_) return false;
  if (n == root_) return true;
  if (n->block_ < 0 || n->block_ >= static_cast<int>(blocks_.size()) || !blocks_[n->block_]) return false;
  const TreeNode* first = blocks_[n->block_]->nodes.get();
  return n >= first && n < first + perBlock_ && n->inUse_;
}

TreeNode* TreeList::newNode() { return allocate(); }

void TreeList::setLabel(TreeNode* node, std::string_view label) {
  if (!owns(node) || node == root_) return;
  node->label.assign(label.substr(0, kTreeLabelMax));
  // The marker may be set as a label in its own right, and then the stored long text is kept.
  if (node->label != kLongTextLabel) node->longText.clear();
  node->measuredFor_ = -1;
  changed();
}

void TreeList::setLongText(TreeNode* node, std::string text) {
  if (!owns(node) || node == root_) return;
  node->label = kLongTextLabel;
  node->longText = std::move(text);
  node->measuredFor_ = -1;
  changed();
}

// Gives null below zero and past the end. settleButton relies on this, as a list without children
// asks for -1.
TreeNode* TreeList::childAt(TreeNode* parent, int index) const {
  if (index < 0) return nullptr;
  TreeNode* c = parent->firstChild;
  for (int i = 0; c && i < index; ++i) c = c->next;
  return c;
}

int TreeList::indexOf(const TreeNode* child) const {
  int i = 0;
  for (const TreeNode* c = child->parent->firstChild; c; c = c->next, ++i)
    if (c == child) return i;
  return -1;
}

// At most one child carries the list's button row, so the first one found is the answer.
TreeNode* TreeList::listButton(TreeNode* parent) const {
  for (TreeNode* c = parent->firstChild; c; c = c->next)
    if (c->buttonRow) return c->buttonRow;
  return nullptr;
}

// Puts the list's button row behind its last shown child, making one the
// first time the list has more children than it shows.
void TreeList::settleButton(TreeNode* parent) {
  TreeNode* button = listButton(parent);
  TreeNode* last = childAt(parent, std::min(parent->shown, parent->children) - 1);
  // The same row node is moved, not remade, so callers may go on using their pointer. It also
  // stays when all children are shown, which leaves a way to show fewer. It goes only when there
  // is no shown child to carry it.
  if (button) {
    for (TreeNode* c = parent->firstChild; c; c = c->next)
      if (c->buttonRow == button) c->buttonRow = nullptr;
    if (last)
      last->buttonRow = button;
    else
      release(button);
    return;
  }
  if (!last || parent->children <= parent->shown) return;
  TreeNode* b = allocate();
  if (!b) return;  // out of memory: the hidden children stay hidden
  b->type = NodeType::ButtonRow;
  b->level = parent->level + 1;
  b->parent = parent;
  b->inTree_ = true;
  last->buttonRow = b;
}

// The root has no row of its own, so it needs its own test.
bool TreeList::listShown(const TreeNode* parent) const {
  return parent == root_ || (parent->row != kNoRow && parent->expanded);
}

// Takes a node that is not yet in the tree; a null parent means the root. A full batch is no
// obstacle: the node is linked in but may stay hidden behind the button row.
bool TreeList::insertNode(TreeNode* node, TreeNode* parent, bool asFirst) {
  if (!root_) return false;
  if (!parent) parent = root_;
  if (!owns(node) || node == root_ || node->inTree_ || node->type != NodeType::Node) return false;
  if (!owns(parent) || !parent->inTree_ || parent->type != NodeType::Node) return false;
  const int before = parent->children;
  // A list that was emptied and fills again starts over with the current batch size.
  if (before == 0) {
    parent->shown = batchSize_;
    parent->step = batchSize_;
  }
  node->children = 0;
  node->firstChild = node->lastChild = nullptr;
  node->level = parent->level + 1;
  node->parent = parent;
  node->inTree_ = true;
  if (asFirst) {
    node->prev_ = nullptr;
    node->next = parent->firstChild;
    if (parent->firstChild) parent->firstChild->prev_ = node;
    parent->firstChild = node;
    if (!parent->lastChild) parent->lastChild = node;
  } else {
    node->next = nullptr;
    node->prev_ = parent->lastChild;
    if (parent->lastChild) parent->lastChild->next = node;
    parent->lastChild = node;
    if (!parent->firstChild) parent->firstChild = node;
    // In show-all mode a list that showed everything keeps doing so.
    if (parent->showAll && before <= parent->shown) ++parent->shown;
  }
  ++parent->children;
  settleButton(parent);
  if (listShown(parent)) rebuildRows();
  changed();
  return true;
}

bool TreeList::deleteNode(TreeNode* node) {
  if (!owns(node) || node == root_ || node->type != NodeType::Node) return false;
  if (!node->inTree_) {
    release(node);
    return true;
  }
  TreeNode* parent = node->parent;
  const bool visible = listShown(parent);
  TreeNode* carried = node->buttonRow;
  // Taken off the node so that freeSubtree does not release the row along with it.
  node->buttonRow = nullptr;
  if (node->prev_)
    node->prev_->next = node->next;
  else
    parent->firstChild = node->next;
  if (node->next)
    node->next->prev_ = node->prev_;
  else
    parent->lastChild = node->prev_;
  --parent->children;
  if (carried) {
    // The row passes on while children stay hidden, else it goes.
    if (parent->children > parent->shown && parent->firstChild)
      parent->firstChild->buttonRow = carried;
    else
      release(carried);
  }
  settleButton(parent);
  // The rows go before the nodes: a released block takes its nodes with it.
  if (visible) {
    for (TreeNode* n : rows_) n->row = kNoRow;
    rows_.clear();
  }
  freeSubtree(node);
  if (visible) rebuildRows();
  changed();
  return true;
}

// A node without a row changes state too; the new state takes effect once its list is shown.
bool TreeList::toggleNode(TreeNode* node) {
  if (!owns(node) || node == root_ || !node->inTree_ || node->type != NodeType::Node || node->children == 0)
    return false;
  node->expanded = !node->expanded;
  if (node->row != kNoRow) rebuildRows();
  changed();
  return true;
}

bool TreeList::moreChildren(TreeNode* buttonRow, bool all) {
  if (!owns(buttonRow) || buttonRow->type != NodeType::ButtonRow || !buttonRow->inTree_) return false;
  TreeNode* parent = buttonRow->parent;
  if (listButton(parent) != buttonRow) return false;
  if (all) {
    parent->shown = parent->children;
    parent->showAll = true;
  } else {
    // With 25 children and a step of 10, shown goes 10, 20, 25. The lower bound of 0 keeps it from
    // dropping when deletions have left fewer children than shown.
    parent->shown += std::clamp(parent->children - parent->shown, 0, parent->step);
    parent->showAll = false;
  }
  settleButton(parent);
  if (listShown(parent)) rebuildRows();
  // Must follow the rebuild, which gives the button row its new place. Showing everything does not
  // scroll.
  if (!all && buttonRow->row != kNoRow) ensureRowsVisible(buttonRow->row, buttonRow->row);
  changed();
  return true;
}

bool TreeList::fewerChildren(TreeNode* buttonRow) {
  if (!owns(buttonRow) || buttonRow->type != NodeType::ButtonRow || !buttonRow->inTree_) return false;
  TreeNode* parent = buttonRow->parent;
  if (listButton(parent) != buttonRow) return false;
  parent->showAll = false;
  // Counts from what is really visible, since shown can exceed the number of children. With 25
  // visible and a step of 10 this gives 15, then 5, then -5, where the list closes or the root
  // keeps one child.
  const int count = std::min(parent->shown, parent->children) - parent->step;
  if (count > 0)
    parent->shown = count;
  else if (parent != root_)
    parent->expanded = false;  // the list closes instead, keeping its batch
  else
    parent->shown = 1;
  settleButton(parent);
  // listShown will not do here: the parent may just have been closed, and its old rows must still
  // go.
  if (parent == root_ || parent->row != kNoRow) rebuildRows();
  changed();
  return true;
}

// Opens the ancestors and widens their lists by whole steps, but leaves the node's own children
// and the scroll position alone.
bool TreeList::revealNode(TreeNode* node) {
  if (!owns(node) || node == root_ || !node->inTree_ || node->type != NodeType::Node) return false;
  std::vector<TreeNode*> path;
  for (TreeNode* n = node; n != root_; n = n->parent) path.push_back(n);
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    TreeNode* n = *it;
    TreeNode* parent = n->parent;
    const int index = indexOf(n);
    // For index 27 with 40 children, shown 10 and step 10, this stops at 30. The step counts as at
    // least 1 so that the loop moves on.
    while (index >= parent->shown && parent->shown < parent->children)
      parent->shown = std::min(parent->shown + std::max(parent->step, 1), parent->children);
    settleButton(parent);
    if (n != node) n->expanded = true;
  }
  rebuildRows();
  changed();
  return node->row != kNoRow;
}

// Follows the tree's links and not the rows, so it also reaches nodes in closed lists and behind
// button rows. The walk wraps round at the end and stops when it is back at its starting node.
TreeNode* TreeList::findNode(TreeNode* after, std::string_view text) const {
  if (!root_) return nullptr;
  const bool usable = after && owns(after) && after != root_ && after->inTree_ && after->type == NodeType::Node;
  TreeNode* start = usable ? after : root_->firstChild;
  if (!start) return nullptr;
  // Next in reading order: the first child, else the next sibling of the node or of its nearest
  // ancestor that has one, else the top again.
  auto nextOf = [this](TreeNode* n) -> TreeNode* {
    if (n->firstChild) return n->firstChild;
    for (; n && n != root_; n = n->parent)
      if (n->next) return n->next;
    return root_->firstChild;
  };
  for (TreeNode* cur = nextOf(start); cur && cur != start; cur = nextOf(cur))
    if (findNoCase(cur->text(), text) != npos) return cur;
  return nullptr;
}

// An expanded child's rows come before the button row it carries, so the button stands below the
// whole visible list.
void TreeList::addRows(TreeNode* parent) {
  const int count = std::min(parent->shown, parent->children);
  int k = 0;
  for (TreeNode* c = parent->firstChild; c && k < count; c = c->next, ++k) {
    c->row = static_cast<int>(rows_.size());
    rows_.push_back(c);
    if (c->expanded && c->children > 0) addRows(c);
    if (c->buttonRow) {
      c->buttonRow->row = static_cast<int>(rows_.size());
      rows_.push_back(c->buttonRow);
    }
  }
}

void TreeList::rebuildRows() {
  // Nodes that get no new row must read kNoRow, so every pointer in rows_ still has to be alive
  // here.
  for (TreeNode* n : rows_) n->row = kNoRow;
  rows_.clear();
  if (!root_) return;
  addRows(root_);
  // A focus that lost its row goes to the nearest ancestor that has one.
  while (focusNode_ && focusNode_->row == kNoRow) focusNode_ = focusNode_->parent == root_ ? nullptr : focusNode_->parent;
  clampScroll();
}

TreeNode* TreeList::rowNode(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[row] : nullptr;
}

}  // namespace qv::tools
