// File streams over the df_ file-access layer. LFileGeneralLoadCB/LFileGeneralSaveCB work on a handle that
// somebody else opened and closes; FullFileLoadCB/FullFileSaveCB open the file by name, keep the name and
// close the file when they end. Whether a file could be opened is told by isOpen() (or open()'s result);
// every failed read, write or seek throws the stream exception.
#pragma once
#include <ioSys/tmv_baseIo.h>

class LFileGeneralLoadCB : public IBaseLoad
{
public:
  explicit LFileGeneralLoadCB(void *handle) : fileHandle(handle) {}
  ~LFileGeneralLoadCB() override;
  LFileGeneralLoadCB(const LFileGeneralLoadCB &) = delete;
  LFileGeneralLoadCB &operator=(const LFileGeneralLoadCB &) = delete;

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override;
  void seekto(int pos) override;
  void seekrel(int ofs) override;
  const char *getTargetName() override { return targetFilename ? targetFilename : ""; }
  VirtualRomFsData *getTargetVromFs() const override;

  bool isOpen() const { return fileHandle != nullptr; }
  void *handle() const { return fileHandle; }

protected:
  void *fileHandle;
  char *targetFilename = nullptr; // on strmem

  void setName(const char *fname);
};

class FullFileLoadCB : public LFileGeneralLoadCB
{
public:
  // A null name makes an unopened stream, opened later with open() and the flags of choice.
  explicit FullFileLoadCB(const char *fname);
  ~FullFileLoadCB() override;

  bool open(const char *fname, int df_flags);
  int close();
  // Treats the whole file as one open block.
  void beginFullFileBlock();

  const char *getTargetName() override { return targetFilename ? targetFilename : ""; }
  int64_t getTargetDataSize() override { return targetDataSize; }
  tmv::Span<const char> getTargetRomData() const override;

protected:
  int64_t targetDataSize = -1;
};

class LFileGeneralSaveCB : public IBaseSave
{
public:
  explicit LFileGeneralSaveCB(void *handle) : fileHandle(handle) {}
  ~LFileGeneralSaveCB() override;
  LFileGeneralSaveCB(const LFileGeneralSaveCB &) = delete;
  LFileGeneralSaveCB &operator=(const LFileGeneralSaveCB &) = delete;

  void write(const void *ptr, int size) override;
  int tryWrite(const void *ptr, int size) override;
  int tell() override;
  void seekto(int pos) override;
  void seektoend(int ofs = 0) override;
  const char *getTargetName() override { return targetFilename ? targetFilename : ""; }
  void flush() override;

  bool isOpen() const { return fileHandle != nullptr; }
  void *handle() const { return fileHandle; }

protected:
  void *fileHandle;
  char *targetFilename = nullptr; // on strmem

  void setName(const char *fname);
};

class FullFileSaveCB : public LFileGeneralSaveCB
{
public:
  // Creates or truncates the file.
  explicit FullFileSaveCB(const char *fname);
  ~FullFileSaveCB() override;

  bool open(const char *fname, int df_flags);
  int close();
  const char *getTargetName() override { return targetFilename ? targetFilename : ""; }
};
