// Lexes a source and lists its tokens one per line, so that lexer cases are tables of source and lines:
//   <name> <text or value> <line>:<column> <flags> prev=<previous token>
// name: a keyword, an operator, IDENTIFIER/STRING_LITERAL/INTEGER/FLOAT and the other token names, or the
// quoted byte of a one-byte token ('(', or '\x80' for bytes outside printable ASCII); flags: "n" when a
// newline came before the token, "s" when a blank did, "-" for each that did not.
#pragma once
#include "diagRecorder.h"
#include <lexer.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sqtest
{
std::string token_name(SQInteger token);
// The text of bytes as a quoted literal: printable ASCII as it is, '"' and '\' escaped, others as \n, \t, \r
// or \xNN.
std::string quote_bytes(std::string_view bytes);
// The listing line of the lexer's current token.
std::string token_line(const SQCompilation::SQLexer &lex, SQInteger token);

struct LexError
{
  std::string message; // without the "ERROR: " prefix
  int line, column, width;
};

// A lexer over one source with everything it needs: allocation context, recorder, context and (optionally) a
// comment store. Checks at the end that every block it took went back.
class LexHarness
{
public:
  explicit LexHarness(std::string_view source, bool keepComments = false);
  ~LexHarness();

  // Lexes to the end or the first error; returns the listing lines.
  std::vector<std::string> listAll();
  // Lexes one token; false when it raised an error (then error() holds it).
  bool lexOne(SQInteger &token);

  const std::optional<LexError> &error() const { return err; }
  // Every comment record as "<line>: kind=<k> piece=<p> cols=<start>-<end> <quoted text>".
  std::vector<std::string> commentLines() const;

  std::string source;
  size_t blocksBeforeVm;
  SQVM *vm; // a fresh VM of its own
  SQAllocContextT *alloc;
  DiagnosticsRecorder recorder;
  SQCompilation::Comments *comments = nullptr;
  SQCompilation::SQCompilationContext *ctx;
  SQCompilation::SQLexer *lexer;

private:
  std::optional<LexError> err;
  size_t blocksAtStart;
};

// One token per line, or "error: <message> @<line>:<column> w<width>" as the last line.
std::vector<std::string> lex_lines(std::string_view source);
} // namespace sqtest
