// The engine's stream interfaces. Streams report failures by throwing IGenLoad::LoadException or
// IGenSave::SaveException, both TamroException.
#pragma once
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
};
