// A syntax tree written as one line, so that parser cases are tables of source and tree:
//   ROOT(EXPR_STMT(NULLC(ID a, OROR(ID b, ID c))))
// Each node is its kind (the TreeOp name), then in parentheses its own details and its children in the
// visitor's order. Literals are INT 1, FLOAT 2.5, STR "x", BOOL true, NULL; names are ID a. A "?" after a
// kind marks a null-safe access or call.
#pragma once
#include "diagRecorder.h"
#include <ast.h>
#include <optional>
#include <parser.h>
#include <string>
#include <string_view>
#include <vector>

struct SQSharedState;

namespace sqtest
{
std::string tree_line(const SQCompilation::Node *node);

struct ParseError
{
  std::string message; // without the "ERROR: " prefix
  int line, column, width;
};

// One parse of one source with everything it needs: allocation context, shared state, recorder, context,
// arena and (optionally) a comment store. Checks at the end that every VM block went back.
class ParseHarness
{
public:
  explicit ParseHarness(std::string_view source, bool keepComments = false, const char *sourceName = "test.nut",
    uint64_t defaultFlags = 0x14);
  ~ParseHarness();
  ParseHarness(const ParseHarness &) = delete;
  ParseHarness &operator=(const ParseHarness &) = delete;

  // The root, or null with error() holding the error.
  SQCompilation::RootBlock *parse();
  const std::optional<ParseError> &error() const { return err; }
  // The warnings as "w<id> <text id> @<line>:<column> w<width>: <message>".
  std::vector<std::string> warnings() const;

  std::string source;
  size_t blocksBeforeVm;
  SQVM *vm; // a fresh VM of its own
  SQAllocContextT *alloc;
  SQSharedState *ss;
  DiagnosticsRecorder recorder;
  Arena *arena;
  SQCompilation::Comments *comments = nullptr;
  SQCompilation::SQCompilationContext *ctx;
  SQCompilation::SQParser *parser;

private:
  std::optional<ParseError> err;
  size_t blocksAtStart;
};

// The tree line of the source, or "error: <message> @<line>:<column> w<width>".
std::string parse_line(std::string_view source, uint64_t defaultFlags = 0x14);
} // namespace sqtest
