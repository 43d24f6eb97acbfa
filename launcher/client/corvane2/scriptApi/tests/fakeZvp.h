// A manifest view built in memory for tests of what the launcher writes from it.
#pragma once
#include "zvd_zvpView.h"
#include <string>
#include <vector>

// Answers the questions a manifest reader asks from plain fields that a test fills in, with no
// parsing behind them. The view hands out pointers into its own vector of files, and a file hands
// out pointers into its own strings, so they hold only until the test changes that vector or
// string. Hash, packs and unpacking are fixed as empty, null and false, and the unpacked size is
// the same number as the size.
struct FakeZvpFile final : IZovix2ZvpFile
{
  std::string path;
  int64_t size = 0;
  int32_t status = STATUS_UNKNOWN;
  std::vector<std::string> tags;
  int zipIdx = -1;

  FakeZvpFile(std::string p, int64_t s, int32_t st, std::vector<std::string> t = {}, int zip = -1) :
    path(std::move(p)), size(s), status(st), tags(std::move(t)), zipIdx(zip)
  {}
  const char *getPath() const override { return path.c_str(); }
  const char *getHash() const override { return ""; }
  int64_t getSize() const override { return size; }
  int64_t getUnpackedSize() const override { return size; }
  unsigned int getTagsCount() const override { return unsigned(tags.size()); }
  // Unlike getFile() there is no range check: i must be below getTagsCount().
  const char *getTag(unsigned int i) const override { return tags[i].c_str(); }
  bool isUnpackable() const override { return false; }
  int getUnpackType() const override { return 0; }
  bool isInPack(const char *) const override { return false; }
  IZovix2Strings *getPacks() const override { return nullptr; }
  Status getStatus() const override { return Status(status); }
  int getZipIdx() const override { return zipIdx; }
};

// Counts its releases instead of deleting itself, so that a test can look at it afterwards.
struct FakeZvp final : IZovix2Zvp
{
  std::vector<FakeZvpFile> files;
  int freed = 0;

  const char *getProject() override { return "demo"; }
  const char *getVersion() override { return "1.0"; }
  int getPieceSize() override { return 1 << 20; }
  unsigned int getFileCount() override { return unsigned(files.size()); }
  IZovix2ZvpFile *getFile(unsigned int i) override { return i < files.size() ? &files[i] : nullptr; }
  void free() override { freed++; }
};
