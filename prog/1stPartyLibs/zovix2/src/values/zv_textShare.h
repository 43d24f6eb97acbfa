// Storage of the short strings one document repeats (names, folder names, tags). A text seen a second time
// in one read gets storage that its later repeats in that read share: the tree holds the same values (string
// bytes are copied on write, so no holder sees the sharing), with one storage where there were many.
#pragma once
#include <zovix2/zv_parserVal.h>
#include <stddef.h>

namespace zv_read
{
// The thread's table of texts seen, live from the outermost scope's start to its end (one whole read);
// the table then lets go of every storage it held. Outside a scope nothing is shared.
class TextShareScope
{
public:
  TextShareScope();
  ~TextShareScope();
  TextShareScope(const TextShareScope &) = delete;
  TextShareScope &operator=(const TextShareScope &) = delete;

private:
  bool outermost = false;
};

// Texts of up to this many bytes are looked up.
constexpr size_t SHARED_TEXT_MAX = 32;

// Gives out the shared string for the text at data (a repeat within the read; its holders share one payload),
// as out.assign of that string would; false, out untouched, when the text is to be made as usual. data must point
// into the document being read (it is remembered until the scope ends).
bool share_text(const char *data, size_t length, ZvParserVal &out);
} // namespace zv_read
