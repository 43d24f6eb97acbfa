/*
 * Decides whether a compiler hint or warning may be shown, renders it with its source lines and
 * hands it to the host's handlers; errors take the same last step and then throw. A report passes
 * from reportDiagnostic through the suppression test and the header rendering to emitDiagnostic,
 * while throwError skips the first two. Suppression reads a process-wide descriptor table and the
 * comment texts stored per source line, which have to be in the store before the report is made.
 * The line map and the file-wide suppression answers are worked out on first need and kept in the
 * context.
 */
#include "compilationcontext.h"
#include <algorithm>
#include "arena.h"
#include "ast.h"
#include <string.h>

namespace SQCompilation
{
// Turns each entry of the included list into one descriptor, with the disabled flag initially
// false. The table is indexed directly by DiagnosticsId, so the order of entries must agree with
// that enum.
#define SQ_DIAGNOSTIC(name, severity, category, number, textId, format) \
  {format, severity, category, number, textId, false},
// Not const, because the enableWarning overloads and switchSyntaxWarningsState flip the disabled
// flags in place.
DiagnosticDescriptor diagnosticDescriptors[DI_NUM_OF_DIAGNOSTICS] = {
#include "diagnostics.inc"
};
#undef SQ_DIAGNOSTIC

// Both this array and the prefixes below are indexed by a descriptor's severity, so their order is
// tied to the values of that enum. Errors do not come from the table and need no entry here.
const char *const severityNames[2] = {"HINT", "WARNING"};
const char severityPrefixes[3] = "hw";

namespace
{
constexpr size_t MESSAGE_BUFFER = 2048;

// Consumes args, so a caller cannot use the same list again afterwards without restarting it. A
// formatting failure leaves out as it was.
void append_formatted(std::string &out, const char *format, va_list args)
{
  char buf[MESSAGE_BUFFER];
  int n = vsnprintf(buf, sizeof(buf), format, args);
  // vsnprintf returns the length the full text would need, not what it wrote: for a 3000-character
  // message n is 3000 but buf holds 2047 characters and the terminator, so the count is clamped.
  if (n > 0)
    out.append(buf, size_t(n) < sizeof(buf) ? size_t(n) : sizeof(buf) - 1);
}

void append_printf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void append_printf(std::string &out, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  append_formatted(out, format, args);
  va_end(args);
}

// The line feed is absent from the set because lines are cut before it is tested.
bool is_window_blank(char c) { return c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

// Gives the marker position for a node. A node from column 4 to column 9 of one line gets width 5;
// one that spans several lines, or has an empty range, gets width 1 so that the caret still shows.
void node_span(const Node *node, int &line, int &column, int &width)
{
  line = node->lineStart();
  column = node->columnStart();
  width = 1;
  if (node->lineStart() == node->lineEnd())
  {
    width = node->columnEnd() - node->columnStart();
    if (width < 1)
      width = 1;
  }
}
} // namespace

// ---- Comments ----

Comments::~Comments()
{
  // Sizes passed to sq_vm_free must equal those allocated in addComment: the text length plus its
  // terminator, and the list's capacity rather than its count.
  SQAllocContextT *ctx = _commentsList.allocContext();
  for (size_t i = 0; i < _commentsList.size(); ++i)
  {
    LineCommentsList &list = _commentsList[i];
    for (const CommentData &c : list)
      sq_vm_free(ctx, (void *)c.text, size_t(c.size) + 1);
    if (list.items)
      sq_vm_free(ctx, list.items, list.cap * sizeof(CommentData));
  }
}

const LineCommentsList &Comments::lineComment(int line) const
{
  // Reports may name lines the store never saw: a "#pos:" directive renumbers the lexer's lines while the
  // store keeps counting physical ones. Such lines hold no comments.
  if (line < 1 || size_t(line) > _commentsList.size())
    return emptyList;
  return _commentsList[size_t(line) - 1];
}

// Opens the next line of the store. Comments are added to the last open line, so the calls have to
// keep pace with the lines being read.
void Comments::pushLine() { _commentsList.push_back(LineCommentsList{}); }

void Comments::addComment(CommentKind kind, SQInteger piece, SQInteger startColumn, SQInteger endColumn,
  const char *text, size_t length)
{
  if (_commentsList.empty())
    pushLine();
  SQAllocContextT *ctx = _commentsList.allocContext();
  LineCommentsList &list = _commentsList.back();
  if (list.count == list.cap)
  {
    // Capacity goes 0, 4, 8, 16, so lines without comments allocate no item array.
    uint32_t ncap = list.cap ? list.cap * 2 : 4;
    list.items =
      (CommentData *)sq_vm_realloc(ctx, list.items, list.cap * sizeof(CommentData), ncap * sizeof(CommentData));
    list.cap = ncap;
  }
  // The store owns its copy and does not depend on the caller's buffer. The added terminator is
  // what lets commentsContain run strstr on the text.
  char *copy = (char *)sq_vm_malloc(ctx, length + 1);
  if (length)
    memcpy(copy, text, length);
  copy[length] = 0;
  list.items[list.count++] = CommentData{kind, SQInteger(length), copy, piece, startColumn, endColumn};
}

// ---- SQCompilationContext: construction and source lines ----

SQCompilationContext::SQCompilationContext(const CompilerHost &host, Arena *arena, const char *sourceName,
  const char *code, size_t codeSize, const Comments *comments, bool raiseError) :
  _host(host),
  _sourceName(sourceName),
  _code(code),
  _codeSize(codeSize),
  _arena(arena),
  _raiseError(raiseError),
  _lineMap(host.allocContext),
  _comments(comments)
{}

SQCompilationContext::SQCompilationContext(SQVM *vm, Arena *arena, const char *sourceName, const char *code,
  size_t codeSize, const Comments *comments, bool raiseError) :
  SQCompilationContext(compiler_host_of(vm), arena, sourceName, code, codeSize, comments, raiseError)
{}

// The copy shares the source text, arena and comments by pointer, so these must outlive both
// contexts. The line map is given just its allocator and is rebuilt when the copy first needs it.
SQCompilationContext::SQCompilationContext(const SQCompilationContext &o) :
  _host(o._host),
  _sourceName(o._sourceName),
  _code(o._code),
  _codeSize(o._codeSize),
  _arena(o._arena),
  _raiseError(o._raiseError),
  _lineMap(o._host.allocContext),
  _comments(o._comments)
{}

void SQCompilationContext::buildLineMap()
{
  SQ_COMPILER_CHECK(_code != nullptr, "_code != __null");
  _lineMap.clear();
  if (_codeSize == 0)
    return;
  // memchr over the text rather than a loop over each byte: a report on a long source pays little for the
  // map. A line feed ending the text opens no line.
  const char *end = _code + _codeSize;
  // For the five bytes "a\nbc\n" the map becomes 0, 2: the first break puts p at 2, the second
  // moves it to 5, which is the end, and the loop stops.
  _lineMap.push_back(0);
  for (const char *p = _code; (p = static_cast<const char *>(memchr(p, '\n', size_t(end - p)))) && ++p < end;)
    _lineMap.push_back(int32_t(p - _code));
}

const char *SQCompilationContext::findLine(int line)
{
  // An empty map means "not built yet". An empty source leaves it empty, and every lookup then
  // yields null.
  if (_lineMap.empty())
    buildLineMap();
  if (line < 1 || size_t(line) > _lineMap.size())
    return nullptr;
  // The result points into the whole source and is not cut at the line's end; buildSourceWindow
  // measures the line with lineLength.
  return _code + _lineMap[size_t(line) - 1];
}

// Writes the previous line, the reported line with a marker row, and the next line. For "x = foo"
// with column 4 and width 3 the marker row is four spaces, "^" and two dashes. Line -1, used by
// errors without a position, finds none of the three lines and leaves out untouched.
void SQCompilationContext::buildSourceWindow(int line, int column, int width, std::string &out)
{
  const char *codeEnd = _code + _codeSize;
  // The length of the line at `start`, up to its break, a zero byte or the end of the text.
  auto lineLength = [&](const char *start) {
    size_t length = size_t(codeEnd - start);
    // Each search is bounded by the length found so far, so whichever stop character comes first
    // decides the result, whatever the order of the three.
    for (const char stop : {'\n', '\r', '\0'})
      if (const void *p = memchr(start, stop, length))
        length = size_t(static_cast<const char *>(p) - start);
    return length;
  };
  auto isBlank = [](const char *text, size_t length) {
    for (size_t i = 0; i < length; ++i)
      if (!is_window_blank(text[i]))
        return false;
    return true;
  };
  // A neighbouring line is shown unless it is blank.
  auto appendNeighbour = [&](const char *start) {
    const size_t length = lineLength(start);
    if (!isBlank(start, length))
      out.append("\n").append(start, length);
  };

  // The limits are tested before the arithmetic because overflowing a signed int is undefined
  // behaviour.
  const char *prev = line > INT32_MIN ? findLine(line - 1) : nullptr;
  const char *cur = findLine(line);
  const char *next = line < INT32_MAX ? findLine(line + 1) : nullptr; // the last line a "#pos:" can name

  if (prev)
    appendNeighbour(prev);
  if (cur)
  {
    const size_t length = lineLength(cur);
    out.append("\n").append(cur, length).append("\n");
    // A "#pos:" directive can put the column far beyond the line: the marker stays at most one past
    // the line's end, so a report never builds a window of the column's size.
    const size_t markerColumn = column > 0 ? std::min(size_t(column), length) : 0;
    out.append(markerColumn, ' ');
    out.push_back('^');
    // The caret covers the first column, so width - 1 dashes follow, cut at the line's end. With
    // the caret already past the end the difference is 0 and no dash is written.
    if (width > 1)
      out.append(std::min(size_t(width - 1), length - markerColumn), '-');
  }
  if (next)
    appendNeighbour(next);
  if (prev || cur || next)
    out.append("\n");
}

// ---- suppression ----

bool SQCompilationContext::commentsContain(const LineCommentsList &list, const char *pattern) const
{
  for (const CommentData &c : list)
    if (strstr(c.text, pattern))
      return true;
  return false;
}

// Needs a non-null _comments, which isDisabled has checked before calling. A hit is final; a miss
// records how far the search got, so later reports of the same id look just at newer lines.
bool SQCompilationContext::fileWideSuppressed(DiagnosticsId id)
{
  FileWideAnswer &answer = _fileWide[id];
  if (answer.hit)
    return true;
  const DiagnosticDescriptor &d = diagnosticDescriptors[id];
  char byNumber[64];
  char byName[128];
  snprintf(byNumber, sizeof(byNumber), "-file:%c%d", severityPrefixes[d.severity], d.id);
  snprintf(byName, sizeof(byName), "-file:%s", d.textId);
  const size_t lines = _comments->lineCount();
  // The last line searched is searched again, because addComment may have put more comments on it
  // since. After a miss over 10 lines the next search starts at index 9.
  size_t from = answer.linesSearched ? answer.linesSearched - 1 : 0;
  for (size_t i = from; i < lines; ++i)
  {
    const LineCommentsList &list = _comments->_commentsList[i];
    if (commentsContain(list, byNumber) || commentsContain(list, byName))
    {
      answer.hit = true;
      return true;
    }
  }
  answer.linesSearched = uint32_t(lines);
  return false;
}

// Tests run from cheap to costly: the global flag, the comments on the reported line, then the
// whole file. Without a comment store the flag alone decides.
bool SQCompilationContext::isDisabled(DiagnosticsId id, int line, int /*column*/)
{
  SQ_COMPILER_CHECK(id < DI_NUM_OF_DIAGNOSTICS, "diagId < DI_NUM_OF_DIAGNOSTICS");
  const DiagnosticDescriptor &d = diagnosticDescriptors[id];
  if (d.disabled)
    return true;
  if (!_comments)
    return false;

  char byNumber[64];
  char byName[128];
  // A warning with id 213 gives "-w213". The file-wide mark "-file:w213" does not contain that
  // string, so it is left to fileWideSuppressed to find.
  snprintf(byNumber, sizeof(byNumber), "-%c%d", severityPrefixes[d.severity], d.id);
  snprintf(byName, sizeof(byName), "-%s", d.textId);
  const LineCommentsList &list = _comments->lineComment(line);
  if (commentsContain(list, byNumber) || commentsContain(list, byName))
    return true;
  return fileWideSuppressed(id);
}

// Has no descriptor and no file-wide form: the mark counts just for the line that carries it.
bool SQCompilationContext::isRequireDisabled(int line, int /*column*/)
{
  if (!_comments)
    return false;
  return commentsContain(_comments->lineComment(line), "-skip-require");
}

// ---- reports ----

void SQCompilationContext::vrenderDiagnosticHeader(DiagnosticsId id, std::string &out, va_list args)
{
  SQ_COMPILER_CHECK(id < DI_NUM_OF_DIAGNOSTICS, "diagId < DI_NUM_OF_DIAGNOSTICS");
  const DiagnosticDescriptor &d = diagnosticDescriptors[id];
  append_printf(out, "%s: ", severityNames[d.severity]);
  // Ids below 1 are shown without a code, as "WARNING: " and the message; id 213 would add "w213"
  // and the text id in brackets.
  if (d.id >= 1)
    append_printf(out, "%c%d (%s) ", severityPrefixes[d.severity], d.id, d.textId);
  append_formatted(out, d.format, args);
}

// The string is taken by pointer because va_start must not be given a parameter of reference type.
void SQCompilationContext::renderDiagnosticHeader(DiagnosticsId id, std::string *out, ...)
{
  va_list args;
  va_start(args, out);
  vrenderDiagnosticHeader(id, *out, args);
  va_end(args);
}

void SQCompilationContext::vreportDiagnostic(DiagnosticsId id, int line, int column, int width, va_list args)
{
  SQ_COMPILER_CHECK(id < DI_NUM_OF_DIAGNOSTICS, "diagId < DI_NUM_OF_DIAGNOSTICS");
  // Comes before any formatting, so a suppressed report builds no message. It reaches neither
  // handler.
  if (isDisabled(id, line, column))
    return;
  std::string text;
  vrenderDiagnosticHeader(id, text, args);
  const DiagnosticDescriptor &d = diagnosticDescriptors[id];
  emitDiagnostic(text.c_str(), line, column, width, d.id, d.textId,
    d.severity == DS_HINT ? SEV_HINT : SEV_WARNING);
}

void SQCompilationContext::reportDiagnostic(DiagnosticsId id, int line, int column, int width, ...)
{
  va_list args;
  va_start(args, width);
  vreportDiagnostic(id, line, column, width, args);
  va_end(args);
}

void SQCompilationContext::reportDiagnostic(DiagnosticsId id, const Node *node, ...)
{
  int line, column, width;
  node_span(node, line, column, width);
  va_list args;
  va_start(args, node);
  vreportDiagnostic(id, line, column, width, args);
  va_end(args);
}

// The message belongs to the caller and lives until this call returns, so a handler that wants to
// keep it has to copy it. The diagnostic handler is called whatever _raiseError says; the error
// handler needs that flag too.
void SQCompilationContext::emitDiagnostic(const char *message, int line, int column, int width, int intId,
  const char *textId, tagSQMessageSeverity severity)
{
  if (_host.diagHandler)
  {
    SQCompilerDiagnostic diag{intId, textId, line, column, width, message, _sourceName, severity == SEV_ERROR};
    _host.diagHandler(_host.vm, &diag);
  }
  // Only the error handler is shown the source window: without one, none is built.
  if (_raiseError && _host.errorHandler)
  {
    std::string window;
    buildSourceWindow(line, column, width, window);
    _host.errorHandler(_host.vm, severity, message, _sourceName, SQInteger(line), SQInteger(column),
      window.empty() ? nullptr : window.c_str());
  }
}

// Never returns normally. It formats into a stack buffer: after the 7-character prefix 2041 bytes
// remain, so at most 2040 characters of the message are kept. Both handlers and setLastError run
// before the throw, while buf is still alive.
void SQCompilationContext::vthrowError(int line, int column, int width, const char *format, va_list args)
{
  char buf[MESSAGE_BUFFER];
  static const char prefix[] = "ERROR: ";
  constexpr size_t prefixLen = sizeof(prefix) - 1;
  memcpy(buf, prefix, prefixLen);
  int n = vsnprintf(buf + prefixLen, sizeof(buf) - prefixLen, format, args);
  size_t len = prefixLen;
  if (n > 0)
    len += size_t(n) < sizeof(buf) - prefixLen ? size_t(n) : sizeof(buf) - prefixLen - 1;
  buf[len] = 0;
  // Nothing of this frame is left to destroy when the error is thrown: the unwinding passes it without a stop.
  emitDiagnostic(buf, line, column, width, -1, "", SEV_ERROR);
  if (_host.setLastError)
    _host.setLastError(_host.vm, buf, len);
  throw CompilerError();
}

void SQCompilationContext::throwError(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  // Without a position the line is -1, for which no source window is built and the error handler
  // receives null in its place.
  vthrowError(-1, -1, 0, format, args);
}

void SQCompilationContext::throwError(int line, int column, int width, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  vthrowError(line, column, width, format, args);
}

void SQCompilationContext::throwError(const Node *node, const char *format, ...)
{
  int line, column, width;
  node_span(node, line, column, width);
  va_list args;
  va_start(args, format);
  vthrowError(line, column, width, format, args);
}

// ---- process-wide switches ----

bool SQCompilationContext::enableWarning(const char *textId, bool state)
{
  // Changes the shared table, so it affects every context in the process. The first entry with
  // this name is switched, hints included; an unknown name changes nothing and returns false.
  for (DiagnosticDescriptor &d : diagnosticDescriptors)
    if (strcmp(d.textId, textId) == 0)
    {
      d.disabled = !state;
      return true;
    }
  return false;
}

bool SQCompilationContext::enableWarning(int id, bool state)
{
  for (DiagnosticDescriptor &d : diagnosticDescriptors)
    if (d.id == id)
    {
      d.disabled = !state;
      return true;
    }
  return false;
}

// Hints and static analysis warnings keep their present state.
void SQCompilationContext::switchSyntaxWarningsState(bool state)
{
  for (DiagnosticDescriptor &d : diagnosticDescriptors)
    if (d.severity == DS_WARNING && d.category != DC_STATIC_ANALYSIS)
      d.disabled = !state;
}

void SQCompilationContext::printAllWarnings(FILE *out)
{
  for (const DiagnosticDescriptor &d : diagnosticDescriptors)
  {
    fprintf(out, "w%d (%s)\n", d.id, d.textId);
    // Every conversion is shown as "***"; the format is only scanned, never handed to printf.
    for (const char *p = d.format; *p; ++p)
    {
      if (*p != '%')
      {
        fputc(*p, out);
        continue;
      }
      // An escaped percent sign takes two characters of the format and prints one.
      if (p[1] == '%')
      {
        fputc('%', out);
        ++p;
        continue;
      }
      ++p;
      // Skips flags, width, precision and length: in "%-5.2lf" p stops at "f", which the outer
      // loop then steps over. The test of *p must come first, since strchr also finds the
      // terminating zero.
      while (*p && strchr("-+ #0123456789.*hlLqjzt", *p))
        ++p;
      fputs("***", out);
      // A format that ends inside a conversion leaves p on the terminator; the outer ++p would
      // step past it.
      if (!*p)
        break;
    }
    fputs("\n\n", out);
  }
}
} // namespace SQCompilation
