// The entries a visit pushes on the visitor's node stack, popped when the visit ends.
#pragma once
#include "checker_visitor.h"

namespace SQCompilation
{
class CheckerVisitor::NodeSlot
{
public:
  NodeSlot(CheckerVisitor *visitor, Node *node) : _visitor(visitor)
  {
    StackSlot slot;
    slot.sst = SST_NODE;
    slot.n = node;
    visitor->nodeStack.push_back(slot);
  }
  NodeSlot(CheckerVisitor *visitor, TableMember *member) : _visitor(visitor)
  {
    StackSlot slot;
    slot.sst = SST_TABLE_MEMBER;
    slot.member = member;
    visitor->nodeStack.push_back(slot);
  }
  ~NodeSlot() { _visitor->nodeStack.pop_back(); }
  NodeSlot(const NodeSlot &) = delete;
  NodeSlot &operator=(const NodeSlot &) = delete;

private:
  CheckerVisitor *_visitor;
};
} // namespace SQCompilation
