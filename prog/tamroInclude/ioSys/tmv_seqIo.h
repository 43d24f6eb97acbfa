// Bases of the strictly sequential (compressed) streams: positioning and block framing are refused with the
// assertion "restricted by design" and change nothing; results are 0. Loads may skip forward by reading.
#pragma once
#include <ioSys/tmv_genIo.h>

class ISequentialLoad : public IGenLoad
{
public:
  int tell() override;
  void seekto(int) override;
  // Forward only: reads and discards ofs bytes; a negative offset is refused.
  void seekrel(int ofs) override;
  int beginBlock(unsigned * = nullptr) override;
  void endBlock() override;
  int getBlockLength() override;
  int getBlockRest() override;
  int getBlockLevel() override;
};

class ISequentialSave : public IGenSave
{
public:
  int tell() override;
  void seekto(int) override;
  void seektoend(int = 0) override;
  void beginBlock() override;
  void endBlock(unsigned = 0) override;
  int getBlockLevel() override;
};
