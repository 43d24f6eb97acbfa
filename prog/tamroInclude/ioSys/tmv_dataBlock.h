// DataBlock: a tree of named blocks with ordered, typed, named params. All blocks of one tree share one
// storage (name map, string pages, block pools and, after a binary load, a read-only area); a block's params
// and child list stay in the read-only area until the block is first edited.
#pragma once
#include <stddef.h>
#include <math/tmv_color.h>
#include <math/tmv_ipoint2.h>
#include <math/tmv_ipoint3.h>
#include <math/tmv_ipoint4.h>
#include <math/tmv_matrix.h>
#include <math/tmv_point2.h>
#include <math/tmv_point3.h>
#include <math/tmv_point4.h>
#include <stdint.h>
#include <util/tmv_safeArg.h>

class String;
class IGenLoad;
class IGenSave;
typedef struct ZSTD_CDict_s ZSTD_CDict;
typedef struct ZSTD_DDict_s ZSTD_DDict;
// The value types of params, one line each: the word in the accessor names, the value type, how it is passed,
// and its type code. Every typed accessor of DataBlock is generated from this table.
#define TMV_DATABLOCK_VALUE_TYPES(F)                   \
  F(Str, const char *, const char *, TYPE_STRING)      \
  F(Int, int, int, TYPE_INT)                           \
  F(Real, float, float, TYPE_REAL)                     \
  F(Point2, Point2, const Point2 &, TYPE_POINT2)       \
  F(Point3, Point3, const Point3 &, TYPE_POINT3)       \
  F(Point4, Point4, const Point4 &, TYPE_POINT4)       \
  F(IPoint2, IPoint2, const IPoint2 &, TYPE_IPOINT2)   \
  F(IPoint3, IPoint3, const IPoint3 &, TYPE_IPOINT3)   \
  F(Bool, bool, bool, TYPE_BOOL)                       \
  F(E3dcolor, E3DCOLOR, E3DCOLOR, TYPE_E3DCOLOR)       \
  F(Tm, TMatrix, const TMatrix &, TYPE_MATRIX)         \
  F(Int64, int64_t, int64_t, TYPE_INT64)               \
  F(IPoint4, IPoint4, const IPoint4 &, TYPE_IPOINT4)

// Reads return the zero value of the type (null for strings) when the param is missing or of another type;
// sets by name and adds return the param's index, or -1 when the block refuses the param (reported).
#define TMV_DATABLOCK_DECLARE_ACCESS(X, T, ARG, CODE)  \
  T get##X(int idx) const;                              \
  T get##X(const char *name) const;                     \
  T get##X(const char *name, ARG def) const;            \
  T get##X##ByNameId(int name_id, ARG def) const;       \
  bool set##X(int idx, ARG v);                          \
  int set##X(const char *name, ARG v);                  \
  int set##X##ByNameId(int name_id, ARG v);             \
  int add##X(const char *name, ARG v);                  \
  int addNew##X##ByNameId(int name_id, ARG v);

class DBNameMap;
class IGenLoad;
struct DataBlockShared;
struct DataBlockOwned;

// Text writers and the read-only dump block.
class BufferedWriter;
class RoDataBlock;

class DataBlock
{
public:
  enum ParamType : uint8_t
  {
    TYPE_NONE,
    TYPE_STRING,
    TYPE_INT,
    TYPE_REAL,
    TYPE_POINT2,
    TYPE_POINT3,
    TYPE_POINT4,
    TYPE_IPOINT2,
    TYPE_IPOINT3,
    TYPE_BOOL,
    TYPE_E3DCOLOR,
    TYPE_MATRIX,
    TYPE_INT64,
    TYPE_IPOINT4,
    TYPE_UNKNOWN,
    TYPE_COUNT
  };

  static constexpr uint32_t maxBlocksCount = 65535;
  static constexpr uint32_t maxParamsCount = 65535;
  // Every name id of a tree stays below this (param records keep 24 bits of it).
  static constexpr uint32_t maxNameIdCount = 1u << 24;
  // firstRoBlock / paramsOfs of an owned child list / owned params.
  static constexpr uint32_t OWNED = 0xFFFFFFFFu;
  static constexpr uint32_t TOP_MOST_BIT = 0x80000000u;
  static constexpr uint32_t NAME_ID_MASK = 0x3FFFFFFFu;
  static constexpr uint32_t STRING_NAME_BIT = 0x80000000u;

  // An entry of an owned child list. The list follows out-of-line values whose sizes are multiples of 4 only,
  // so its entries are 4-byte aligned; this type lets them be indexed as an array all the same.
  typedef DataBlock *ChildPtr __attribute__((aligned(4)));

  struct Param
  {
    uint32_t nameId : 24;
    uint32_t type : 8;
    uint32_t v;
  };

  // Error sink of the current thread (installed by InstallReporterRAII); `fatal` tells whether the error
  // would have stopped the process without the sink.
  class IErrorReporterPipe
  {
  public:
    virtual void reportError(const char *error_text, bool fatal) = 0;
  };
  class InstallReporterRAII
  {
  public:
    explicit InstallReporterRAII(IErrorReporterPipe *pipe);
    ~InstallReporterRAII();
    InstallReporterRAII(const InstallReporterRAII &) = delete;
    InstallReporterRAII &operator=(const InstallReporterRAII &) = delete;

  private:
    IErrorReporterPipe *prev;
  };

  static DataBlock emptyBlock;
  // When set, a lookup of a child that expects a single block of its name logs the second one it meets.
  static bool singleBlockChecking;

  // Strict-mode switches: which classes of error are fatal.
  static bool fatalOnMissingVar;
  static bool fatalOnMissingFile;
  static bool fatalOnLoadFailed;
  static bool fatalOnBadVarType;
  static bool strongTypeChecking;
  static bool allowVarTypeChange;
  static void enableStrictMode();
  static void disableStrictMode();

  // A new tree: top-most, no name, no params, no children.
  DataBlock();
  // A child block of an existing tree (no name for a null name).
  DataBlock(DataBlockShared *shared, const char *name);
  // A block record built in place in the read-only area of a tree.
  DataBlock(DataBlockShared *shared, int name_id, uint16_t params, uint16_t blocks, uint32_t first_block,
    uint32_t params_ofs);
  ~DataBlock();
  // A new tree holding a deep copy of src and its name (not its file name).
  DataBlock(const DataBlock &src);
  // Takes over the tree of a top-most src (src is left without storage); copies any other block.
  DataBlock(DataBlock &&src);
  DataBlock &operator=(DataBlock &&src);
  DataBlock &operator=(const DataBlock &) = delete;
  // Same names, params (types, names, values) and children, in order; the trees may differ.
  bool operator==(const DataBlock &other) const;
  bool operator!=(const DataBlock &other) const { return !(*this == other); }

  bool topMost() const { return shared && (nameWord & TOP_MOST_BIT); }
  bool isOwned() const { return paramsOfs == OWNED; }
  bool isBlocksOwned() const { return firstRoBlock == OWNED; }
  bool hasNoNameId() const { return (nameWord & NAME_ID_MASK) == 0; }
  int getBlockNameId() const { return int(nameWord & NAME_ID_MASK) - 1; }
  int paramCount() const { return numParams; }
  int blockCount() const { return numBlocks; }
  bool isValid() const;

  // Names of the tree (the shared read-only map's ids first, then the tree's own).
  int addNameId(const char *name);
  int getNameId(const char *name) const;
  const char *getName(int name_id) const;
  uint32_t getNameCount() const;
  const char *getBlockName() const { return getName(getBlockNameId()); }
  // Adds to `shared_nm` the names of this tree: the read-only map's (unless it is `exclude`), then its own.
  void appendNamemapToSharedNamemap(DBNameMap &shared_nm, const DBNameMap *exclude) const;

  // Typed params: getX/setX/addX/addNewXByNameId for each value type of TMV_DATABLOCK_VALUE_TYPES. An Int read
  // also takes an int64 param whose value fits in 32 bits, an Int64 read also takes an int param.
  TMV_DATABLOCK_VALUE_TYPES(TMV_DATABLOCK_DECLARE_ACCESS)

  // The members behind the typed family. `rw`: the params are owned (false: they lie in the read-only area).
  template <typename T, bool rw>
  T getByNameId(int name_id, const T &def) const;
  // Sets param idx of owned params; false when its type does not take a T (reported unless a string).
  template <typename T>
  bool set(uint32_t idx, const T &v);
  // Appends to owned params without converting; -1 when name_id is not a name of the tree.
  template <typename T, bool rw = true>
  int addByNameId(int name_id, const T &v);
  template <typename T>
  int insertParamAt(uint32_t idx, uint32_t name_id, const T &v);
  template <bool rw>
  const Param &getParam(uint32_t idx) const;

  // Params and children as stored.
  int getParamType(uint32_t idx) const;
  int getParamNameId(uint32_t idx) const;
  const char *getParamName(uint32_t idx) const { return getName(getParamNameId(idx)); }
  // Param lookups by name id: -1 when none (a negative id matches nothing).
  int findParam(int name_id) const;
  int findParam(int name_id, int after) const;
  int findParamRev(int name_id, int before) const;
  int paramCountById(int name_id) const;
  // Gives param idx the name `name`, keeping its type and value.
  void changeParamName(uint32_t idx, const char *name);
  const Param *getParamsPtr() const;
  const char *getParamData(const Param &p) const;
  const DataBlock *getBlockROPtr() const;
  const ChildPtr *getBlockRWPtr() const;
  DataBlock *getBlock(uint32_t idx);
  const DataBlock *getBlock(uint32_t idx) const;
  DataBlock *getBlockRO(uint32_t idx);
  const DataBlock *getBlockRO(uint32_t idx) const;
  DataBlock *getBlockRW(uint32_t idx);
  const DataBlock *getBlockRW(uint32_t idx) const;
  // Child lookups by name id; -1 matches the children without a name.
  DataBlock *getBlockByName(int name_id, int after = -1, bool expect_single = false);
  const DataBlock *getBlockByName(int name_id, int after = -1, bool expect_single = false) const;
  int findBlock(int name_id, int after = -1) const;
  int findBlockRO(int name_id, int after = -1) const;
  int findBlockRW(int name_id, int after = -1) const;
  int findBlockRev(int name_id, int before) const;
  int blockCountById(int name_id) const;

  // Inserts a param at idx (past the end appends) and returns its index, or -1 when refused (reported): a name
  // id that is not a name of the tree, a full block, a type without a value. `value` points to the value's
  // bytes, for a string to its text (null: the empty string).
  int insertParamAt(uint32_t idx, uint32_t name_id, uint32_t type, const void *value);
  // Appends a child block (no name for a null name), also when one of that name exists; null at the limit.
  DataBlock *addNewBlock(const char *name);
  // addNewBlock(name) for a caller that already holds name_id, the id addNameId(name) gave in this tree (-2:
  // none held, taken as addNewBlock takes it).
  DataBlock *addNewBlockNamed(const char *name, int name_id);
  // Appends a deep copy of src named `name` (null: src's name); null for a null src or at the limit.
  DataBlock *addNewBlock(const DataBlock *src, const char *name);
  // The first child named `name` (null: the first unnamed one), made when there is none.
  DataBlock *addBlock(const char *name);
  bool removeBlock(uint32_t idx);
  // Removes every child of that name; false when there was none.
  bool removeBlock(const char *name);
  bool swapBlocks(uint32_t i, uint32_t j);
  bool removeParam(uint32_t idx);
  // Removes every param of that name; false when there was none.
  bool removeParam(const char *name);
  bool swapParams(uint32_t i, uint32_t j);
  void clearParams();
  // Removes all params and children; the block keeps its name and its storage record.
  void clearData();
  // Empties a whole tree (and its own names) or an unnamed child.
  void reset();
  void resetAndReleaseRoNameMap();
  // Moves an unnamed block into the tree of `other` (it must not outlive that tree), or into a fresh tree.
  void setSharedNameMapAndClearData(DataBlock *other);
  void changeBlockName(const char *name);

  // Replaces params and children by deep copies of src's (src may be any block, of this tree too); a non-null
  // fname also sets the tree's source file name (empty: none).
  void setFrom(const DataBlock *src, const char *fname = nullptr);
  void addParamsTo(DataBlock &dst) const;
  void appendParamsFrom(const DataBlock *src)
  {
    if (src)
      src->addParamsTo(*this);
  }

  // Storage.
  void createData();
  void deleteShared();
  uint32_t getUsedSize() const;
  uint32_t blocksOffset() const;
  uint32_t complexParamsSize() const;
  const char *roDataAt(uint32_t ofs) const;
  char *rwDataAt(uint32_t ofs);
  const char *rwDataAt(uint32_t ofs) const;
  char *insertAt(uint32_t at, uint32_t n);
  char *insertAt(uint32_t at, uint32_t n, const char *src);
  char *insertAt(uint32_t at, const Param &p) { return insertAt(at, sizeof(Param), (const char *)&p); }
  // insertParamAt past its checks, for a caller that made them: the block owned, idx <= numParams, room for
  // one more param, a name of the tree and a type with a value.
  int storeParamAt(uint32_t idx, uint32_t name_id, uint32_t type, const void *value);
  uint32_t allocateNewString(const char *s, size_t len);
  uint32_t insertNewString(const char *s, size_t len);
  const char *getParamString(int v) const;
  void convertToOwned();
  void convertToBlocksOwned();
  void shrink();
  size_t memUsed() const;
  size_t memUsed_() const;

  // Codes above the last type read as TYPE_UNKNOWN.
  static uint32_t typeIndex(uint32_t type) { return type < TYPE_UNKNOWN ? type : uint32_t(TYPE_UNKNOWN); }
  static uint32_t typeSize(uint32_t type);
  static const char *typeName(uint32_t type);
  static const char *typeShortName(uint32_t type);

  // The older binary layout (files that begin with 00 42 42 46, version 3). doLoadFromStreamBBF3 reads the body
  // that follows the 12-byte header into a tree the caller has reset; loadFromStreamBBF3 reads one block
  // record and its children, with `slots` mapping name slots to tree name ids (-1: no name) and `strings`
  // holding the strings of the body by index.
  bool doLoadFromStreamBBF3(IGenLoad &crd);
  bool loadFromStreamBBF3(IGenLoad &crd, const int *slots, const int *slots_end, const DBNameMap &strings);

  // Error reports: each is silent, goes to the thread's sink, is fatal or is logged (strict-mode switches and
  // the tree's robust flags decide).
  void issue_error_missing_param(const char *param_name, int type) const;
  void issue_error_missing_file(const char *fname, const char *desc) const;
  void issue_error_load_failed(const char *fname, const char *desc) const;
  void issue_error_load_failed_ver(const char *fname, unsigned expected, unsigned found) const;
  void issue_error_parsing(const char *fname, int line, const char *msg, const char *line_text) const;
  void issue_error_bad_type(const char *param_name, int type, int existing_type, const char *fname) const;
  void issue_error_bad_type(int param_name_id, int type, int existing_type) const;
  void issue_error_bad_value(const char *param_name, const char *value, int type, const char *fname,
    int line) const;
  void issue_error_bad_type_get(int block_name_id, int param_name_id, int queried_type, int stored_type) const;
  void issue_deprecated_type_change(int param_name_id, int new_type, int existing_type) const;
  void issue_warning_huge_string(const char *param_name, const char *value, const char *fname, int line) const;
  // The tree's source name for messages ("unknown" without one; true also hides names of unnamed texts).
  const char *resolveFilename(bool hide_unnamed_text = false) const;

  // BLK text writers and copies from a read-only dump block.
  // The indented (CR LF) and compact (LF) text of the block's content; `buf_size` 0 means 1024. False when the
  // stream failed (its save exception ends here).
  bool saveToTextStream(IGenSave &cwr, int buf_size = 0) const;
  bool saveToTextStreamCompact(IGenSave &cwr, int buf_size = 0) const;
  // The writer behind every text form: `level` below 0 selects the compact layout; `limited` the preview with a
  // line budget (`max_lines`) and a depth budget (`max_depth`). False when the line budget ran out.
  template <bool limited>
  bool writeText(BufferedWriter &cb, int level, int *max_lines, int max_depth) const;
  // Replaces the params (setParamsFrom) or params and children (setFrom) by copies of a read-only block's.
  void setParamsFrom(const RoDataBlock &src);
  void setFrom(const RoDataBlock &src);

  // The tree's storage and this block's place in it; the tree's own code and its loaders and writers use these.
  DataBlockShared *shared = nullptr;
  uint32_t nameWord = 0; // name id + 1 in bits 0-29, top-most in bit 31
  uint16_t numParams = 0;
  uint16_t numBlocks = 0;
  uint32_t firstRoBlock = 0;
  uint32_t paramsOfs = 0;
  DataBlockOwned *data = nullptr;

  // Routes one formatted report; `quiet_flags`: tree flags that silence it when no sink is installed.
  void issueReport(int line, uint32_t quiet_flags, bool fatal, const char *fmt, const TamroSafeArg *args,
    int n) const;
  template <typename... A>
  void issue(int line, uint32_t quiet_flags, bool fatal, const char *fmt, const A &...a) const
  {
    TMV_SAFE_ARGS(args, a);
    issueReport(line, quiet_flags, fatal, fmt, args, int(sizeof...(A)));
  }

private:
  uint32_t treeFlags() const;
  bool inRoArea(const DataBlock *b) const;
  void destroyChild(DataBlock *b);
  // Makes the params owned for a write; false for a block that takes no params (the shared empty block, a
  // moved-from block).
  bool prepareParamsWrite();
  // Name id for a param named by a writer; -1 (reported) for a null name or a full name map.
  int paramNameId(const char *name);
  void checkAddType(int name_id, uint32_t type) const;
  template <typename T>
  T readParam(const Param &p, const char *value, const T &def) const;
  template <typename T>
  T getAt(int idx) const;
  template <typename T>
  T getRequired(const char *name) const;
  template <typename T>
  T getOr(int name_id, const T &def) const;
  template <typename T>
  bool setAt(int idx, const T &v);
  template <typename T>
  int setByName(const char *name, const T &v);
  template <typename T>
  int setById(int name_id, const T &v);
  template <typename T>
  int addByName(const char *name, const T &v);
  template <typename T>
  int addNewById(int name_id, const T &v);
  DataBlock *addCopyOf(const DataBlock &src, const char *name);

  // Text and binary forms: the BLK text parser, the binary reader and writer.
public:
  // Told the name of every file a load opens.
  class IFileNotify
  {
  public:
    virtual void onFileLoaded(const char *fname) = 0;
  };
  // Offered every include name before the parser opens it; true means the (possibly rewritten) name is final.
  class IIncludeFileResolver
  {
  public:
    virtual bool resolveIncludeFile(String &fname) = 0;
  };

  // Parser switches (process-wide, false at start).
  static bool parseCommentsAsParams;
  static bool parseIncludesAsParams;
  static bool parseOverridesIgnored;
  static bool parseOverridesNotApply;
  static bool allowSimpleString;
  static bool writeOneParamBlockCompact;

  static void setIncludeResolver(IIncludeFileResolver *r);
  // Names "#REST" then open as "<root>/REST" ("." for a null or empty root).
  static void setRootIncludeResolver(const char *root);
  static bool resolveIncludePath(String &fname);

  // Converts one value text (zero-terminated, `value_end` just past its zero) to `type` and inserts the param at
  // `at` (appended when negative); the index used, or -1 after the error was reported.
  int addParam(const char *name, int type, const char *value, const char *value_end, int line, const char *fname,
    int at = -1);
  // addParam for a caller that already holds name_id, the id addNameId(name) gave in this tree (-2: none held,
  // taken as addParam takes it).
  int addParamNamed(const char *name, int name_id, int type, const char *value, const char *value_end, int line,
    const char *fname, int at = -1);

  // Loads a file of any BLK form; a name without an extension is also tried with ".blk".
  bool load(const char *fname, IFileNotify *fnotify = nullptr);
  // Parses BLK text; fname only names the text in messages, except ".patch", which parses on top of the
  // existing content instead of clearing it.
  bool loadText(const char *text, int len, const char *fname = nullptr, IFileNotify *fnotify = nullptr);
  // Loads any form from the stream's position; hint_size is the expected byte count (0: unknown).
  bool loadFromStream(IGenLoad &crd, const char *fname = nullptr, IFileNotify *fnotify = nullptr,
    unsigned hint_size = 0);

  // Reads one binary body (the form byte already consumed) into this root; `ro` is the shared read-only name
  // map the body's ids continue, `dedup` selects the shared-param-run body.
  bool loadFromBinDump(IGenLoad &crd, const DBNameMap *ro, bool dedup = false);
  // Form byte 1 or 6 and a self-contained body.
  bool saveToStream(IGenSave &cwr) const;
  bool saveToStreamDedup(IGenSave &cwr) const;
  // Names section and body (no form byte); `ro`: the shared map the body will be read with, or null.
  bool saveDumpToBinStream(IGenSave &cwr, const DBNameMap *ro, bool dedup = false) const;
  // The body after the names section, every name id expressed in `names`; write errors throw.
  void saveToBinStreamWithoutNames(const DataBlockShared &names, IGenSave &cwr, bool dedup) const;
  // Form 3 against the shared map; with `pack` form 4 (or 5 with `cdict`), or form 3 when a dump of under
  // 128 bytes does not get smaller. False when the dump or a write fails.
  bool saveBinDumpWithSharedNamemap(IGenSave &cwr, const DBNameMap *shared, bool pack = false,
    const ZSTD_CDict *cdict = nullptr) const;
  // Reads form 1, 3, 4, 5 or 6 from any stream, given the shared map (and the dictionary of form 5).
  bool loadBinDumpWithSharedNamemap(IGenLoad &crd, const DBNameMap *shared, const ZSTD_DDict *ddict = nullptr);
};
