// The index block of a sound bank: written from a bank file, read back before a bank is rebuilt. After the tag
// come the header size, data size, packed size, bank size and blob count, the blobs, the bank's file name and
// one zstd frame of the data.
#include "resUpdSndBank.h"
#include "resUpdate.h"
#include <debug/tmv_log.h>
#include <ioSys/tmv_fileIo.h>
#include <ioSys/tmv_ioUtils.h>
#include <ioSys/tmv_zstdIo.h>
#include <osApiWrappers/tmv_direct.h>
#include <osApiWrappers/tmv_files.h>
#include <limits.h>
#include <string.h>

namespace
{
constexpr int ZSTD_LEVEL = 18;
// The data is decompressed in pieces of this size, so that a bogus data size costs no more memory than the
// frame gives.
constexpr int DATA_PIECE = 16 << 20;

void write_block(IGenSave &cwr, FullFileLoadCB &crd, const SoundBankData &bank, const char *bank_name)
{
  const int32_t first = int32_t(bank.chunks[0].offset);
  cwr.beginBlock();
  cwr.writeInt(int(SoundIndexData::TAG));
  const int hdrAt = cwr.tell();
  for (int i = 0; i < 3; i++)
    cwr.writeInt(0); // header size, data size and packed size, patched below
  cwr.writeInt(int(crd.getTargetDataSize()));
  cwr.writeInt(int(bank.chunks.size()));
  int32_t pos = first;
  for (size_t i = 0; i < bank.chunks.size(); i++)
  {
    const int32_t len = int32_t(bank.fsb[i].headersEnd - bank.fsb[i].chunkDataStart);
    const SoundIndexData::BlobData blob{int32_t(bank.chunks[i].offset), int32_t(bank.chunks[i].wholeSize), pos, len};
    cwr.write(&blob, sizeof(blob));
    pos += len;
  }
  const int nameLen = int(strlen(bank_name));
  const uint32_t zero = 0;
  cwr.writeInt(nameLen);
  cwr.write(bank_name, nameLen);
  cwr.write(&zero, -nameLen & 3);
  const int hdrEnd = cwr.tell();
  cwr.seekto(hdrAt);
  cwr.writeInt(hdrEnd - hdrAt);
  cwr.writeInt(pos);
  cwr.seekto(hdrEnd);

  {
    ZstdSaveCB zcwr(cwr, ZSTD_LEVEL, pos);
    crd.seekto(0);
    copy_stream_to_stream(crd, zcwr, first);
    for (const SoundBankData::FSB5Data &f : bank.fsb)
    {
      crd.seekto(int(f.chunkDataStart));
      copy_stream_to_stream(crd, zcwr, int(f.headersEnd - f.chunkDataStart));
    }
    zcwr.finish();
  }
  const int end = cwr.tell();
  cwr.seekto(hdrAt + 8);
  cwr.writeInt(end - hdrEnd);
  cwr.seekto(end);
  cwr.endBlock();
}

// Decompresses exactly `index.dataSize` bytes of one zstd frame of `index.packedSize` bytes.
bool read_data(IGenLoad &crd, SoundIndexData &index)
{
  if (index.packedSize <= 0)
    return false;
  ZstdLoadCB zcrd(crd, index.packedSize);
  bool ok = true;
  try
  {
    for (int64_t done = 0; ok && done < index.dataSize; done += DATA_PIECE)
    {
      const int piece = int(index.dataSize - done < DATA_PIECE ? index.dataSize - done : DATA_PIECE);
      index.data.resize(size_t(done + piece));
      int got = 0;
      for (int n = 1; got < piece && n > 0; got += n)
        n = zcrd.tryRead(index.data.data() + done + got, piece - got);
      ok = got == piece;
    }
    char more;
    ok = ok && zcrd.tryRead(&more, 1) == 0;
  }
  catch (const IGenLoad::LoadException &)
  {
    ok = false; // corrupt data; the decoder has said why
  }
  // Skips what the frame left unread, so that closing finds nothing pending.
  zcrd.ceaseReading();
  zcrd.close();
  return ok;
}

bool sizes_valid(const SoundIndexData &index)
{
  if (index.headerSize < 0 || index.dataSize < 0 || index.packedSize < 0 || index.bankSize < 0 ||
      index.dataSize > index.bankSize)
    return false;
  if (!index.blobs.empty() && index.blobs[0].chunkOffset > index.dataSize)
    return false;
  for (const SoundIndexData::BlobData &b : index.blobs)
    if (b.chunkOffset < 0 || b.chunkSize < 8 || b.dataPos < 0 || b.dataLen < 0 ||
        int64_t(b.dataPos) + b.dataLen > index.dataSize || int64_t(b.chunkOffset) + b.chunkSize > index.bankSize ||
        b.dataLen > b.chunkSize - 8)
      return false;
  return true;
}

// The block's content; false (logged) when it is not a valid index.
bool read_content(IGenLoad &crd, SoundIndexData &index)
{
  uint32_t tag = 0;
  if (crd.tryRead(&tag, 4) != 4 || tag != SoundIndexData::TAG)
    return logerr("file is not a valid sound index (missing SNDI block)"), false;
  const int hdrAt = crd.tell();
  int32_t sizes[5];
  if (crd.tryRead(sizes, int(sizeof(sizes))) != int(sizeof(sizes)))
    return logerr("file is not a valid sound index"), false;
  index.headerSize = sizes[0];
  index.dataSize = sizes[1];
  index.packedSize = sizes[2];
  index.bankSize = sizes[3];
  index.blobCount = sizes[4];
  // The block's length comes from the same bytes: the records must also fit in what the stream still holds,
  // or a bogus count would have a vector of up to a gigabyte made and cleared before the short read fails.
  int64_t room = crd.getBlockRest();
  if (const int64_t streamSize = crd.getTargetDataSize(); streamSize >= 0 && streamSize - crd.tell() < room)
    room = streamSize - crd.tell();
  if (index.blobCount < 0 || index.blobCount > room / int64_t(sizeof(SoundIndexData::BlobData)))
    return logerr("failed to read blob data for index file"), false;
  const int blobBytes = index.blobCount * int(sizeof(SoundIndexData::BlobData));
  index.blobs.resize(size_t(index.blobCount));
  if (crd.tryRead(index.blobs.data(), blobBytes) != blobBytes)
    return logerr("failed to read blob data for index file"), false;
  crd.readString(index.bankName);

  const int headerRead = crd.tell() - hdrAt;
  if (headerRead != index.headerSize)
    return logerr("index header size mismatch for index file: %d read, %d expected", headerRead, index.headerSize),
           false;
  if (!sizes_valid(index))
    return logerr("file is not a valid sound index"), false;
  const int64_t streamSize = crd.getTargetDataSize();
  if ((streamSize >= 0 && crd.tell() + int64_t(index.packedSize) > streamSize) || index.packedSize > crd.getBlockRest())
    return logerr("compressed data size exceeds file size for index file"), false;
  if (index.dataSize > 0 && !read_data(crd, index))
    return logerr("failed to read compressed data for index file"), false;
  return true;
}
} // namespace

bool SoundIndexData::load(IGenLoad &crd)
{
  *this = SoundIndexData();
  const int level = crd.getBlockLevel();
  bool ok;
  try
  {
    crd.beginBlock();
    ok = read_content(crd, *this);
    crd.endBlock();
  }
  catch (const IGenLoad::LoadException &)
  {
    logerr("file is not a valid sound index");
    if (crd.getBlockLevel() > level)
      try
      {
        crd.endBlock();
      }
      catch (const IGenLoad::LoadException &)
      {
        // the block runs past the stream; the run stops here anyway
      }
    return false;
  }
  return ok && blobCount > 0 && !data.empty();
}

bool write_index_for_sound_bank_to_stream(const char *bank_fn, IGenSave &cwr)
{
  FullFileLoadCB crd(nullptr);
  if (!crd.open(bank_fn, DF_READ))
    return logerr("failed to open bank file %s", bank_fn), false;
  SoundBankData bank;
  try
  {
    if (crd.getTargetDataSize() > INT_MAX || !bank.load(crd))
      return logerr("failed to parse bank file %s", bank_fn), false;
    write_block(cwr, crd, bank, dd_get_fname(bank_fn));
  }
  catch (const TamroException &e)
  {
    return logerr("failed to write the index of bank file %s: %s", bank_fn, e.message()), false;
  }
  return true;
}
