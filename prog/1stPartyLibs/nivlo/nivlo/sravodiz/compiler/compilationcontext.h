// The context of one piece of work on one source: the numbered diagnostics, their suppression by comments,
// the source window under each report, and the road of every report and error to the VM's hooks.
#pragma once
#include "sqcompilerhost.h"
#include "vmvector.h"
#include <stdarg.h>
#include <stdio.h>
#include <string>

class Arena;

namespace SQCompilation
{
class Node;

#define SQ_DIAGNOSTIC(name, severity, category, number, textId, format) name,
enum DiagnosticsId : int32_t
{
#include "diagnostics.inc"
  DI_NUM_OF_DIAGNOSTICS
};
#undef SQ_DIAGNOSTIC

static_assert(DI_NUM_OF_DIAGNOSTICS == 113, "the diagnostic rows are fixed");

enum DiagnosticSeverity : int32_t
{
  DS_HINT = 0,
  DS_WARNING = 1,
};

enum DiagnosticCategory : int32_t
{
  DC_LAYOUT = 0,
  DC_STYLE = 1,
  DC_STATIC_ANALYSIS = 2,
  DC_STATIC_EXPRESSION = 3,
};

struct DiagnosticDescriptor
{
  const char *format;
  int32_t severity;
  int32_t category;
  int32_t id;
  const char *textId;
  bool disabled;
};

// Process-wide and writable: only the `disabled` flags change at run time.
extern DiagnosticDescriptor diagnosticDescriptors[DI_NUM_OF_DIAGNOSTICS];
extern const char *const severityNames[2];
extern const char severityPrefixes[3];

enum CommentKind : int32_t
{
  CK_LINE = 1,
  CK_BLOCK = 2,
  CK_ML_BLOCK = 3,
};

struct CommentData
{
  CommentKind kind;
  SQInteger size;
  const char *text; // size + 1 bytes, zero-terminated, owned by the store
  SQInteger piece;
  SQInteger startColumn;
  SQInteger endColumn;
};

// The comments that stand on one line; its storage is owned by the Comments store.
struct LineCommentsList
{
  CommentData *items = nullptr;
  uint32_t count = 0;
  uint32_t cap = 0;

  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  const CommentData &operator[](size_t i) const { return items[i]; }
  const CommentData *begin() const { return items; }
  const CommentData *end() const { return items + count; }
};

class Comments
{
public:
  explicit Comments(SQAllocContextT *ctx) : _commentsList(ctx) {}
  ~Comments();
  Comments(const Comments &) = delete;
  Comments &operator=(const Comments &) = delete;

  // The comments of the 1-based `line`; the empty list for a line the store has not recorded.
  const LineCommentsList &lineComment(int line) const;

  // Used by the lexer: opens the next line's list; appends a record with a copy of `length` bytes of `text`
  // to the newest list.
  void pushLine();
  void addComment(CommentKind kind, SQInteger piece, SQInteger startColumn, SQInteger endColumn, const char *text,
    size_t length);

  size_t lineCount() const { return _commentsList.size(); }

  VmVector<LineCommentsList> _commentsList;
  LineCommentsList emptyList;
};

// Thrown after an error has been reported and stored as the VM's last error.
class CompilerError
{};

class SQCompilationContext
{
public:
  SQCompilationContext(const CompilerHost &host, Arena *arena, const char *sourceName, const char *code,
    size_t codeSize, const Comments *comments, bool raiseError);
  // Over a VM: its allocation context, compiler hooks and last error (compiler_host_of).
  SQCompilationContext(SQVM *vm, Arena *arena, const char *sourceName, const char *code, size_t codeSize,
    const Comments *comments, bool raiseError);
  // The copy shares the source, the arena and the comments, and starts with its own, empty line map.
  SQCompilationContext(const SQCompilationContext &other);
  SQCompilationContext &operator=(const SQCompilationContext &) = delete;
  ~SQCompilationContext() = default;

  const char *findLine(int line);
  void buildLineMap();
  void buildSourceWindow(int line, int column, int width, std::string &out);
  bool isDisabled(DiagnosticsId id, int line, int column);
  bool isRequireDisabled(int line, int column);

  void reportDiagnostic(DiagnosticsId id, int line, int column, int width, ...);
  void vreportDiagnostic(DiagnosticsId id, int line, int column, int width, va_list args);
  void reportDiagnostic(DiagnosticsId id, const Node *node, ...);
  void renderDiagnosticHeader(DiagnosticsId id, std::string *out, ...);
  void vrenderDiagnosticHeader(DiagnosticsId id, std::string &out, va_list args);
  void emitDiagnostic(const char *message, int line, int column, int width, int intId, const char *textId,
    tagSQMessageSeverity severity);

  [[noreturn]] void throwError(const char *format, ...) __attribute__((format(printf, 2, 3)));
  [[noreturn]] void throwError(int line, int column, int width, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
  [[noreturn]] void throwError(const Node *node, const char *format, ...) __attribute__((format(printf, 3, 4)));
  [[noreturn]] void vthrowError(int line, int column, int width, const char *format, va_list args);

  // The process-wide switches over diagnosticDescriptors.
  static bool enableWarning(const char *textId, bool state);
  static bool enableWarning(int id, bool state);
  static void switchSyntaxWarningsState(bool state);
  static void printAllWarnings(FILE *out);

  SQVM *getVm() const { return _host.vm; }
  const CompilerHost &host() const { return _host; }
  SQAllocContextT *allocContext() const { return _host.allocContext; }
  Arena *arena() const { return _arena; }
  const char *sourceName() const { return _sourceName; }
  // The source text (not necessarily zero-terminated) and its length.
  const char *sourceText() const { return _code; }
  size_t sourceSize() const { return _codeSize; }
  const Comments *comments() const { return _comments; }

private:
  bool commentsContain(const LineCommentsList &list, const char *pattern) const;
  bool fileWideSuppressed(DiagnosticsId id);

  CompilerHost _host;
  const char *_sourceName;
  const char *_code;
  size_t _codeSize;
  Arena *_arena;
  bool _raiseError;
  VmVector<int32_t> _lineMap;
  const Comments *_comments;

  // The "-file:" answer per row, kept across reports; lines already searched are not searched again
  // (the last one is, since the lexer may still be adding to it).
  struct FileWideAnswer
  {
    bool hit = false;
    uint32_t linesSearched = 0;
  };
  FileWideAnswer _fileWide[DI_NUM_OF_DIAGNOSTICS];
};
} // namespace SQCompilation
