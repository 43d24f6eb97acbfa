// Names of expressions: the dotted name of an access path («a.b.c», «::.x», «base.f»), under which values are
// recorded; the name of the slot a value is stored into; the last field name of a callee; parameter names
// without case and underscores.
#include "checker_visitor.h"
#include "predicates.h"
#include <ctype.h>
#include <string.h>

namespace SQCompilation
{
namespace
{
// The text of a name's root: an identifier, `base` or the root table; null for anything else.
const char *root_text(const Expr *e)
{
  switch (e->op())
  {
    case TO_ID: return static_cast<const Id *>(e)->name();
    case TO_BASE: return "base";
    case TO_ROOT_TABLE_ACCESS: return "::";
    default: return nullptr;
  }
}

size_t rounded_to_8(size_t n) { return (n + 7) & ~size_t(7); }

// Writes the dotted name of e (which has one) so that it ends right before `end`, from its last field name
// back to its root; returns where it starts.
char *fill_backwards(const Expr *e, char *end)
{
  char *at = end;
  for (; e->op() == TO_GETFIELD; e = static_cast<const GetFieldExpr *>(e)->_receiver)
  {
    const char *field = static_cast<const GetFieldExpr *>(e)->_fieldName;
    const size_t n = strlen(field);
    at -= n;
    memcpy(at, field, n);
    *--at = '.';
  }
  const char *text = root_text(e);
  const size_t n = strlen(text);
  at -= n;
  memcpy(at, text, n);
  return at;
}
} // namespace

int32_t CheckerVisitor::computeNameLength(const Expr *e)
{
  int64_t length = 0;
  for (; e && e->op() == TO_GETFIELD; e = static_cast<const GetFieldExpr *>(e)->_receiver)
    length += int64_t(strlen(static_cast<const GetFieldExpr *>(e)->_fieldName)) + 1;
  const char *text = e ? root_text(e) : nullptr;
  if (!text)
    return -1;
  length += int64_t(strlen(text));
  return length > INT32_MAX - 8 ? -1 : int32_t(length);
}

int32_t CheckerVisitor::computeNameLength(const GetFieldExpr *e) { return computeNameLength(static_cast<const Expr *>(e)); }

const char *CheckerVisitor::computeNameRef(const Expr *e, char *buffer, size_t size)
{
  const int32_t length = computeNameLength(e);
  if (length < 0)
    return nullptr;
  if (!buffer || size < size_t(length) + 1)
  {
    size = rounded_to_8(size_t(length) + 1);
    buffer = reinterpret_cast<char *>(arena->allocate(size));
  }
  buffer[length] = 0;
  const char *at = fill_backwards(e, buffer + length);
  SQ_COMPILER_CHECK(at == buffer, "ptr == length");
  return buffer;
}

void CheckerVisitor::computeNameRef(const Expr *e, char *buffer, int32_t &position, int32_t size)
{
  const int32_t length = computeNameLength(e);
  SQ_COMPILER_CHECK(length >= 0, "the expression has a dotted name");
  // The whole name as one piece: the bytes that fit before `size`, with their terminating zero.
  std::string name(size_t(length), '\0');
  fill_backwards(e, name.data() + length);
  if (position < size)
  {
    const int32_t room = size - position;
    const int32_t n = length + 1 <= room ? length : room - 1;
    memcpy(buffer + position, name.data(), size_t(n));
    buffer[position + n] = 0;
  }
  position += length;
}

void CheckerVisitor::computeNameRef(const GetFieldExpr *e, char *buffer, int32_t &position, int32_t size)
{
  computeNameRef(static_cast<const Expr *>(e), buffer, position, size);
}

int32_t CheckerVisitor::normalizeParamNameLength(const char *name)
{
  int32_t n = 0;
  for (; *name; ++name)
    n += *name != '_';
  return n;
}

const char *CheckerVisitor::normalizeParamName(const char *name, char *buffer)
{
  if (!buffer)
    buffer = reinterpret_cast<char *>(arena->allocate(rounded_to_8(size_t(normalizeParamNameLength(name)) + 1)));
  char *out = buffer;
  for (; *name; ++name)
    if (*name != '_')
      *out++ = char(tolower((unsigned char)*name));
  *out = 0;
  return buffer;
}

const char *CheckerVisitor::findSlotNameInStack(const Node *n) const
{
  for (auto it = nodeStack.rbegin(); it != nodeStack.rend(); ++it)
  {
    const Expr *key = nullptr;
    if (it->sst == SST_TABLE_MEMBER)
    {
      if (it->member->value != n)
        continue;
      key = it->member->key;
    }
    else
    {
      SQ_COMPILER_CHECK(it->sst == SST_NODE, "slot.sst == SST_TABLE_MEMBER");
      if (it->n->op() != TO_NEWSLOT || static_cast<const BinExpr *>(it->n)->_rhs != n)
        continue;
      key = static_cast<const BinExpr *>(it->n)->_lhs;
    }
    if (key && key->op() == TO_LITERAL && static_cast<const LiteralExpr *>(key)->kind() == LK_STRING)
      return static_cast<const LiteralExpr *>(key)->s();
    return nullptr;
  }
  return nullptr;
}

const char *CheckerVisitor::findFieldName(const Expr *e)
{
  while (e)
  {
    if (e->op() == TO_ID)
      return static_cast<const Id *>(e)->name();
    if (e->op() == TO_GETFIELD)
      return static_cast<const GetFieldExpr *>(e)->_fieldName;
    if (e->op() != TO_CALL)
      break;
    e = static_cast<const CallExpr *>(e)->_callee;
  }
  const ValueRef *v = findValueForExpr(e);
  if (v && v->expression && v->expression->op() == TO_FUNCTION)
  {
    const char *name = static_cast<const FunctionExpr *>(v->expression)->_name;
    return name ? name : "";
  }
  return "";
}
} // namespace SQCompilation
