// The bytecode optimizer: constant folding of the three patterns with their limits and placements, the
// safety checks (jumps into folded code, locals and parameters), empty-jump removal, jump folding, memo
// distances and the 8-bit comparison offsets. Every case is also run with and without optimize() through
// the reference evaluator, which must give the same results.
#include "testlib/funcStateFixture.h"
#include <functional>
#include <math.h>
#include <optimizer.h>
#include <string.h>

using Lines = std::vector<std::string>;
using sqtest::EvalValue;
using sqtest::eval_float;
using sqtest::eval_int;

namespace
{
// Parameters "this" (slot 0) and "a" (slot 1) come first; slots from 2 up are temporaries.
struct OptCase
{
  // Names are also lookup keys: FarComparisonsAndTheLiteralTable finds cases by prefix, and
  // DifferentialAgainstUnoptimized recognises the one raising case by a substring. Rewording a
  // name can therefore change what those tests check.
  const char *name;
  std::function<void(SQFuncState &)> emit;
  // Left empty when the listing would be too long to spell out. InstructionsInListingOut then
  // skips the case, and FarComparisonsAndTheLiteralTable checks its first lines instead.
  Lines expected; // after optimize()
  // Each inner vector is one call and holds the value of "a"; "this" is null. It needs at least
  // one value, because the failure messages read args[0]. Without an override the case runs once
  // with a = 3.
  std::vector<std::vector<EvalValue>> runs = {{eval_int(3)}};
  int literals = 0; // filler literals entered before the code
};

// The values are distinct, so n calls fill literal slots 0 to n - 1, and the next new constant
// gets index n. They start at 1000000 to stay clear of the small constants in the cases, such as
// 5, which must need a slot of their own.
void fill_literals(SQFuncState &s, int n)
{
  for (int k = 0; k < n; k++)
    s.GetNumericConstant(SQInteger(1000000 + k));
}

// Padding that stretches a jump by exactly count instructions. It writes slot 6 only, so the "a"
// in slot 1 that the comparisons test is untouched.
void nulls(SQFuncState &s, int count)
{
  for (int k = 0; k < count; k++)
    s.AddInstruction(_OP_LOADNULLS, 6, 1);
}

// Arithmetic, CMP and BITW take the target first, then the right operand, then the left: MUL 4, 3,
// 2 is r2 * r3 -> r4. Jump offsets count from the instruction after the jump. The order of the
// entries matters, since ParameterKeepsTheStoredConstant picks one by index.
const OptCase kCases[] = {
  {"two integer loads and a multiplication become one load",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_LOADINT, 2, 2);
      s.AddInstruction(_OP_LOADINT, 3, 3);
      s.AddInstruction(_OP_MUL, 4, 3, 2);
      s.AddInstruction(_OP_RETURN, 1, 4);
    },
    {"_OP_LOADINT 4 6 0 0 // -> r4", "_OP_RETURN 1 4 0 0 // return r4"}},
  {"a float operand makes a float result",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_LOADINT, 2, 2);
      s.AddInstruction(_OP_LOADFLOAT, 3, sq_bits_of_float(3.5f));
      s.AddInstruction(_OP_MUL, 4, 3, 2);
      s.AddInstruction(_OP_RETURN, 1, 4);
    },
    {"_OP_LOADFLOAT 4 7 0 0 // -> r4", "_OP_RETURN 1 4 0 0 // return r4"}},
  {"operands loaded right first fold too; 2147483647 + 1 becomes a 64-bit literal",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_LOADINT, 3, 1);
      // The sum is 2147483648, one more than a 32-bit LOADINT operand can hold, so the result has
      // to go through the literal table as _OP_LOAD.
      s.AddInstruction(_OP_LOADINT, 2, 2147483647);
      s.AddInstruction(_OP_ADD, 4, 3, 2);
      s.AddInstruction(_OP_RETURN, 1, 4);
    },
    {"_OP_LOAD 4 int(2147483648) 0 0 // -> r4", "_OP_RETURN 1 4 0 0 // return r4"}},
  {"a load and ADDI fold to a 64-bit literal",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_LOADINT, 2, 2147483647);
      s.AddInstruction(_OP_LOADINT, 3, 1);
      s.AddInstruction(_OP_ADD, 4, 3, 2); // merged into ADDI as it arrives
      s.AddInstruction(_OP_RETURN, 1, 4);
    },
    {"_OP_LOAD 4 int(2147483648) 0 0 // -> r4", "_OP_RETURN 1 4 0 0 // return r4"}},
  {"a float load and ADDI fold to a float",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_LOADFLOAT, 2, sq_bits_of_float(0.5f));
      // ADDI holds the number itself in its second argument and the register in its third, so this
      // is r2 + 2, or 0.5 + 2 = 2.5.
      s.AddInstruction(_OP_ADDI, 4, 2, 2);
      s.AddInstruction(_OP_RETURN, 1, 4);
    },
    {"_OP_LOADFLOAT 4 2.5 0 0 // -> r4", "_OP_RETURN 1 4 0 0 // return r4"}},
  {"integer division by 0 stays",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_LOADINT, 2, 7);
      s.AddInstruction(_OP_LOADINT, 3, 0);
      // Folding would lose the runtime error. The differential test expects this case to raise,
      // with the same message on both sides.
      s.AddInstruction(_OP_DIV, 4, 3, 2);
      s.AddInstruction(_OP_RETURN, 1, 4);
    },
    {"_OP_LOADINT 2 7 0 0 // -> r2", "_OP_LOADINT 3 0 0 0 // -> r3", "_OP_DIV 4 3 2 0 // r2 / r3 -> r4",
      "_OP_RETURN 1 4 0 0 // return r4"}},
  {"integer remainder by -1 stays, by 3 folds in 32 bits",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_LOADINT, 2, -7);
      s.AddInstruction(_OP_LOADINT, 3, -1);
      // The divisor -1 blocks the fold even though -7 % -1 has a plain answer. The second group,
      // with divisor 3, shows that a negative left operand alone does not: -7 % 3 gives -1, with
      // the sign of the dividend.
      s.AddInstruction(_OP_MOD, 4, 3, 2);
      s.AddInstruction(_OP_LOADINT, 2, -7);
      s.AddInstruction(_OP_LOADINT, 3, 3);
      s.AddInstruction(_OP_MOD, 5, 3, 2);
      s.AddInstruction(_OP_RETURN, 1, 5);
    },
    {"_OP_LOADINT 2 -7 0 0 // -> r2", "_OP_LOADINT 3 -1 0 0 // -> r3", "_OP_MOD 4 3 2 0 // r2 % r3 -> r4",
      "_OP_LOADINT 5 -1 0 0 // -> r5", "_OP_RETURN 1 5 0 0 // return r5"}},
  {"float division by 0.0 and by NaN stays",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_LOADFLOAT, 2, sq_bits_of_float(1.0f));
      s.AddInstruction(_OP_LOADFLOAT, 3, sq_bits_of_float(0.0f));
      s.AddInstruction(_OP_DIV, 4, 3, 2);
      s.AddInstruction(_OP_LOADFLOAT, 2, sq_bits_of_float(1.0f));
      s.AddInstruction(_OP_LOADFLOAT, 3, sq_bits_of_float(NAN));
      s.AddInstruction(_OP_DIV, 5, 3, 2);
      // The runs compare only r4, the quotient by 0.0. The division by NaN is covered by the
      // listing alone.
      s.AddInstruction(_OP_RETURN, 1, 4);
    },
    {"_OP_LOADFLOAT 2 1 0 0 // -> r2", "_OP_LOADFLOAT 3 0 0 0 // -> r3", "_OP_DIV 4 3 2 0 // r2 / r3 -> r4",
      "_OP_LOADFLOAT 2 1 0 0 // -> r2", "_OP_LOADFLOAT 3 nan 0 0 // -> r3", "_OP_DIV 5 3 2 0 // r2 / r3 -> r5",
      "_OP_RETURN 1 4 0 0 // return r4"}},
  {"shifts: 1 << 70 is 0, -8 << -1 is -4, -8 << -70 is -1; >> stays",
    [](SQFuncState &s) {
      // A negative count shifts the other way, and counts beyond the word size are carried
      // through: -8 << -1 is -8 >> 1 = -4, and -8 << -70 shifts right until only the sign is left,
      // giving -1. Each result has its own register, r4 to r6, so no fold overwrites another.
      const SQInt32 cases[][2] = {{1, 70}, {-8, -1}, {-8, -70}};
      for (int k = 0; k < 3; k++)
      {
        s.AddInstruction(_OP_LOADINT, 2, cases[k][0]);
        s.AddInstruction(_OP_LOADINT, 3, cases[k][1]);
        s.AddInstruction(_OP_BITW, 4 + k, 3, 2, BW_SHIFTL);
      }
      s.AddInstruction(_OP_LOADINT, 2, 8);
      s.AddInstruction(_OP_LOADINT, 3, 1);
      // Same shape as the folded shifts, with constant operands 8 and 1, yet all three
      // instructions must remain.
      s.AddInstruction(_OP_BITW, 7, 3, 2, BW_SHIFTR);
      s.AddInstruction(_OP_RETURN, 1, 6);
    },
    {"_OP_LOADINT 4 0 0 0 // -> r4", "_OP_LOADINT 5 -4 0 0 // -> r5", "_OP_LOADINT 6 -1 0 0 // -> r6",
      "_OP_LOADINT 2 8 0 0 // -> r2", "_OP_LOADINT 3 1 0 0 // -> r3", "_OP_BITW 7 3 2 5 // r2 >> r3 -> r7",
      "_OP_RETURN 1 6 0 0 // return r6"}},
  {"and, or, xor fold in 32 bits",
    [](SQFuncState &s) {
      // With 12 = 1100 and 10 = 1010 in binary, the three operators give different results: and
      // 1000 = 8, or 1110 = 14, xor 0110 = 6. A mix-up between them would show in the listing.
      const uint8_t ops[] = {BW_AND, BW_OR, BW_XOR};
      for (int k = 0; k < 3; k++)
      {
        s.AddInstruction(_OP_LOADINT, 2, 12);
        s.AddInstruction(_OP_LOADINT, 3, 10);
        s.AddInstruction(_OP_BITW, 4 + k, 3, 2, ops[k]);
      }
      s.AddInstruction(_OP_RETURN, 1, 6);
    },
    {"_OP_LOADINT 4 8 0 0 // -> r4", "_OP_LOADINT 5 14 0 0 // -> r5", "_OP_LOADINT 6 6 0 0 // -> r6",
      "_OP_RETURN 1 6 0 0 // return r6"}},
  {"a jump into the second instruction of the triple keeps it",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_LOADINT, 2, 1);
      // On the taken path the load of 2 is skipped, so r2 is still 1 and the product is 1 * 3 = 3.
      // A fold to 6 would be wrong there, and the runs take exactly this path.
      s.AddInstruction(_OP_JZ, 0, 1, 0); // this is null: jumps to 3
      s.AddInstruction(_OP_LOADINT, 2, 2);
      s.AddInstruction(_OP_LOADINT, 3, 3);
      s.AddInstruction(_OP_MUL, 4, 3, 2);
      s.AddInstruction(_OP_RETURN, 1, 4);
    },
    {"_OP_LOADINT 2 1 0 0 // -> r2", "_OP_JZ 0 1 0 0 // if not r0 jump to 3", "_OP_LOADINT 2 2 0 0 // -> r2",
      "_OP_LOADINT 3 3 0 0 // -> r3", "_OP_MUL 4 3 2 0 // r2 * r3 -> r4", "_OP_RETURN 1 4 0 0 // return r4"}},
  {"a jump into the third instruction of the triple keeps it",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_LOADINT, 2, 1);
      s.AddInstruction(_OP_LOADINT, 3, 1);
      // Both loads are skipped when the jump is taken, so the product is 1 * 1 = 1 and not 6.
      s.AddInstruction(_OP_JZ, 0, 2, 0); // jumps to 5, the multiplication
      s.AddInstruction(_OP_LOADINT, 2, 2);
      s.AddInstruction(_OP_LOADINT, 3, 3);
      s.AddInstruction(_OP_MUL, 4, 3, 2);
      s.AddInstruction(_OP_RETURN, 1, 4);
    },
    {"_OP_LOADINT 2 1 0 0 // -> r2", "_OP_LOADINT 3 1 0 0 // -> r3", "_OP_JZ 0 2 0 0 // if not r0 jump to 5",
      "_OP_LOADINT 2 2 0 0 // -> r2", "_OP_LOADINT 3 3 0 0 // -> r3", "_OP_MUL 4 3 2 0 // r2 * r3 -> r4",
      "_OP_RETURN 1 4 0 0 // return r4"}},
  {"a jump to the first instruction of the triple lands on the result",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_LOADINT, 4, 1);
      // Offset 0 leads to instruction 2, the first load. Entering there runs the whole triple, so
      // the fold holds on both paths. The JZ itself stays although it jumps to the next
      // instruction.
      s.AddInstruction(_OP_JZ, 0, 0, 0);
      s.AddInstruction(_OP_LOADINT, 2, 2);
      s.AddInstruction(_OP_LOADINT, 3, 3);
      s.AddInstruction(_OP_MUL, 4, 3, 2);
      s.AddInstruction(_OP_RETURN, 1, 4);
    },
    {"_OP_LOADINT 4 1 0 0 // -> r4", "_OP_JZ 0 0 0 0 // if not r0 jump to 2", "_OP_LOADINT 4 6 0 0 // -> r4",
      "_OP_RETURN 1 4 0 0 // return r4"}},
  {"a constant stored into a parameter and used by a fold is kept",
    [](SQFuncState &s) {
      // Slot 1 is the parameter "a", which the RETURN reads after the multiplication. Removing
      // this store would return the 100 passed in instead of 5. The load into r2 feeds nothing but
      // the product 15 and can go.
      s.AddInstruction(_OP_LOADINT, 1, 5);
      s.AddInstruction(_OP_LOADINT, 2, 3);
      s.AddInstruction(_OP_MUL, 3, 2, 1);
      s.AddInstruction(_OP_RETURN, 1, 1);
    },
    {"_OP_LOADINT 1 5 0 0 // -> r1", "_OP_LOADINT 3 15 0 0 // -> r3", "_OP_RETURN 1 1 0 0 // return r1"},
    {{eval_int(100)}}},
  {"a constant stored into a parameter as the right operand keeps the loads",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_LOADINT, 2, 3);
      s.AddInstruction(_OP_LOADINT, 1, 5);
      // Here the parameter is the second load. Both loads stay, including the one into temporary
      // r2, and only the multiplication is replaced by its result.
      s.AddInstruction(_OP_MUL, 3, 1, 2);
      s.AddInstruction(_OP_RETURN, 1, 1);
    },
    {"_OP_LOADINT 2 3 0 0 // -> r2", "_OP_LOADINT 1 5 0 0 // -> r1", "_OP_LOADINT 3 15 0 0 // -> r3",
      "_OP_RETURN 1 1 0 0 // return r1"},
    {{eval_int(100)}}},
  {"an integer load before a comparison jump becomes JCMPI",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_LOADINT, 2, 5);
      s.AddInstruction(_OP_CMP, 3, 2, 1, CMP_L);
      // JZ with a third argument of 0 jumps when the test fails, so the fused form carries the
      // opposite condition: r1 < 5 becomes "jump if r1 >= 5". The run with 5 sits on the boundary,
      // and 4.5 checks a float against the integer constant.
      s.AddInstruction(_OP_JZ, 3, 2, 0);
      s.AddInstruction(_OP_LOADINT, 4, 1);
      s.AddInstruction(_OP_RETURN, 1, 4);
      s.AddInstruction(_OP_LOADINT, 4, 0);
      s.AddInstruction(_OP_RETURN, 1, 4);
    },
    {"_OP_JCMPI 2 5 1 3 // if r1 >= 5 jump to 3", "_OP_LOADINT 4 1 0 0 // -> r4", "_OP_RETURN 1 4 0 0 // return r4",
      "_OP_LOADINT 4 0 0 0 // -> r4", "_OP_RETURN 1 4 0 0 // return r4"},
    {{eval_int(3)}, {eval_int(5)}, {eval_int(7)}, {eval_float(4.5f)}}},
  {"a float load before a backward comparison jump becomes JCMPF",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_LOADINT, 4, 0);
      s.AddInstruction(_OP_ADDI, 4, 1, 4); // the loop: r4 += 1 while r4 < 2.5
      s.AddInstruction(_OP_LOADFLOAT, 2, sq_bits_of_float(2.5f));
      s.AddInstruction(_OP_CMP, 3, 2, 4, CMP_L);
      // A third argument of 1 makes the JZ jump when the test holds. The -3 counts from the fused
      // compare and jump at instruction 3: 4 - 3 = 1, the ADDI. Once the float load is gone the
      // jump sits at 2 and needs -2, stored in its 8-bit field as 254. The loop passes 1 and 2 and
      // returns 3.
      s.AddInstruction(_OP_JZ, 3, -3, 1);
      s.AddInstruction(_OP_RETURN, 1, 4);
    },
    {"_OP_LOADINT 4 0 0 0 // -> r4", "_OP_ADDI 4 1 4 0 // r4 + 1 -> r4",
      "_OP_JCMPF 254 2.5 4 11 // if r4 < 2.5 jump to 1", "_OP_RETURN 1 4 0 0 // return r4"}},
  {"a literal load before a comparison jump becomes JCMPK",
    [](SQFuncState &s) {
      // 1 << 40 does not fit a 32-bit operand, so the constant already lives in the literal table.
      // JCMPK keeps the literal index in its first argument and the offset in its second, the
      // reverse of the places JCMPI uses for offset and value.
      s.AddInstruction(_OP_LOAD, 2, s.GetNumericConstant(SQInteger(1) << 40));
      s.AddInstruction(_OP_CMP, 3, 2, 1, CMP_GE);
      s.AddInstruction(_OP_JZ, 3, 1, 1);
      s.AddInstruction(_OP_RETURN, 1, 1);
      s.AddInstruction(_OP_RETURN, 1, 0);
    },
    {"_OP_JCMPK 0 1 1 10 // if r1 >= int(1099511627776) jump to 2", "_OP_RETURN 1 1 0 0 // return r1",
      "_OP_RETURN 1 0 0 0 // return r0"},
    {{eval_int(3)}, {eval_int(SQInteger(1) << 41)}}},
  {"with a 127 offset the short form is still taken",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_LOADINT, 2, 5);
      s.AddInstruction(_OP_CMP, 3, 2, 1, CMP_L);
      // 127 is the largest offset a signed 8-bit field can hold. The 126 fillers and one RETURN
      // make up the distance, so the jump lands on the last RETURN: a = 3 falls through to the
      // null in r6, and a = 9 comes back as 9.
      s.AddInstruction(_OP_JZ, 3, 127, 0);
      nulls(s, 126);
      s.AddInstruction(_OP_RETURN, 1, 6);
      s.AddInstruction(_OP_RETURN, 1, 1);
    },
    {}, {{eval_int(3)}, {eval_int(9)}}},
  {"with a 128 offset the comparison takes the literal",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_LOADINT, 2, 5);
      s.AddInstruction(_OP_CMP, 3, 2, 1, CMP_L);
      // One step past the signed 8-bit range. JCMPK can still reach, because its offset sits in
      // the wider second argument.
      s.AddInstruction(_OP_JZ, 3, 128, 0);
      nulls(s, 127);
      s.AddInstruction(_OP_RETURN, 1, 6);
      s.AddInstruction(_OP_RETURN, 1, 1);
    },
    {}, {{eval_int(3)}, {eval_int(9)}}},
  {"with 254 literals the comparison still gets an 8-bit literal",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_LOADINT, 2, 5);
      s.AddInstruction(_OP_CMP, 3, 2, 1, CMP_L);
      s.AddInstruction(_OP_JZ, 3, 130, 0);
      nulls(s, 129);
      s.AddInstruction(_OP_RETURN, 1, 6);
      // The fillers occupy literals 0 to 253, so the constant 5 becomes number 254 and the table
      // ends with 255 entries.
      s.AddInstruction(_OP_RETURN, 1, 1);
    },
    {}, {{eval_int(3)}, {eval_int(9)}}, 254},
  {"with 255 literals a far comparison is left as it was",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_LOADINT, 2, 5);
      s.AddInstruction(_OP_CMP, 3, 2, 1, CMP_L);
      s.AddInstruction(_OP_JZ, 3, 130, 0);
      nulls(s, 129);
      s.AddInstruction(_OP_RETURN, 1, 6);
      s.AddInstruction(_OP_RETURN, 1, 1);
    },
    {}, {{eval_int(3)}, {eval_int(9)}}, 255},
  {"with 255 literals a near comparison is left too: no literal could back it",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_LOADINT, 2, 5);
      s.AddInstruction(_OP_CMP, 3, 2, 1, CMP_L);
      // The offset 1 would fit JCMPI easily, but the short form also enters its constant in the
      // literal table, and here the table has no room for it. The compare and the jump still end
      // up as one JCMP that reads r2.
      s.AddInstruction(_OP_JZ, 3, 1, 0);
      s.AddInstruction(_OP_RETURN, 1, 2);
      s.AddInstruction(_OP_RETURN, 1, 1);
    },
    {"_OP_LOADINT 2 5 0 0 // -> r2", "_OP_JCMP 2 1 1 3 // if r1 >= r2 jump to 3", "_OP_RETURN 1 2 0 0 // return r2",
      "_OP_RETURN 1 1 0 0 // return r1"},
    {{eval_int(3)}, {eval_int(9)}}, 255},
  {"empty jumps go, except the first instruction; a jump to a jump is redirected",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_JMP, 0, 0);
      s.AddInstruction(_OP_LOADINT, 2, 1);
      s.AddInstruction(_OP_JMP, 0, 0);
      // The target is the JMP at 5, which goes on to 7, the RETURN of r0. Removing the empty jump
      // at 2 moves everything after it down by one, so the redirected JZ sits at 2 with offset 3
      // and reaches 6. The JMP it used to go through stays in the code.
      s.AddInstruction(_OP_JZ, 0, 1, 0); // to the JMP below
      s.AddInstruction(_OP_RETURN, 1, 2);
      s.AddInstruction(_OP_JMP, 0, 1);
      s.AddInstruction(_OP_RETURN, 1, 1);
      s.AddInstruction(_OP_RETURN, 1, 0);
    },
    {"_OP_JMP 0 0 0 0 // jump to 1", "_OP_LOADINT 2 1 0 0 // -> r2", "_OP_JZ 0 3 0 0 // if not r0 jump to 6",
      "_OP_RETURN 1 2 0 0 // return r2", "_OP_JMP 0 1 0 0 // jump to 6", "_OP_RETURN 1 1 0 0 // return r1",
      "_OP_RETURN 1 0 0 0 // return r0"}},
  {"JCMPI aimed at a jump is redirected within 8 bits",
    [](SQFuncState &s) {
      s.AddInstruction(_OP_LOADINT, 2, 5);
      s.AddInstruction(_OP_CMP, 3, 2, 1, CMP_L);
      // The jump first leads to the JMP, which leads to the last RETURN. Redirected, the offset
      // grows from 1 to 3, still within the 8-bit field.
      s.AddInstruction(_OP_JZ, 3, 1, 0);
      s.AddInstruction(_OP_RETURN, 1, 0);
      s.AddInstruction(_OP_JMP, 0, 1);
      s.AddInstruction(_OP_RETURN, 1, 0);
      s.AddInstruction(_OP_RETURN, 1, 1);
    },
    {"_OP_JCMPI 3 5 1 3 // if r1 >= 5 jump to 4", "_OP_RETURN 1 0 0 0 // return r0", "_OP_JMP 0 1 0 0 // jump to 4",
      "_OP_RETURN 1 0 0 0 // return r0", "_OP_RETURN 1 1 0 0 // return r1"},
    {{eval_int(3)}, {eval_int(9)}}},
  {"a fold inside a static memo keeps the site and its save pointing at each other",
    [](SQFuncState &s) {
      // The last argument is the distance past the save: 0 + 1 + 4 = 5, the RETURN. The save
      // counts back in the same way: 4 + 1 - 5 = 0. The fold removes two instructions between
      // them, so both distances must drop by 2, to 2 and 3; otherwise the save would modify the
      // wrong instruction.
      s.AddInstruction(_OP_DATA_NOP, 2, 0, 0, 4);
      s.AddInstruction(_OP_LOADINT, 3, 2);
      s.AddInstruction(_OP_LOADINT, 4, 3);
      s.AddInstruction(_OP_MUL, 2, 4, 3);
      s.AddInstruction(_OP_SAVE_STATIC_MEMO, 2, 0, 0, 5);
      s.AddInstruction(_OP_RETURN, 1, 2);
    },
    {"_OP_DATA_NOP 2 0 0 2 // LOAD_STATIC_MEMO: staticmemo[0] -> r2, jump to 3", "_OP_LOADINT 2 6 0 0 // -> r2",
      "_OP_SAVE_STATIC_MEMO 2 0 0 3 // r2 -> staticmemo[0], r2 -> r2, modify instr at 0",
      "_OP_RETURN 1 2 0 0 // return r2"}},
};

struct Built
{
  SQFunctionProto *proto;
  Lines lines;
};
} // namespace

class OptimizerTest : public FuncStateTest
{
protected:
  // Builds a case from a fresh state on each call, so the plain and the optimized function come
  // from identical input. The filler literals go in before the code, which fixes the index of any
  // constant the case or the optimizer adds later.
  Built make(const OptCase &c, bool optimize)
  {
    SQFuncState *s = newState();
    s->AddParameter(str("this"), 0x1);
    s->AddParameter(str("a"), 0xFFFFFFFF);
    // Six temporaries take slots 2 to 7, the highest register any case uses.
    for (int t = 0; t < 6; t++)
      s->AllocStackPos();
    fill_literals(*s, c.literals);
    c.emit(*s);
    // Must run before SetStackSize(0), while both parameters are still open locals, as they are
    // when the safety checks ask about registers 0 and 1.
    if (optimize)
      SQOptimizer(*s).optimize();
    s->SetStackSize(0);
    // The function has to outlive its state: it is listed after deleteState(), and the callers
    // evaluate it later still.
    SQFunctionProto *p = build(s);
    deleteState(s);
    Lines lines = sqtest::code_lines(p);
    return {p, lines};
  }
};

TEST_F(OptimizerTest, InstructionsInListingOut)
{
  for (const OptCase &c : kCases)
  {
    if (c.expected.empty())
      continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(make(c, true).lines, c.expected);
  }
}

// Every case gives the same results with and without the optimizer.
TEST_F(OptimizerTest, DifferentialAgainstUnoptimized)
{
  for (const OptCase &c : kCases)
  {
    SCOPED_TRACE(c.name);
    const Built plain = make(c, false), opt = make(c, true);
    for (const std::vector<EvalValue> &args : c.runs)
    {
      std::string e1, e2;
      const EvalValue r1 = sqtest::eval_proto(plain.proto, args, &e1);
      const EvalValue r2 = sqtest::eval_proto(opt.proto, args, &e2);
      EXPECT_EQ(e1, e2) << args[0].str();
      // Only the division cases raise; every other case must run through the evaluator's subset.
      EXPECT_EQ(!e1.empty(), strstr(c.name, "integer division by 0") != nullptr) << e1;
      // Checked for the raising case as well, on top of the equal error texts.
      EXPECT_TRUE(r1 == r2) << r1.str() << " vs " << r2.str() << " for " << args[0].str();
    }
  }
}

TEST_F(OptimizerTest, ParameterKeepsTheStoredConstant)
{
  // Index 13 is "a constant stored into a parameter and used by a fold is kept". Inserting or
  // removing an entry before it shifts the index. The differential test would also accept two
  // equally wrong answers, so this one pins the value 5.
  const Built b = make(kCases[13], true);
  EXPECT_TRUE(sqtest::eval_proto(b.proto, {eval_int(100)}) == eval_int(5));
}

TEST_F(OptimizerTest, FarComparisonsAndTheLiteralTable)
{
  // The result is dereferenced at once, so a prefix must match the start of a name in the table.
  // The first match wins, which is why "with 255 literals a far" is spelled out far enough to
  // differ from the near case.
  auto find = [](const char *prefix) {
    for (const OptCase &c : kCases)
      if (strncmp(c.name, prefix, strlen(prefix)) == 0)
        return &c;
    // The cast gives both returns the same type; a lambda without a declared return type would not
    // compile with a bare nullptr here.
    return static_cast<const OptCase *>(nullptr);
  };
  // 127: the short form; the literal is taken all the same.
  Built b = make(*find("with a 127"), true);
  EXPECT_EQ(b.lines[0], "_OP_JCMPI 127 5 1 3 // if r1 >= 5 jump to 128");
  EXPECT_EQ(b.proto->_nliterals, 1);
  b = make(*find("with a 128"), true);
  EXPECT_EQ(b.lines[0], "_OP_JCMPK 0 128 1 3 // if r1 >= int(5) jump to 129");
  b = make(*find("with 254"), true);
  EXPECT_EQ(b.lines[0], "_OP_JCMPK 254 130 1 3 // if r1 >= int(5) jump to 131");
  EXPECT_EQ(b.proto->_nliterals, 255);
  b = make(*find("with 255 literals a far"), true);
  // The load must survive because the JCMP still reads r2, and the literal count stays at 255.
  EXPECT_EQ(b.lines[0], "_OP_LOADINT 2 5 0 0 // -> r2");
  EXPECT_EQ(b.lines[1], "_OP_JCMP 2 130 1 3 // if r1 >= r2 jump to 132");
  EXPECT_EQ(b.proto->_nliterals, 255);
}

TEST_F(OptimizerTest, LocalRangesAndLineEntriesFollowTheCut)
{
  fs->AddParameter(str("this"), 0x1);
  for (int t = 0; t < 4; t++)
    fs->AllocStackPos();
  fs->AddLineInfos(1, true, false);
  emit(_OP_LOADINT, 1, 2);
  emit(_OP_LOADINT, 2, 3);
  emit(_OP_MUL, 3, 2, 1);
  fs->AddLineInfos(2, true, false);
  const SQInteger x = fs->PushLocalVariable(str("x"), SQCompiletimeVarInfo());
  // The MOVE gets no instruction of its own, as the checks below show: x opens at 3 and also ends
  // at 3, the index of the RETURN. That makes four instructions before the optimizer runs.
  emit(_OP_MOVE, x, 3);
  emit(_OP_RETURN, 1, x);
  // Closes x, whose range is recorded only now, and leaves "this" in slot 0 open. That is why
  // there is exactly one entry.
  fs->SetStackSize(1);
  ASSERT_EQ(fs->_localVarInfos.size(), 1u);
  EXPECT_EQ(fs->_localVarInfos[0]._start_op, 3u);
  EXPECT_EQ(fs->_localVarInfos[0]._end_op, 3u);
  SQOptimizer(*fs).optimize();
  EXPECT_EQ(fs->_instructions.size(), 2u);
  EXPECT_EQ(fs->_localVarInfos[0]._start_op, 1u);
  EXPECT_EQ(fs->_localVarInfos[0]._end_op, 1u);
  EXPECT_EQ(fs->_lineInfos[0]._op, 0u);
  EXPECT_EQ(fs->_lineInfos[1]._op, 1u);
}

TEST_F(OptimizerTest, SafetyQueries)
{
  fs->AddParameter(str("this"), 0x1);
  fs->AllocStackPos();
  emit(_OP_LOADNULLS, 1, 1);
  const SQInteger x = fs->PushLocalVariable(str("x"), SQCompiletimeVarInfo());
  emit(_OP_LOADINT, x, 1);
  // Jumps back to instruction 0: 3 - 3 = 0.
  emit(_OP_JMP, 0, -3);
  SQOptimizer o(*fs);
  EXPECT_TRUE(o.isLocalVarRegister(0, 0)); // the parameter, open since instruction 0
  EXPECT_TRUE(o.isLocalVarRegister(int(x), 1));
  EXPECT_FALSE(o.isLocalVarRegister(int(x), 0));
  EXPECT_FALSE(o.isLocalVarRegister(1, 0));
  // x begins at instruction 1. A range starting at 0 has that beginning inside it and is reported;
  // a range starting at 1 begins together with x and is not.
  EXPECT_TRUE(o.isLocalVarInstructions(0, 2));
  EXPECT_FALSE(o.isLocalVarInstructions(1, 2));
  EXPECT_FALSE(o.isUnsafeJumpRange(0, 3)); // no jumps recorded outside optimize()
  // No jump is recorded, so the answer agrees with the local variable query for the same range.
  EXPECT_TRUE(o.isUnsafeRange(0, 2));
  // A cut has to make the range shorter. Equal counts trip the assertion, and the three
  // instructions are left as they were.
  o.cutRange(0, 1, 1);
  EXPECT_EQ(takeAsserts(), (std::vector<std::string>{"new_count < old_count"}));
  EXPECT_EQ(fs->_instructions.size(), 3u);
}
