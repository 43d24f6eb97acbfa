// Writers of the zstd-packed binary forms: the packed full form 2 and the shared-name-map forms 3 to 5.
#include <debug/tmv_log.h>
#include <ioSys/tmv_chainedMemIo.h>
#include <ioSys/tmv_dataBlockFormats.h>
#include <ioSys/tmv_fileIo.h>
#include <ioSys/tmv_genIo.h>
#include <ioSys/tmv_ioUtils.h>
#include <ioSys/tmv_memIo.h>
#include <ioSys/tmv_zstd.h>

namespace
{
constexpr int PACK_LEVEL = 18;
// Dumps this small are kept plain when compression does not make them smaller.
constexpr int SMALL_DUMP = 128;
// The frame size of form 2 lives in the upper 24 bits of its first word.
constexpr int64_t MAX_FORM2_FRAME = (int64_t(1) << 24) - 1;

void write_chain(IGenSave &cwr, const MemorySaveCB &mem)
{
  MemoryLoadCB rd(mem.getMem(), false);
  copy_stream_to_stream(rd, cwr, int(mem.getSize()));
}

void compress_into(IGenSave &cwr, IGenLoad &src, int64_t sz, int level, const ZSTD_CDict *cdict)
{
  const int64_t r = zstd_stream_compress_data_with_dict(cwr, src, size_t(sz), level, cdict);
  if (r < 0)
    throw IGenSave::SaveException("zstd compression failed", cwr.tell());
}

// Form 2 in memory: the size word, then the frame.
void pack_form2(const DataBlock &blk, MemorySaveCB &out, int approx_sz)
{
  MemorySaveCB plain(approx_sz > 0 ? approx_sz : 0);
  if (!blk.saveToStream(plain))
    throw IGenSave::SaveException("BLK cannot be written", 0);
  const uint32_t placeholder = 0;
  out.write(&placeholder, 4);
  MemoryLoadCB src(plain.getMem(), false);
  compress_into(out, src, plain.getSize(), PACK_LEVEL, nullptr);
  const int64_t frame = out.getSize() - 4;
  if (frame > MAX_FORM2_FRAME)
  {
    logerr("BLK packed frame of %lld bytes does not fit the 24-bit size of the packed form", (long long)frame);
    throw IGenSave::SaveException("BLK packed frame too big", 0);
  }
  const uint32_t word = uint32_t(frame) << 8 | dblk::BBF_full_binary_packed;
  const uint8_t le[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
  out.seekto(0);
  out.write(le, 4);
  out.seektoend();
}
} // namespace

// The frame is built in memory before anything reaches cwr, so a tree too big for the form leaves cwr as it
// was.
void dblk::pack_to_stream(const DataBlock &blk, IGenSave &cwr, int approx_sz)
{
  MemorySaveCB packed(0x4000);
  pack_form2(blk, packed, approx_sz);
  write_chain(cwr, packed);
}

bool dblk::pack_to_binary_file(const DataBlock &blk, const char *fname, int approx_sz)
{
  MemorySaveCB packed(0x4000);
  try
  {
    pack_form2(blk, packed, approx_sz);
  }
  catch (const IGenSave::SaveException &)
  {
    return false;
  }
  FullFileSaveCB cwr(fname);
  if (!cwr.isOpen())
    return false;
  try
  {
    write_chain(cwr, packed);
  }
  catch (const IGenSave::SaveException &)
  {
    cwr.close();
    return false;
  }
  return cwr.close() == 0;
}

void dblk::pack_shared_nm_dump_to_stream(IGenSave &cwr, IGenLoad &crd, int sz, int level, const ZSTD_CDict *cdict)
{
  const uint8_t packedForm = cdict ? BBF_shared_nm_binary_zd : BBF_shared_nm_binary_z;
  if (sz >= SMALL_DUMP)
  {
    cwr.write(&packedForm, 1);
    compress_into(cwr, crd, sz, level, cdict);
    return;
  }
  // A small dump is read once and tried in memory; the plain bytes stay at hand for the case that wins.
  char plain[SMALL_DUMP];
  const int n = sz > 0 ? sz : 0;
  crd.read(plain, n);
  MemorySaveCB z(256);
  InPlaceMemLoadCB src(plain, n);
  compress_into(z, src, n, level, cdict);
  if (n < z.getSize())
  {
    const uint8_t form = BBF_shared_nm_binary;
    cwr.write(&form, 1);
    cwr.write(plain, n);
  }
  else
  {
    cwr.write(&packedForm, 1);
    write_chain(cwr, z);
  }
}

bool DataBlock::saveBinDumpWithSharedNamemap(IGenSave &cwr, const DBNameMap *shared, bool pack,
  const ZSTD_CDict *cdict) const
{
  try
  {
    if (!pack)
    {
      const uint8_t form = dblk::BBF_shared_nm_binary;
      cwr.write(&form, 1);
      return saveDumpToBinStream(cwr, shared, false);
    }
    MemorySaveCB dump(0x20000);
    if (!saveDumpToBinStream(dump, shared, false))
      return false;
    MemoryLoadCB src(dump.getMem(), false);
    dblk::pack_shared_nm_dump_to_stream(cwr, src, int(dump.getSize()), dblk::SHARED_NM_PACK_LEVEL, cdict);
    return true;
  }
  catch (const IGenSave::SaveException &)
  {
    return false;
  }
}
