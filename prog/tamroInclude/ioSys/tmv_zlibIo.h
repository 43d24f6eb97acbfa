// zlib streams: ZlibLoadCB inflates a zlib or raw deflate region of another load stream, BufferedZlibLoadCB
// adds a small read-ahead, ZlibSaveCB deflates into a destination stream and ZlibDecompressSaveCB inflates
// what is written to it into a destination stream. They are strictly sequential: positioning and blocks are
// refused. Corrupt or truncated compressed data is reported by the stream exceptions.
#pragma once
#include <ioSys/tmv_seqIo.h>
#include <zlib.h>

// Called (when set) before each decompression error with the stream's name and (kind << 16) | (code & 0xff):
// kind 1 initialisation, 2 inflation, 3 inflateEnd.
extern void (*tmv_on_zlib_error_cb)(const char *source_name, int code);

class ZlibLoadCB : public ISequentialLoad
{
public:
  explicit ZlibLoadCB(bool fatal_errors = true);
  ZlibLoadCB(IGenLoad &src, int in_size, bool raw = false, bool fatal_errors = true);
  ~ZlibLoadCB() override;
  ZlibLoadCB(const ZlibLoadCB &) = delete;
  ZlibLoadCB &operator=(const ZlibLoadCB &) = delete;

  // A caller that does not know the packed size passes a very large in_size (above 0x70000000): the source
  // is then left right after the deflate data by giving back what was read ahead.
  void open(IGenLoad &src, int in_size, bool raw = false);
  void close();

  bool ceaseReading() override;
  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  const char *getTargetName() override { return loadCb ? loadCb->getTargetName() : nullptr; }

  bool finished() const { return isFinished; }

protected:
  static constexpr int IN_BUF_SZ = 16384;

  bool isFinished = false;
  bool isStarted = false;
  bool raw = false;
  bool fatalErrors;
  IGenLoad *loadCb = nullptr;
  int inBufLeft = 0;
  z_stream strm;
  unsigned char inBuf[IN_BUF_SZ];

  static unsigned fetchInput(void *ctx, z_stream *strm);
  bool ensureStarted();
  // One inflation call into (p, n): the count, or -1 after a failure.
  int inflatePass(void *p, int n);
  int failed(int code, const char *where);
  void endInflater();
};

class BufferedZlibLoadCB : public ZlibLoadCB
{
public:
  using ZlibLoadCB::ZlibLoadCB;

  void open(IGenLoad &src, int in_size, bool raw = false)
  {
    curPos = totalOut = 0;
    ZlibLoadCB::open(src, in_size, raw);
  }
  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;

protected:
  static constexpr int OUT_BUF_SZ = 4096;
  unsigned char outBuf[OUT_BUF_SZ];
  int curPos = 0;
  int totalOut = 0;
};

// The deflate stream record; its destructor ends the stream.
class ZLibPacker
{
public:
  ZLibPacker() = default;
  ~ZLibPacker();
  ZLibPacker(const ZLibPacker &) = delete;
  ZLibPacker &operator=(const ZLibPacker &) = delete;

protected:
  z_stream strm;
  bool inited = false;
  void init(int level, bool raw);
};

class ZLibGeneralWriter : public ZLibPacker
{
public:
  ZLibGeneralWriter(IGenSave &dest, int level, bool raw);
  ~ZLibGeneralWriter();

  void packZflush(const void *data, int size, int flush);
  uint32_t totalIn = 0, totalOut = 0;

protected:
  static constexpr int BUF_SZ = 65536;
  unsigned char *buf;
  IGenSave *destCb;
};

class ZlibSaveCB : public ISequentialSave
{
public:
  ZlibSaveCB(IGenSave &dest, int level, bool raw = false);
  ~ZlibSaveCB() override;
  ZlibSaveCB(const ZlibSaveCB &) = delete;
  ZlibSaveCB &operator=(const ZlibSaveCB &) = delete;

  void write(const void *ptr, int size) override;
  const char *getTargetName() override { return destCb ? destCb->getTargetName() : nullptr; }
  void flush() override;

  void syncFlush();
  // Completes the deflate stream; must be called before the stream is destroyed.
  void finish();
  float getCompressionRatio() const;

protected:
  IGenSave *destCb;
  ZLibGeneralWriter *writer;
  bool isFinished = false;
};

class ZlibDecompressSaveCB : public ISequentialSave
{
public:
  ZlibDecompressSaveCB(IGenSave &dest, bool raw = false, bool fatal_errors = true);
  ~ZlibDecompressSaveCB() override;
  ZlibDecompressSaveCB(const ZlibDecompressSaveCB &) = delete;
  ZlibDecompressSaveCB &operator=(const ZlibDecompressSaveCB &) = delete;

  void write(const void *ptr, int size) override;
  const char *getTargetName() override { return destCb ? destCb->getTargetName() : nullptr; }
  void flush() override;

  void syncFlush();
  // Checks that the deflate stream reached its end.
  void finish();
  bool doProcessStep();

  bool finished() const { return isFinished; }
  bool failed() const { return isFailed; }

protected:
  static constexpr int OUT_BUF_SZ = 16384;
  IGenSave *destCb;
  bool isFinished = false;
  bool isFailed = false;
  bool fatalErrors;
  z_stream strm;
  unsigned char outBuf[OUT_BUF_SZ];

  void fail(int code, const char *where);
};

// Packs `size` bytes of `src` as one zlib stream into `dest`; returns the compressed size, -1 when the source
// ran short.
int zlib_compress_data(IGenSave &dest, int level, IGenLoad &src, int size);
