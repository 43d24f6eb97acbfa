// Read-only view of a package manifest that a download project hands to its host: the manifest's files
// followed by the entries that unpacking its archives produces.
#pragma once
#include <zovix2/zv_stringResults.h>
#include <stdint.h>

class IZovix2ZvpFile
{
public:
  enum Status : int32_t
  {
    STATUS_UNKNOWN = 0,
    STATUS_COMPLETE = 1,
    STATUS_SKIPPED = 2,
    STATUS_BROKEN = 3,
  };

  virtual const char *getPath() const = 0;
  virtual const char *getHash() const = 0;
  virtual int64_t getSize() const = 0;
  virtual int64_t getUnpackedSize() const = 0;
  virtual unsigned int getTagsCount() const = 0;
  virtual const char *getTag(unsigned int index) const = 0;
  virtual bool isUnpackable() const = 0;
  // One of the downloader's unpack types: 0 none, 1 "bin", 2 "exe", 3 "sign", 4 "app".
  virtual int getUnpackType() const = 0;
  virtual bool isInPack(const char *pack) const = 0;
  // A new list of the entry's pack names that the caller frees, or null when it is in no pack.
  virtual IZovix2Strings *getPacks() const = 0;
  virtual Status getStatus() const = 0;
  virtual int getZipIdx() const = 0;

protected:
  ~IZovix2ZvpFile() = default;
};

class IZovix2Zvp
{
public:
  virtual const char *getProject() = 0;
  virtual const char *getVersion() = 0;
  virtual int getPieceSize() = 0;
  virtual unsigned int getFileCount() = 0;
  virtual IZovix2ZvpFile *getFile(unsigned int index) = 0;
  virtual void free() = 0;

protected:
  ~IZovix2Zvp() = default;
};
