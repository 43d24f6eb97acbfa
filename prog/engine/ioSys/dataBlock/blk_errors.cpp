/*
 * Turns problems met while loading, reading or editing a tree into messages and decides where they
 * go. The issue_* methods and the dblk::report_* functions supply the text, the tree flags that
 * may silence it and whether it is fatal; issueReport() then hands it to the thread's reporter,
 * the fatal handler or the log. The static switches that make a kind of problem fatal hold for the
 * whole process, while a reporter is installed per thread. The warning about long strings bypasses
 * this path and goes straight to the log.
 */
#include "blk_errors.h"
#include "blk_shared.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <memory/tmv_memBase.h>
#include <string.h>
#include <util/tmv_string.h>

// The origin that fatal errors and log lines of the reports carry.
static const char *const BLK_ERRORS_FILE = "prog/engine/ioSys/dataBlock/blk_errors.cpp";

// The reporter in force on this thread, or null. It is not owned, so a pipe must outlive the
// InstallReporterRAII that set it.
static thread_local DataBlock::IErrorReporterPipe *tls_reporter = nullptr;

bool DataBlock::fatalOnMissingVar = true;
bool DataBlock::fatalOnMissingFile = true;
bool DataBlock::fatalOnLoadFailed = true;
bool DataBlock::fatalOnBadVarType = true;
bool DataBlock::strongTypeChecking = false;
bool DataBlock::allowVarTypeChange = false;

// Sets the four fatalOn switches together; strongTypeChecking and allowVarTypeChange keep their
// values.
static void set_strict(bool on)
{
  DataBlock::fatalOnMissingFile = DataBlock::fatalOnLoadFailed = DataBlock::fatalOnBadVarType =
    DataBlock::fatalOnMissingVar = on;
}
void DataBlock::enableStrictMode() { set_strict(true); }
void DataBlock::disableStrictMode() { set_strict(false); }

// A null pipe leaves the current reporter in place. The destructor puts back the reporter found
// here, so nested installers must end in reverse order, on the thread that made them.
DataBlock::InstallReporterRAII::InstallReporterRAII(IErrorReporterPipe *pipe) : prev(tls_reporter)
{
  if (pipe)
    tls_reporter = pipe;
}
DataBlock::InstallReporterRAII::~InstallReporterRAII() { tls_reporter = prev; }

// Indexed by type value, so the entries here and in the short names below must keep the order of
// the type constants.
static const char *const type_names[DataBlock::TYPE_COUNT] = {"none", "string", "int", "real", "point2", "point3",
  "point4", "ipoint2", "ipoint3", "bool", "e3dcolor", "tm", "int64", "ipoint4", "unknown"};
static const char *const type_short_names[DataBlock::TYPE_COUNT] = {"none", "t", "i", "r", "p2", "p3", "p4", "ip2",
  "ip3", "b", "c", "m", "i64", "ip4", "err"};

const char *DataBlock::typeName(uint32_t type) { return type_names[typeIndex(type)]; }
const char *DataBlock::typeShortName(uint32_t type)
{
  return type_short_names[typeIndex(type)];
}

const char *DataBlock::resolveFilename(bool hide_unnamed_text) const
{
  const char *src = shared ? shared->srcFile : nullptr;
  if (!src || !*src)
    return this == &emptyBlock ? "empty" : "unknown";
  if (hide_unnamed_text && strncmp(src, "BLK\n", 4) == 0)
    return "unknown";
  return src;
}

void DataBlock::issueReport(int line, uint32_t quiet_flags, bool fatal, const char *fmt, const TamroSafeArg *args,
  int n) const
{
  IErrorReporterPipe *sink = tls_reporter;
  // A tree flag silences a message only while no reporter is installed; a reporter gets it all the
  // same. With quiet_flags 0 no tree flag can silence the message.
  if (quiet_flags && (treeFlags() & quiet_flags) && !sink)
    return;
  String msg(strmem);
  msg.vprintf(0, fmt, args, n);
  const char *text = msg.str();
  // The finished text travels as the argument of "%s", so a percent sign in a file name or value
  // is not read as a format a second time.
  const TamroSafeArg text_arg(text);
  // A reporter replaces both the fatal handler and the log: fatal is only passed on to it, and
  // execution continues here.
  if (sink)
    sink->reportError(text, fatal);
  else if (fatal)
    _core_fatal_fmt(BLK_ERRORS_FILE, line, "%s", &text_arg, 1);
  else
  {
    __log_set_ctx(BLK_ERRORS_FILE, line, LOGLEVEL_ERR, true);
    logmessage_fmt(LOGLEVEL_ERR, "%s", &text_arg, 1);
  }
}

using namespace dblk;

void DataBlock::issue_error_missing_param(const char *param_name, int type) const
{
  issue(__LINE__, TREE_ROBUST_ACCESS, fatalOnMissingVar,
    "BLK param missing: block='%s', param='%s' in file '%s' (req type: %s)", getBlockName(), param_name,
    resolveFilename(), typeName(uint32_t(type)));
}

void DataBlock::issue_error_missing_file(const char *fname, const char *desc) const
{
  issue(__LINE__, TREE_ROBUST_LOAD, fatalOnMissingFile, "%s: '%s'", desc, fname);
}

void DataBlock::issue_error_load_failed(const char *fname, const char *desc) const
{
  const bool robust = treeFlags() & TREE_ROBUST_LOAD;
  // With a description, a robust tree still reports the failure but never as fatal. Without one,
  // the general text is used and the robust flag silences it, unless a reporter is installed.
  if (desc)
    issue(__LINE__, 0, robust ? false : fatalOnMissingFile, "%s, '%s'", desc, fname);
  else
    issue(__LINE__, TREE_ROBUST_LOAD, fatalOnMissingFile, "%s, '%s'", "BLK read error", fname);
}

void DataBlock::issue_error_load_failed_ver(const char *fname, unsigned expected, unsigned found) const
{
  const bool robust = treeFlags() & TREE_ROBUST_LOAD;
  issue(__LINE__, 0, robust ? false : fatalOnMissingFile, "BLK wrong format: %d, expected %d, '%s'", found,
    expected, fname);
}

void DataBlock::issue_error_parsing(const char *fname, int line, const char *msg, const char *line_text) const
{
  // Only a null or empty line_text is replaced: the single blank that parseInclude() passes is
  // printed as it is.
  issue(__LINE__, TREE_ROBUST_LOAD, fatalOnLoadFailed, "BLK error '%s',%d: %s:\n\n%s\n", fname ? fname : "<unknown>",
    line, msg, (line_text && *line_text) ? line_text : "unknown");
}

void DataBlock::issue_error_bad_type(const char *param_name, int type, int existing_type, const char *fname) const
{
  issue(__LINE__, TREE_ROBUST_LOAD, fatalOnBadVarType,
    "BLK param '%s' (type %s) already exists with type %s in file '%s', block '%s'", param_name,
    typeName(uint32_t(type)), typeName(uint32_t(existing_type)), fname, getBlockName());
}

void DataBlock::issue_error_bad_type(int param_name_id, int type, int existing_type) const
{
  issue_error_bad_type(getName(param_name_id), type, existing_type, resolveFilename());
}

void DataBlock::issue_error_bad_value(const char *param_name, const char *value, int type, const char *fname,
  int line) const
{
  issue(__LINE__, TREE_ROBUST_LOAD, fatalOnLoadFailed, "BLK invalid %s (type %s) value in line %d of '%s': '%s'",
    param_name, typeName(uint32_t(type)), line, fname, value);
}

void DataBlock::issue_error_bad_type_get(int block_name_id, int param_name_id, int queried_type,
  int stored_type) const
{
  // Reading an int64 as int is reported with the stored value and is not fatal, whatever
  // strongTypeChecking says.
  if (queried_type == TYPE_INT && stored_type == TYPE_INT64)
  {
    // The first int64 param of that name: another param of the name has fewer than 8 value bytes.
    int64_t v = 0;
    const Param *p = getParamsPtr();
    for (uint32_t i = 0; i < numParams; i++)
      if (p[i].nameId == uint32_t(param_name_id) && p[i].type == TYPE_INT64)
      {
        memcpy(&v, getParamData(p[i]), sizeof(v));
        break;
      }
    // The value is printed as two 32-bit halves, the lower one padded to 8 digits: 4294967301
    // splits into 1 and 5 and is shown as 0x100000005.
    issue(__LINE__, TREE_ROBUST_ACCESS, false, "BLK getInt() for int64=0x%X%08X: block='%s', param='%s'\nin file '%s'",
      uint32_t(uint64_t(v) >> 32), uint32_t(uint64_t(v)), getName(block_name_id), getName(param_name_id),
      resolveFilename());
    return;
  }
  issue(__LINE__, TREE_ROBUST_ACCESS, strongTypeChecking,
    "BLK param wrong type: block='%s', param='%s'\nQueried <%s(%s)> but type is <%s(%s)>\nin file '%s'",
    getName(block_name_id), getName(param_name_id), typeName(uint32_t(queried_type)),
    typeShortName(uint32_t(queried_type)), typeName(uint32_t(stored_type)), typeShortName(uint32_t(stored_type)),
    resolveFilename());
}

void DataBlock::issue_deprecated_type_change(int param_name_id, int new_type, int existing_type) const
{
  // A change between int and int64 counts as deprecated even when allowVarTypeChange is off.
  // Another change, such as int to string, is then reported through issue_error_bad_type(), which
  // can be fatal. Nothing is converted here.
  const bool int_widths = (new_type == TYPE_INT && existing_type == TYPE_INT64) ||
                          (new_type == TYPE_INT64 && existing_type == TYPE_INT);
  if (!allowVarTypeChange && !int_widths)
  {
    issue_error_bad_type(param_name_id, new_type, existing_type);
    return;
  }
  issue(__LINE__, TREE_ROBUST_ACCESS, false,
    "BLK deprecated type change for param '%s' from %s to %s (even if allowVarTypeChange=true) in block '%s'\n in "
    "file '%s'",
    getName(param_name_id), typeName(uint32_t(existing_type)), typeName(uint32_t(new_type)), getBlockName(),
    resolveFilename());
}

void DataBlock::issue_warning_huge_string(const char *param_name, const char *value, const char *fname,
  int line) const
{
  if (treeFlags() & TREE_ROBUST_LOAD)
    return;
  const size_t len = value ? strlen(value) : 0;
  // A null value has length 0 and ends here too. The limit also keeps value + len - 100 inside the
  // string and the two excerpts apart: for 250 characters they cover 0 to 99 and 150 to 249.
  if (len <= 200)
    return;
  __log_set_ctx(BLK_ERRORS_FILE, __LINE__, LOGLEVEL_WARN, true);
  logwarn("BLK parsed string for param '%s' is really long (%d bytes) in line %d of '%s': '%.100s ... %.100s'",
    param_name, len, line, fname, value, value + len - 100);
}

namespace dblk
{
// This and the three reports below pass no quiet flags and are not fatal, so a refused add is
// reported even in a robust tree.
void report_name_limit(const DataBlock &blk, const char *name)
{
  blk.issue(__LINE__, 0, false, "BLK name '%.100s' refused: the tree already holds %d names in file '%s'", name,
    blk.getNameCount(), blk.resolveFilename());
}

void report_block_limit(const DataBlock &blk, const char *name)
{
  blk.issue(__LINE__, 0, false, "DataBlock::addNewBlock(%s) blockCount=%d reaches limit of %d max blocks", name,
    blk.blockCount(), DataBlock::maxBlocksCount);
}

void report_param_limit(const DataBlock &blk, uint32_t name_id)
{
  blk.issue(__LINE__, 0, false, "BLK param '%s' refused: block '%s' already holds %d params in file '%s'",
    blk.getName(int(name_id)), blk.getBlockName(), blk.paramCount(), blk.resolveFilename());
}

void report_bad_param_name(const DataBlock &blk, uint32_t name_id)
{
  // ~0u is a name id of -1 after a cast to unsigned, as setParamsFrom() casts the result of
  // addNameId().
  if (name_id == ~0u)
    blk.issue(__LINE__, 0, false, "BLK param without a name refused in block '%s' in file '%s'", blk.getBlockName(),
      blk.resolveFilename());
  else
    blk.issue(__LINE__, 0, false, "BLK param refused: name id %d is not a name of the tree, block '%s' in file '%s'",
      name_id, blk.getBlockName(), blk.resolveFilename());
}
} // namespace dblk
