// The whitespace-at-line-end check over a raw source text. Only the position of a blank that a line end
// follows matters, so the text is searched sixteen bytes at a time for that pair; line feeds are counted only
// up to a finding.
#include "analyzer.h"
#include "../arena.h"
#include <sqstate.h>
#include <sqvm.h>
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace SQCompilation
{
namespace
{
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_end(char c) { return c == '\n' || c == '\r' || c == 0; }

// Positions p (p + 1 < length) where a space or tab is followed by a line end, in order.
class TrailingBlankFinder
{
public:
  TrailingBlankFinder(const char *text, size_t length) : _text(text), _length(length) {}

  // The next position, or false at the end.
  bool next(size_t &p)
  {
    for (;;)
    {
      if (_mask)
      {
        p = _base + size_t(__builtin_ctz(_mask));
        _mask &= _mask - 1;
        return true;
      }
      if (_pos + 1 >= _length)
        return false;
#ifdef __SSE2__
      // Bytes _pos .. _pos + 16 must exist: sixteen positions and the byte after each.
      if (_pos + 17 <= _length)
      {
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i *>(_text + _pos));
        const __m128i nxt = _mm_loadu_si128(reinterpret_cast<const __m128i *>(_text + _pos + 1));
        const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(cur, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(cur, _mm_set1_epi8('\t')));
        const __m128i end = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(nxt, _mm_set1_epi8('\n')),
                                           _mm_cmpeq_epi8(nxt, _mm_set1_epi8('\r'))),
          _mm_cmpeq_epi8(nxt, _mm_setzero_si128()));
        _mask = uint32_t(_mm_movemask_epi8(_mm_and_si128(blank, end)));
        _base = _pos;
        _pos += 16;
        continue;
      }
#endif
      const size_t q = _pos++;
      if (is_blank(_text[q]) && is_line_end(_text[q + 1]))
      {
        p = q;
        return true;
      }
    }
  }

private:
  const char *_text;
  size_t _length;
  size_t _pos = 0;
  size_t _base = 0;
  uint32_t _mask = 0;
};
} // namespace

void StaticAnalyzer::checkTrailingWhitespaces(HSRAVODIZVM vm, const char *sourceName, const char *text, size_t length)
{
  if (!vm || !text || length < 2)
    return;
  Arena arena(vm->_sharedstate->_alloc_ctx, "tmp");
  {
    // No comments: suppression comments do not reach this check.
    SQCompilationContext ctx(vm, &arena, sourceName, text, length, nullptr, true);
    TrailingBlankFinder finder(text, length);
    // Line feeds are counted up to `counted`; a carriage return ends a line for the test but starts none.
    int line = 1;
    size_t counted = 0, lineStart = 0, p;
    while (finder.next(p))
    {
      for (const char *lf; (lf = static_cast<const char *>(memchr(text + counted, '\n', p - counted)));)
      {
        ++line;
        counted = lineStart = size_t(lf - text) + 1;
      }
      counted = p;
      ctx.reportDiagnostic(DI_SPACE_AT_EOL, line, int(p - lineStart), 1);
    }
  }
  arena.release();
}
} // namespace SQCompilation
