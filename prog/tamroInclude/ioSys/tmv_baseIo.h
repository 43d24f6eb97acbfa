// Block framing over the stream interfaces: each block is prefixed by one 32-bit word holding the length of
// its contents (bits 0-29) and two flag bits (30-31). Every positionable stream derives from these bases.
#pragma once
#include <ioSys/tmv_genIo.h>
#include <generic/tmv_vector.h>

class IBaseSave : public IGenSave
{
public:
  IBaseSave() : blocks(tmpmem) {}
  ~IBaseSave() override = default;

  void beginBlock() override;
  void endBlock(unsigned block_flags = 0) override;
  int getBlockLevel() override { return int(blocks.size()); }

protected:
  // For each open block, the stream offset just behind its header word.
  tmv::Vector<uint32_t> blocks;
};

class IBaseLoad : public IGenLoad
{
public:
  IBaseLoad() : blocks(tmpmem) {}
  ~IBaseLoad() override = default;

  int beginBlock(unsigned *out_block_flags = nullptr) override;
  void endBlock() override;
  int getBlockLength() override;
  int getBlockRest() override;
  int getBlockLevel() override { return int(blocks.size()); }

protected:
  struct Block
  {
    uint32_t ofs; // stream offset just behind the header word
    uint32_t len;
  };
  tmv::Vector<Block> blocks;
};
