// rive::LayoutStyleApplier: one contributor to the Yoga style of a layout
// node. A node runs all its appliers phase by phase (sizing, container, item,
// placement), so a later applier of a phase overrides an earlier one.
#pragma once
#include <yoga/Yoga.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace rive {

// What a synchronisation knows about the node's place, built afresh for each.
struct LayoutSyncContext {
  bool parentIsGrid = false;
  bool parentIsStack = false;
  uint32_t parentJustifyItems = 7;
  bool widthHugs = false;
  bool widthFills = false;
  bool parentMainAxisIsRow = true;
  bool leftToRight = true;
  bool hasParentLayout = false;
};

class LayoutStyleApplier {
 public:
  virtual ~LayoutStyleApplier() = default;
  virtual void applySizing(YGNodeRef node, const LayoutSyncContext& context) { (void)node, (void)context; }
  virtual void applyContainer(YGNodeRef node, const LayoutSyncContext& context) { (void)node, (void)context; }
  virtual void applyItem(YGNodeRef node, const LayoutSyncContext& context) { (void)node, (void)context; }
  virtual void applyPlacement(YGNodeRef node, const LayoutSyncContext& context) { (void)node, (void)context; }
};

// The one configuration of every layout node: no rounding to pixels, so that
// boxes keep the fractions the scene asks for.
YGConfigConstRef layoutNodeConfig();

// The appliers of one node, in registration order, each once. The scene owns
// the appliers.
class LayoutStyleApplierList {
 public:
  void add(LayoutStyleApplier* applier) {
    if (applier != nullptr && std::find(m_appliers.begin(), m_appliers.end(), applier) == m_appliers.end())
      m_appliers.push_back(applier);
  }
  size_t size() const { return m_appliers.size(); }
  void run(YGNodeRef node, const LayoutSyncContext& context) const {
    for (LayoutStyleApplier* a : m_appliers) a->applySizing(node, context);
    for (LayoutStyleApplier* a : m_appliers) a->applyContainer(node, context);
    for (LayoutStyleApplier* a : m_appliers) a->applyItem(node, context);
    for (LayoutStyleApplier* a : m_appliers) a->applyPlacement(node, context);
  }

 private:
  std::vector<LayoutStyleApplier*> m_appliers;
};

// A style length (value and unit: 0 undefined, 1 points, 2 percent, 3 auto)
// as the Yoga setters take it.
enum class LayoutLength { width, height, minWidth, minHeight, maxWidth, maxHeight, flexBasis };
void setLayoutLength(YGNodeRef node, LayoutLength which, float value, uint8_t unit);
enum class LayoutEdgeKind { margin, padding, position, border };
void setLayoutEdge(YGNodeRef node, LayoutEdgeKind kind, YGEdge edge, float value, uint8_t unit);
void setLayoutGap(YGNodeRef node, YGGutter gutter, float value, uint8_t unit);

}  // namespace rive
