// The VM's error messages: the last error as formatted text, and the descriptions of values in them.
#include "sqstring.h"
#include "sqvm.h"
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <util/tmv_cLocale.h>

// Formats a message into the shared scratch pad and makes the string built from it the new
// _lasterror; the more specific raisers end here. Those that describe a value first render it with
// PrintObjVal into a string object held by a local handle, because the arguments must stay valid
// while the pad is being written. Control returns normally, so a caller still has to report the
// failure through its own result.
void SQVM::Raise_Error(const char *format, ...)
{
  // Room for the format plus 256 bytes: a longer message is cut there.
  const size_t size = strlen(format) + 256;
  char *buffer = _sharedstate->GetScratchPad(SQInteger(size));
  CLocaleScope cLocale;
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, size, format, args);
  va_end(args);
  _lasterror = SQObjectPtr(_sharedstate, buffer, -1);
}

SQObjectPtr SQVM::PrintObjVal(const SQObjectPtr &o)
{
  char buf[80];
  CLocaleScope cLocale;
  const char *type = GetTypeName(o);
  switch (sq_type(o))
  {
    case OT_FLOAT: snprintf(buf, sizeof(buf), "'%.14g' (type='%s')", double(_float(o)), type); break;
    case OT_STRING:
      // The longest case takes 1 + 58 + 3 + 1 characters for the quoted, shortened text and 16 for
      // a six-letter type name, 79 in all, so the terminator just fits into the 80 bytes.
      if (_string(o)->_len > 58)
        snprintf(buf, sizeof(buf), "'%.*s...' (type='%s')", 58, _stringval(o), type);
      else
        snprintf(buf, sizeof(buf), "'%s' (type='%s')", _stringval(o), type);
      break;
    case OT_INTEGER: snprintf(buf, sizeof(buf), "'%ld' (type='%s')", long(_integer(o)), type); break;
    default: snprintf(buf, sizeof(buf), "%s", type); break;
  }
  return SQObjectPtr(_sharedstate, buf, -1);
}

void SQVM::Raise_IdxError(const SQObjectPtr &key)
{
  const SQObjectPtr desc = PrintObjVal(key);
  Raise_Error("the index %s does not exist", _stringval(desc));
}

void SQVM::Raise_CompareError(const SQObjectPtr &a, const SQObjectPtr &b)
{
  const SQObjectPtr da = PrintObjVal(a);
  const SQObjectPtr db = PrintObjVal(b);
  Raise_Error("comparison between %s and %s", _stringval(da), _stringval(db));
}

void SQVM::Raise_MetamethodError(const char *name)
{
  // A thrown string is quoted as it stands; another thrown value is described first, since %s
  // needs text.
  const SQObjectPtr text = sq_type(_lasterror) == OT_STRING ? _lasterror : PrintObjVal(_lasterror);
  Raise_Error("Error in '%s' metamethod: %s", name, _stringval(text));
}

void SQVM::Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type, const char *fname)
{
  // The names of the raw type bits 0 to 15, as a parameter check lists them.
  static const char *const bit_names[16] = {"null", "integer", "float", "bool", "string", "table", "array",
    "userdata", "function", "function", "generator", "userdata", "thread", "function", "class", "instance"};
  char expected[256];
  size_t len = 0;
  expected[0] = 0;
  // Bits above 15 are ignored. A mask of 0x12 has bits 1 and 4 and gives "integer|string"; with
  // all 16 bits set the names take 104 characters and the separators 15, so len stays below 256.
  for (int bit = 0; bit < 16; bit++)
    if (typemask & (SQInteger(1) << bit))
    {
      const int n = snprintf(expected + len, sizeof(expected) - len, "%s%s", len ? "|" : "", bit_names[bit]);
      len += size_t(n);
    }
  const char *tname = IdType2Name(SQObjectType(type));
  Raise_Error("parameter %d of '%s' has an invalid type '%s' ; expected: '%s'", int(nparam),
    (fname && *fname) ? fname : "<unknown>", tname ? tname : "", expected);
}
