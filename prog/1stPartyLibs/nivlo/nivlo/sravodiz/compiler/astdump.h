// The text dump of a syntax tree: one line per node and per labelled child slot, indented with tree-drawing
// connectors, optionally with each node's start position.
#pragma once
#include "ast.h"
#include "vmvector.h"
#include <stdarg.h>

namespace SQCompilation
{
typedef void (*SQAstPrintFn)(const char *text, void *user);

class IndentedTreeRenderer : public Visitor
{
public:
  IndentedTreeRenderer(SQAstPrintFn printFn, void *user, bool printLocations);
  ~IndentedTreeRenderer() override = default;

  // Both passes over the tree: measuring, then printing.
  void render(Node *root);
  void visitNode(Node *node) override;

private:
  void indent();
  void writeIndentedFmtString(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void writeFmtString(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void vwrite(const char *format, va_list args);
  void emitPrefix(int32_t depth);
  void child(const char *label, Node *node);
  void visitChild(Node *node);
  const char *typeText(uint32_t mask);

  SQAstPrintFn _printFn;
  void *_userPointer;
  int64_t _depth = 0;
  VmVector<int32_t> _lineDepths{nullptr};
  VmVector<int32_t> _levelCounters{nullptr};
  bool _measuring = false;
  uint32_t _lineIndex = 0;
  char _locationBuffer[32] = {};
  char _typeBuffer[1024] = {};
  bool _printLocations;
};
} // namespace SQCompilation
