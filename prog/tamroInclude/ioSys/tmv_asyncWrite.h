// Output stream that writes a file forward through POSIX asynchronous I/O with two buffers: one is being
// written by the system while the caller appends into the other. Seeking to the end and block framing are
// refused. A write error puts the writer into its failed state: the data is dropped from then on.
#pragma once
#include <ioSys/tmv_genIo.h>
#include <aio.h>
#include <stdint.h>

enum class AsyncWriterMode
{
  TRUNC = 0,
  APPEND = 1
};

class AsyncWriterCB : public IGenSave
{
public:
  explicit AsyncWriterCB(int buf_limit);
  ~AsyncWriterCB() override;
  AsyncWriterCB(const AsyncWriterCB &) = delete;
  AsyncWriterCB &operator=(const AsyncWriterCB &) = delete;
  static void operator delete(void *p);

  bool open(const char *path, AsyncWriterMode mode);
  bool openTemp(char *path_template);
  void close();

  void write(const void *p, int size) override;
  int tell() override; // saturates at INT32_MAX; tell64() has the full position
  void seekto(int pos) override;
  void seektoend(int rel_ofs = 0) override;
  const char *getTargetName() override { return ""; }
  void beginBlock() override;
  void endBlock(unsigned block_flags = 0) override;
  int getBlockLevel() override;
  void flush() override;

  int64_t tell64() const;
  bool isFailed() const { return state == FAILED; }
  bool isOpen() const { return fd >= 0; }

private:
  enum
  {
    IDLE = -1,
    IN_FLIGHT = 0,
    FAILED = 1
  };

  struct ByteBuf
  {
    char *data = nullptr;
    int64_t size = 0, cap = 0;
    bool append(const void *p, int64_t n);
    void release();
  };

  void pollResult();
  void waitInFlight();
  void submit();
  void fail(const char *what, int err);
  void flushImpl();

  int state = IDLE;
  int fd = -1;
  int64_t filePos = 0;
  int bufLimit;
  ByteBuf buf, bufNext;
  aiocb cb;
};

AsyncWriterCB *create_async_writer(const char *path, int buf_limit, AsyncWriterMode mode);
AsyncWriterCB *create_async_writer_temp(char *path_template, int buf_limit);
