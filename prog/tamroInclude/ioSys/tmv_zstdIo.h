// zstd streams: ZstdLoadFromMemCB decompresses zstd data held in memory, ZstdLoadCB pulls the compressed
// bytes from another load stream, ZstdSaveCB compresses into a destination stream and ZstdDecompressSaveCB
// decompresses what is written to it into a destination stream. Strictly sequential: positioning and blocks
// are refused. Decoders made with `tmp` take their work memory from the calling thread's frame allocator
// and belong to that thread.
#pragma once
#include <ioSys/tmv_seqIo.h>
#include <stddef.h>
#include <stdint.h>

typedef struct ZSTD_DCtx_s ZSTD_DCtx;
typedef struct ZSTD_CCtx_s ZSTD_CCtx;
typedef struct ZSTD_DDict_s ZSTD_DDict;
typedef struct ZSTD_CDict_s ZSTD_CDict;
typedef struct ZSTD_inBuffer_s ZSTD_inBuffer;

class ZstdLoadFromMemCB : public ISequentialLoad
{
public:
  ZstdLoadFromMemCB() = default;
  ZstdLoadFromMemCB(tmv::Span<const char> src, const ZSTD_DDict *dict = nullptr, bool tmp = false)
  {
    initDecoder(src, dict, tmp);
  }
  ~ZstdLoadFromMemCB() override;
  ZstdLoadFromMemCB(const ZstdLoadFromMemCB &) = delete;
  ZstdLoadFromMemCB &operator=(const ZstdLoadFromMemCB &) = delete;

  bool initDecoder(tmv::Span<const char> src, const ZSTD_DDict *dict, bool tmp = false);
  void termDecoder();

  bool ceaseReading() override { return true; }
  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  const char *getTargetName() override { return nullptr; }
  // Refills the compressed input; false when there is none left.
  virtual bool supplyMoreData() { return false; }

protected:
  ZSTD_DCtx *dstrm = nullptr;
  const char *encDataBuf = nullptr;
  size_t encDataSize = 0;
  uint32_t encDataPos = 0;

  void createDecoder(const ZSTD_DDict *dict, bool tmp);
};

class ZstdLoadCB : public ZstdLoadFromMemCB
{
public:
  ZstdLoadCB() = default;
  ZstdLoadCB(IGenLoad &src, int in_size, const ZSTD_DDict *dict = nullptr, bool tmp = false)
  {
    open(src, in_size, dict, tmp);
  }
  ~ZstdLoadCB() override;

  // A caller that does not know the packed size passes a very large in_size (above 0x70000000): the source
  // is then left right after the compressed data by giving back what was read ahead.
  void open(IGenLoad &src, int in_size, const ZSTD_DDict *dict = nullptr, bool tmp = false);
  void close();

  bool ceaseReading() override;
  const char *getTargetName() override { return loadCb ? loadCb->getTargetName() : nullptr; }
  bool supplyMoreData() override;

protected:
  static constexpr int IN_BUF_SZ = 32768;
  uint32_t inBufLeft = 0;
  IGenLoad *loadCb = nullptr;
  char inBuf[IN_BUF_SZ];
};

class ZstdSaveCB : public ISequentialSave
{
public:
  // A known `content_size` (the bytes that will be written) goes into the frame and lets the compressor size
  // its work memory to it; writing another amount then fails at finish().
  ZstdSaveCB(IGenSave &dest, int level, int64_t content_size = -1);
  ~ZstdSaveCB() override;
  ZstdSaveCB(const ZstdSaveCB &) = delete;
  ZstdSaveCB &operator=(const ZstdSaveCB &) = delete;

  void write(const void *ptr, int size) override;
  const char *getTargetName() override { return destCb ? destCb->getTargetName() : nullptr; }
  // Emits what the compressor holds (not the staged bytes) and flushes the destination.
  void flush() override;
  // Completes the frame; must be called before the stream is destroyed. The destination is not flushed.
  void finish();

protected:
  static constexpr uint32_t STAGE_SZ = 32768;
  IGenSave *destCb;
  ZSTD_CCtx *zstrm;
  uint32_t stagedBytes = 0;
  uint32_t outPos = 0;
  uint32_t outBufSize;
  char *buf;

  void compress(const void *data, size_t size);
  void writeOut();
};

class ZstdDecompressSaveCB : public ISequentialSave
{
public:
  ZstdDecompressSaveCB(IGenSave &dest, const ZSTD_DDict *dict = nullptr, bool tmp = false, bool multi_frame = false);
  ~ZstdDecompressSaveCB() override;
  ZstdDecompressSaveCB(const ZstdDecompressSaveCB &) = delete;
  ZstdDecompressSaveCB &operator=(const ZstdDecompressSaveCB &) = delete;

  void write(const void *ptr, int size) override;
  const char *getTargetName() override { return destCb ? destCb->getTargetName() : nullptr; }
  void flush() override;
  void finish();
  bool doProcessStep(ZSTD_inBuffer *in);

  bool failed() const { return isFailed; }
  bool stopped() const { return isStopped; }

protected:
  static constexpr int OUT_BUF_SZ = 16384;
  IGenSave *destCb;
  ZSTD_DCtx *zstdStream;
  int processedIn = 0, processedOut = 0;
  bool atFrameStart = true;
  bool isStopped = false;
  bool isFailed = false;
  bool multiFrame;
  char outBuf[OUT_BUF_SZ];

  // One decoding call: true when it made progress and the frame goes on; `more` tells whether another call
  // on the same input can do more work.
  bool step(ZSTD_inBuffer &in, bool &more);
};
