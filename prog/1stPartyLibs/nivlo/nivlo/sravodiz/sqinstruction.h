// One instruction of compiled script code: 8 bytes, the format the compiler writes and the VM runs.
#pragma once
#include "sravodiz.h"

struct SQInstruction
{
  SQInt32 _arg1; // the wide operand
  uint8_t op;
  uint8_t _arg0;
  uint8_t _arg2;
  uint8_t _arg3;
};
static_assert(sizeof(SQInstruction) == 8, "an instruction is 8 bytes");
