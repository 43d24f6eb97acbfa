// What the similarity rules learn of a subtree before they compare it with its siblings: a walk over the parts
// that NodeDiffComputer weighs, in its order, recording the shape (kinds, list lengths, absent children) and,
// apart, the names, literals and flags (the leaves). For two subtrees of equal shape the difference with the
// default weights is at least the number of leaf positions that differ, and for two of different shape it is
// at least 30; so a pair can be judged past a small limit without a diff. The walk stops at kinds it does not
// look into and after a fixed number of nodes, which only weakens the bound.
#pragma once
#include "../ast.h"
#include <stdint.h>
#include <vector>

namespace SQCompilation
{
// The fingerprints of many subtrees in two shared buffers.
class SiblingFingerprints
{
public:
  // Records the subtree; the index of the record is returned.
  size_t add(const Node *n);
  // Subtrees of one class have equal shapes; of different classes, different shapes. Valid after the last add.
  uint32_t shapeClass(size_t i);
  // True when the difference of subtrees i and j is sure to be above `limit` (which is below 30).
  bool differMoreThan(size_t i, size_t j, int32_t limit);

private:
  struct Record
  {
    uint64_t hash;
    uint32_t shapeBegin, shapeEnd, leafBegin, leafEnd;
    uint32_t shapeClass;
    uint32_t varyingBegin; // this record's leaves at the places where its class varies, in `varying`
  };
  static constexpr uint32_t NO_CLASS = ~0u;
  bool sameShape(const Record &a, const Record &b) const;
  void classify();
  void walk(const Node *n, uint32_t &budget);
  void shape(uint32_t token);
  void leaf(uint32_t token) { leaves.push_back(token); }

  std::vector<uint32_t> shapes, leaves, varying;
  std::vector<uint32_t> varyingCount; // per class: the leaf places where not all its records agree
  std::vector<Record> records;
  bool classified = false;
};
} // namespace SQCompilation
