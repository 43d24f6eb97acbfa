// The expected walk of every node kind, shared by the visitor's and the transformer's tests: the chain of
// operations the dispatch and the defaults run for a node, and the roles of its children in walk order.
#pragma once
#include "nodeFactory.h"
#include <functional>
#include <string>
#include <vector>

namespace sqtest
{
using Names = std::vector<std::string>;
Names operator+(Names a, const Names &b);

struct WalkRow
{
  const char *what;
  std::function<Node *(NodeFactory &)> build;
  Names chain;
  Names children;
};

// The two walkers differ in three places: the transformer has no operation for the access base class and
// none for directives and imports (they come back without a call), and it reports mark codes, which are
// therefore left out of its table.
enum class Walker
{
  Visitor,
  Transformer,
};
std::vector<WalkRow> walk_rows(Walker walker);
} // namespace sqtest
