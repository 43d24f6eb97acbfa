// The compiled form of a regular expression, shared by its compiler and its matcher.
#pragma once
#include <sqstdlib/sqstdrex.h>

enum SQRexNodeType : int32_t
{
  OP_GREEDY = 256,
  OP_OR = 257,
  OP_EXPR = 258,   // capturing group
  OP_NOCAPEXPR = 259,
  OP_DOT = 260,
  OP_CLASS = 261,
  OP_CCLASS = 262, // class escape
  OP_NCLASS = 263,
  OP_RANGE = 264,
  OP_EOL = 266,
  OP_BOL = 267,
  OP_WB = 268,
  OP_MB = 269, // balanced pair
};

constexpr SQInteger SQREX_UNBOUNDED = 0xFFFF;

struct tagSQRexNode
{
  int32_t type; // -128..127: a literal byte
  SQInteger left;
  SQInteger right;
  SQInteger next;
  // Repetitions: the groups inside the body, [firstGroup, firstGroup + groupCount).
  SQInteger firstGroup;
  SQInteger groupCount;
};

struct SQRexIter
{
  const char *end;
  SQInteger solution;
};

struct SQRex
{
  SQAllocContextT *ctx;
  const char *eol;
  const char *bol;
  const char *p;
  SQInteger first;
  tagSQRexNode *nodes;
  SQInteger nallocated;
  SQInteger nsize;
  SQInteger depth;
  SQInteger nsubexpr;
  SQRexMatch *matches;
  SQRexIter *iters;
  SQInteger iterCap;
  SQInteger iterTop;
  SQRexMatch *saved;
  SQInteger savedCap;
  SQInteger savedTop;
  SQInteger budget;
  SQInteger aborted;
  const char **error;
  // Figures for tests.
  SQInteger granted;
  SQInteger iterPeak;
  SQInteger savePeak;
};

inline bool sqrex_is_single_byte(int32_t type)
{
  return type < 256 || type == OP_DOT || type == OP_CLASS || type == OP_NCLASS || type == OP_CCLASS;
}
