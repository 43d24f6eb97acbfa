// The engine's stream interfaces. Streams report failures by throwing IGenLoad::LoadException or
// IGenSave::SaveException, both TamroException.
#pragma once
#include <generic/tmv_span.h>
#include <osApiWrappers/tmv_stackHlp.h>
#include <stdint.h>

class VirtualRomFsData;

class TamroException
{
public:
  TamroException(int code_, const char *msg) : excCode(code_), excDesc(msg ? msg : "")
  {
    stackhlp_fill_stack(stack, 32, 0);
  }
  virtual ~TamroException() = default;

  int code() const { return excCode; }
  const char *message() const { return excDesc; }

  int excCode;
  const char *excDesc; // always a static text
  void *stack[32];
};

class IGenSave
{
public:
  class SaveException : public TamroException
  {
  public:
    SaveException(const char *msg, int pos) : TamroException(1, msg), filePos(pos) {}
    int filePos;
  };

  virtual ~IGenSave() = default;
  virtual void write(const void *ptr, int size) = 0;
  virtual int tryWrite(const void *ptr, int size)
  {
    write(ptr, size);
    return size;
  }
  virtual int tell() = 0;
  virtual void seekto(int abs_ofs) = 0;
  virtual void seektoend(int rel_ofs = 0) = 0;
  virtual const char *getTargetName() = 0;
  virtual void beginBlock() = 0;
  virtual void endBlock(unsigned block_flags = 0) = 0;
  virtual int getBlockLevel() = 0;
  virtual void flush() = 0;

  void writeInt(int v) { write(&v, sizeof(v)); }
};

class IGenLoad
{
public:
  class LoadException : public TamroException
  {
  public:
    LoadException(const char *msg, int pos) : TamroException(2, msg), filePos(pos) {}
    int filePos;
  };

  virtual ~IGenLoad() = default;
  virtual bool ceaseReading() { return true; }
  virtual void read(void *ptr, int size) = 0;
  virtual int tryRead(void *ptr, int size) = 0;
  virtual int tell() = 0;
  virtual void seekto(int abs_ofs) = 0;
  virtual void seekrel(int rel_ofs) = 0;
  virtual const char *getTargetName() = 0;
  virtual int64_t getTargetDataSize() { return -1; }
  virtual VirtualRomFsData *getTargetVromFs() const { return nullptr; }
  // The whole source when it is one block of memory; empty otherwise.
  virtual tmv::Span<const char> getTargetRomData() const { return {}; }
  virtual int beginBlock(unsigned *out_block_flags = nullptr) = 0;
  virtual void endBlock() = 0;
  virtual int getBlockLength() = 0;
  virtual int getBlockRest() = 0;
  virtual int getBlockLevel() = 0;

  int readInt()
  {
    int v;
    read(&v, sizeof(v));
    return v;
  }

  // A stored string: 32-bit length, the bytes, padding to a 4-byte boundary. The length is checked against
  // what the stream can still deliver before anything is allocated; when the stream cannot tell, the string
  // grows with the bytes actually read, so a bogus length fails at the end of the data.
  template <typename S>
  void readString(S &s)
  {
    int n = readInt();
    int avail = stringRoomLeft(n);
    int done = 0;
    while (done < n)
    {
      int piece = avail >= 0 ? n - done : (n - done < STRING_PIECE ? n - done : STRING_PIECE);
      resizeString(s, done + piece);
      read(s.data() + done, piece);
      done += piece;
    }
    if (n == 0)
      resizeString(s, 0);
    if (n & 3)
      seekrel(4 - (n & 3));
  }

private:
  static constexpr int STRING_PIECE = 1 << 20;
  // Bytes left in a stream of known size, -1 when the size is unknown; throws for a length that cannot fit.
  int stringRoomLeft(int len);

  template <typename S>
  static void resizeString(S &s, int n)
  {
    if constexpr (requires { s.updateSz(); }) // the engine String counts its terminator
    {
      s.resize(uint32_t(n) + 1);
      s.data()[n] = 0;
    }
    else
      s.resize(n);
  }
};
