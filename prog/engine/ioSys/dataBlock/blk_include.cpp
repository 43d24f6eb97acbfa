/*
 * Replaces an include statement with the contents of the named file inside the parser's own
 * buffer, so that parsing runs on into the included text. parseInclude() reads the name, lets
 * resolve_include_name() make a path of it, checks depth and recursion, and puts the bytes in
 * front of a zero byte that marks their end. A binary file is loaded and written out as text
 * first. The resolver is one pointer for the whole process, so it belongs to the setup before
 * parsing.
 */
#include "blk_include.h"
#include "blk_parser.h"
#include "blk_shared.h"
#include <debug/tmv_log.h>
#include <ioSys/tmv_dataBlockFormats.h>
#include <ioSys/tmv_memIo.h>

// Include resolution.

bool GenericRootIncludeFileResolver::resolveIncludeFile(String &fname)
{
  if (fname.empty())
    return false;
  if (fname[0] == '#')
  {
    // The rest is copied first because printf() overwrites fname: "#ui/a.blk" with root "game"
    // becomes "game/ui/a.blk".
    String rest(fname.str() + 1, strmem);
    fname.printf(0, "%s/%s", root.str(), rest.str());
    return true;
  }
  return fname[0] == '%';
}

static GenericRootIncludeFileResolver gen_root_inc_resv;
static DataBlock::IIncludeFileResolver *fresolve = nullptr;

// Only the pointer is kept, so r must live until another resolver is set.
void DataBlock::setIncludeResolver(IIncludeFileResolver *r) { fresolve = r; }

void DataBlock::setRootIncludeResolver(const char *root)
{
  gen_root_inc_resv.root.setStr(root && *root ? root : ".");
  fresolve = &gen_root_inc_resv;
}

bool DataBlock::resolveIncludePath(String &fname) { return fresolve ? fresolve->resolveIncludeFile(fname) : false; }

void dblk::resolve_include_name(String &name, const char *including_file)
{
  if (DataBlock::resolveIncludePath(name))
    return;
  const char *n = name.str();
  if (!*n || *n == '%' || !including_file || !*including_file || *n == '/' || *n == '\\')
    return;
  // This prefix keeps a name from being taken relative to the including file: ":/a.blk" becomes
  // "a.blk".
  if (name.length() >= 3 && n[0] == ':' && n[1] == '/')
  {
    String rest(n + 2, strmem);
    name = rest;
    return;
  }
  // Ends up just past the last separator: "cfg/main.blk" gives a prefix of 4 characters, so
  // "sub.blk" becomes "cfg/sub.blk".
  const char *cut = nullptr;
  for (const char *p = including_file; *p; p++)
    if (*p == '/' || *p == '\\' || *p == ':')
      cut = p + 1;
  if (cut)
    name.insert(0, including_file, int(cut - including_file));
}

// The include statement.

namespace
{
// The bytes of an included file, read in place; it reports the image the file came from, so that the forms
// sharing the image's name map (and dictionary) find them as a direct load does.
class IncludedBytesCB : public InPlaceMemLoadCB
{
public:
  IncludedBytesCB(const void *data, int size, VirtualRomFsData *fs) : InPlaceMemLoadCB(data, size), image(fs) {}
  VirtualRomFsData *getTargetVromFs() const override { return image; }

private:
  VirtualRomFsData *image;
};
} // namespace

bool DataBlockParser::parseInclude(DataBlock &blk, const char *stmt_start)
{
  const String savedFile(fileName, strmem);
  const int savedLine = curLine;
  TempString iname;
  if (!getValue(iname))
    return false;
  if (DataBlock::parseIncludesAsParams)
  {
    if (DataBlock::parseCommentsAsParams)
      flushPendingComments(blk, true);
    return addValue(blk, "@include", DataBlock::TYPE_STRING, iname);
  }
  String name(iname.str(), midmem);
  dblk::resolve_include_name(name, savedFile.str());
  auto fail = [&](const char *fmt) {
    failed = true;
    const String msg(0, fmt, name.str());
    blk.issue_error_parsing(savedFile.str(), savedLine, msg.str(), " ");
    return false;
  };
  if (includeNames.size() > uint32_t(dblk::MAX_INCLUDE_DEPTH))
    return fail("include files nested too deep at '%s'");
  // The resolved names are compared as text. Two spellings of one path do not match, and the depth
  // limit above is what ends such a loop.
  for (const String &open : includeNames)
    if (open == name)
      return fail("include file '%s' includes itself");
  // Called before the file is opened, so also for one that cannot be opened.
  if (fnotify)
    fnotify->onFileLoaded(name.str());

  dblk::IncludeFile file;
  if (!file.open(name.str(), robust))
    return fail("can't open include file '%s'");
  const int64_t len = file.length();
  // Keeps the buffer below 2^31 bytes, including the two bytes added after the file.
  if (len < 0 || len > 0x7FFFFFF0 - int64_t(buffer.size()))
    return fail("error loading include file '%s'");
  includeNames.push_back(name);
  setFileFromStack();
  includeLines.push_back(curLine);
  curLine = 1;
  if (DataBlock::parseCommentsAsParams)
    flushPendingComments(blk, true);

  // The statement becomes the end-of-include marker, and the file's bytes (plus CR LF) go in front of it.
  const uint32_t at = uint32_t(stmt_start - textStart);
  // Offsets are used because the edits can move the buffer, and rebase() must follow them. A
  // statement at 10 to 29 shrinks to a zero byte at 10; a file of 100 bytes then puts 102 in
  // front, and the marker lands at 112.
  const uint32_t stmtEnd = uint32_t(curp - textStart);
  buffer.erase(buffer.begin() + at + 1, buffer.begin() + stmtEnd);
  buffer[at] = 0;
  const uint32_t n = uint32_t(len);
  buffer.insert(buffer.begin() + at, n + 2, char(0));
  rebase(at, at);
  char *dst = buffer.data() + at;
  if (file.read(dst, n) != int64_t(n))
  {
    syntaxError("error loading include file");
    return false;
  }
  // Tested before zero bytes are blanked below, which would spoil a binary file. Text that starts
  // with a tab (9) or line feed (10) lies outside 1 to 6.
  if ((n >= 2 && uint8_t(dst[0]) >= 1 && uint8_t(dst[0]) <= 6) || (n >= 4 && memcmp(dst, "\0BBF", 4) == 0))
  {
    // A binary file goes in as its text form, so that it gives the same tree as its text would.
    logwarn("including binary file '%s', not fastest codepath", name.str());
    DataBlock inc;
    DynamicMemGeneralSaveCB text(tmpmem);
    bool ok;
    {
      // The stream reads dst in place, so the buffer stays untouched until the text is complete in
      // its own store.
      IncludedBytesCB crd(dst, int(n), file.image());
      ok = inc.loadFromStream(crd, name.str(), nullptr, n) && inc.saveToTextStream(text);
    }
    if (!ok || int64_t(text.size()) > 0x7FFFFFF0 - int64_t(buffer.size()))
      return fail("can't include binary BLK file '%s' into text");
    buffer.erase(buffer.begin() + at, buffer.begin() + at + n + 2);
    buffer.insert(buffer.begin() + at, text.data(), text.data() + text.size());
    buffer.insert(buffer.begin() + at + text.size(), {'\r', '\n'});
    rebase(at, at);
    lastItem = -1;
    return true;
  }
  dst[n] = '\r';
  dst[n + 1] = '\n';
  // A zero byte inside the file would pass for the end-of-include marker.
  for (uint32_t i = 0; i < n; i++)
    if (!dst[i])
      dst[i] = ' ';
  // A UTF-8 byte order mark belongs only at the start of a file, and here it would land in the
  // middle of the text.
  if (n > 2 && uint8_t(dst[0]) == 0xEF && uint8_t(dst[1]) == 0xBB && uint8_t(dst[2]) == 0xBF)
    buffer.erase(buffer.begin() + at, buffer.begin() + at + 3);
  rebase(at, at);
  lastItem = -1;
  return true;
}
