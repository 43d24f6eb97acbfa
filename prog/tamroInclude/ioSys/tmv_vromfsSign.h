// The signature feed of vromfs dumps: the checker a loader hands the dump's bytes to, the three feed orders
// and the plain representation of packed files that the per-file order uses.
#pragma once
#include <generic/tmv_vector.h>
#include <ioSys/tmv_seqIo.h>
#include <ioSys/tmv_vromfsFormat.h>

class VromfsSignatureChecker
{
public:
  virtual ~VromfsSignatureChecker() = default;
  // Absorbs the next byte run; false means the data is unacceptable.
  virtual bool append(const void *data, int size) = 0;
  // Judges the signature against everything absorbed.
  virtual bool checkSignature(const void *signature, int size) = 0;
  // Whether a dump without signature may load.
  virtual bool allowAbsentSignature() const { return false; }
};

// A stream that feeds what is written into a checker; after the first refusal it ignores further writes.
class CheckerAdapter : public ISequentialSave
{
public:
  explicit CheckerAdapter(VromfsSignatureChecker &c) : checker(c) {}
  void write(const void *data, int size) override
  {
    if (!failed && size > 0 && !checker.append(data, size))
      failed = true;
  }
  const char *getTargetName() override { return "(signature checker)"; }
  void flush() override {}

  VromfsSignatureChecker &checker;
  bool failed = false;
};

// `sections` with the body as the loader chose it (plain for a signedPlain dump, else stored) and the
// packed flag clear; `extra` (may be null) is fed after the dump's own bytes.
bool check_vromfs_dump_signature(VromfsSignatureChecker &checker, const VromfsDumpSections &sections,
  const tmv::Span<const uint8_t> *extra);

enum
{
  VROMFS_PLAIN_OK = 0,
  VROMFS_PLAIN_BAD_ATTR = 1,
  VROMFS_PLAIN_NO_DICT = 2,
  VROMFS_PLAIN_SHORT_NAMEMAP = 3,
  VROMFS_PLAIN_BAD_DATA = 4, // a packed file whose zstd frame does not decode
};
// Writes the plain representation of one file; `ddict` is a ZSTD_DDict or null; `buf` the decoding buffer
// (null: a 16 KiB buffer for the call).
int get_vromfs_entry_plain_representation(EVirtualRomFsFileAttributes attr, tmv::Span<const char> data, void *ddict,
  IGenSave &out, tmv::Vector<char> *buf);
// The attribute of a file of a dump without attribute block.
EVirtualRomFsFileAttributes guess_vromfs_file_type(const char *name, const tmv::Span<const char> &data);
// Copies a decoder's output in pieces of the buffer's size until a read comes back short.
void copy_stream_buffered(IGenSave &out, IGenLoad &in, tmv::Vector<char> *buf);
