// The snapshot of a manifest model that a project hands to its host: a deep copy that stays valid and
// unchanged until the host frees it.
#pragma once
#include "zvd_zvp.h"
#include "zvd_zvpView.h"

// Answers the host's manifest queries from strings and vectors it owns. The order of use is init,
// then reads, then free. Text and file pointers handed out lead into those members, so they die
// with the snapshot, and getFile gives null for an index past the end.
class ZvdZvpStatus : public IZovix2Zvp
{
public:
  class File final : public IZovix2ZvpFile
  {
  public:
    File() = default;
    // tagList points into tags: copies rebuild it.
    File(const File &other);
    File &operator=(const File &other);

    void init(const ZvdZvp::File &file);
    void init(const ZvPath &path, unsigned long zipIdx, IZovix2ZvpFile::Status status);

    const char *getPath() const override { return path.c_str(); }
    const char *getHash() const override { return hash.c_str(); }
    int64_t getSize() const override { return size; }
    int64_t getUnpackedSize() const override { return unpackedSize; }
    unsigned int getTagsCount() const override { return (unsigned int)tagList.size(); }
    const char *getTag(unsigned int index) const override { return index < tagList.size() ? tagList[index] : nullptr; }
    bool isUnpackable() const override { return unpackable; }
    int getUnpackType() const override { return unpackType; }
    bool isInPack(const char *pack) const override;
    IZovix2Strings *getPacks() const override;
    Status getStatus() const override { return (Status)status; }
    int getZipIdx() const override { return zipIdx; }

    zv::string path;
    zv::string hash;
    int64_t size = 0;
    int64_t unpackedSize = 0;
    // Gives getTag its lookup by index; the pointers belong to strings in tags, so a change to
    // that set leaves this list stale.
    zv::vector<const char *> tagList;
    ZvStrISet tags;
    bool unpackable = false;
    int32_t unpackType = 0;
    int32_t status = 0;
    int32_t zipIdx = -1;

  private:
    void listTags();
  };

  // The interface's destructor is protected, so a host holding an IZovix2Zvp pointer can release
  // it only through free().
  virtual ~ZvdZvpStatus() = default;

  void init(const ZvdZvp &zvp);

  const char *getProject() override { return project.c_str(); }
  const char *getVersion() override { return version.c_str(); }
  int getPieceSize() override { return pieceSize; }
  unsigned int getFileCount() override { return (unsigned int)files.size(); }
  IZovix2ZvpFile *getFile(unsigned int index) override { return index < files.size() ? &files[index] : nullptr; }
  // Needs an object made with plain new, and nothing may touch the snapshot or its files
  // afterwards.
  void free() override { delete this; }

  zv::string project;
  zv::string version;
  int32_t pieceSize = 0;
  zv::vector<File> files;
};
