// Parsed sources for the analyzer's tree tests: the statements of a source, or the expressions of
// `let e0 = A` lines, from a parse harness that lives as long as the trees.
#pragma once
#include <ast.h>
#include <gtest/gtest.h>
#include <testlib/treeLine.h>
#include <string>
#include <vector>

namespace sqatest
{
class ParsedTrees
{
public:
  explicit ParsedTrees(const std::string &source) : harness(source)
  {
    root = harness.parse();
    EXPECT_NE(root, nullptr) << source << ": " << (harness.error() ? harness.error()->message : std::string());
  }
  // Parses every expression as the initializer of a `let` line of its own.
  static std::string letLines(const std::vector<std::string> &exprs)
  {
    std::string src;
    for (size_t i = 0; i < exprs.size(); ++i)
      src += "let e" + std::to_string(i) + " = " + exprs[i] + "\n";
    return src;
  }

  // Expressions side by side in one array literal on one line: generated function names come out equal.
  static std::string arrayOf(const std::vector<std::string> &exprs)
  {
    std::string src = "let e = [";
    for (size_t i = 0; i < exprs.size(); ++i)
    {
      if (i)
        src += ", ";
      src += exprs[i];
    }
    return src + "]\n";
  }
  // The i-th element of the array parsed from arrayOf.
  SQCompilation::Expr *element(size_t i) const
  {
    SQCompilation::Expr *e = expr(0);
    return e && e->op() == SQCompilation::TO_ARRAY ? static_cast<SQCompilation::ArrayExpr *>(e)->_initializers[uint32_t(i)]
                                                   : nullptr;
  }

  SQCompilation::Statement *stmt(size_t i) const { return root ? root->_statements[uint32_t(i)] : nullptr; }
  SQCompilation::Expr *expr(size_t i) const
  {
    SQCompilation::Statement *s = stmt(i);
    return s && s->op() == SQCompilation::TO_VAR ? static_cast<SQCompilation::VarDecl *>(s)->_expr : nullptr;
  }

  sqtest::ParseHarness harness;
  SQCompilation::RootBlock *root = nullptr;
};
} // namespace sqatest
