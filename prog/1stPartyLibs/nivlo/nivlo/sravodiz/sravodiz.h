// The Nivlo VM's basic types as its embedders see them: scalars, type tags and the 16-byte value handle.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

typedef int64_t SQInteger;
typedef uint64_t SQUnsignedInteger;
typedef int32_t SQInt32;
typedef uint32_t SQUnsignedInteger32;
typedef uint64_t SQHash;
typedef float SQFloat;
typedef SQUnsignedInteger SQBool;
typedef SQInteger SQRESULT;
typedef void *SQUserPointer;
typedef uint64_t SQRawObjectVal;
typedef uint8_t SQObjectFlags;

#define SQTrue (1)
#define SQFalse (0)
#define SQ_OK (0)
#define SQ_ERROR (-1)
#define SQ_FAILED(res) ((res) < 0)
#define SQ_SUCCEEDED(res) ((res) >= 0)

struct SQVM;
struct SQAllocContextT;
typedef SQVM *HSRAVODIZVM;

// A native function: takes the VM, answers its result code.
typedef SQInteger (*SQFUNCTION)(HSRAVODIZVM);
// Called when an object, a VM or the shared state goes away, with the object's pointer and size.
typedef SQInteger (*SQRELEASEHOOK)(HSRAVODIZVM, SQUserPointer, SQInteger size);

// One row of a table of native functions to register; a table ends with a row without a name.
struct tagSQRegFunction
{
  const char *name;
  SQFUNCTION f;
  SQInteger nparamscheck; // 0 no check, n > 0 exactly n arguments, n < 0 at least -n
  const char *typemask;   // or null
  const char *docstring;  // or null
  bool pure;
  bool nodiscard;
};
typedef tagSQRegFunction SQRegFunction;

// Raw types: one bit each, in the low 24 bits of a tag.
#define _RT_MASK 0x00FFFFFF
#define _RAW_TYPE(type) ((type) & _RT_MASK)

#define _RT_NULL 0x00000001
#define _RT_INTEGER 0x00000002
#define _RT_FLOAT 0x00000004
#define _RT_BOOL 0x00000008
#define _RT_STRING 0x00000010
#define _RT_TABLE 0x00000020
#define _RT_ARRAY 0x00000040
#define _RT_USERDATA 0x00000080
#define _RT_CLOSURE 0x00000100
#define _RT_NATIVECLOSURE 0x00000200
#define _RT_GENERATOR 0x00000400
#define _RT_USERPOINTER 0x00000800
#define _RT_THREAD 0x00001000
#define _RT_FUNCPROTO 0x00002000
#define _RT_CLASS 0x00004000
#define _RT_INSTANCE 0x00008000
#define _RT_WEAKREF 0x00010000
#define _RT_OUTER 0x00020000

// Classification bits of a tag.
#define SQOBJECT_REF_COUNTED 0x08000000
#define SQOBJECT_NUMERIC 0x04000000
#define SQOBJECT_DELEGABLE 0x02000000

// The one per-reference flag: this reference is frozen (the object itself is not).
#define SQOBJ_FLAG_IMMUTABLE 0x01

enum tagSQObjectType : uint32_t
{
  OT_NULL = 0,
  OT_INTEGER = _RT_INTEGER | SQOBJECT_NUMERIC,
  OT_FLOAT = _RT_FLOAT | SQOBJECT_NUMERIC,
  OT_BOOL = _RT_BOOL,
  OT_STRING = _RT_STRING | SQOBJECT_REF_COUNTED,
  OT_TABLE = _RT_TABLE | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE,
  OT_ARRAY = _RT_ARRAY | SQOBJECT_REF_COUNTED,
  OT_USERDATA = _RT_USERDATA | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE,
  OT_CLOSURE = _RT_CLOSURE | SQOBJECT_REF_COUNTED,
  OT_NATIVECLOSURE = _RT_NATIVECLOSURE | SQOBJECT_REF_COUNTED,
  OT_GENERATOR = _RT_GENERATOR | SQOBJECT_REF_COUNTED,
  OT_USERPOINTER = _RT_USERPOINTER,
  OT_THREAD = _RT_THREAD | SQOBJECT_REF_COUNTED,
  OT_FUNCPROTO = _RT_FUNCPROTO | SQOBJECT_REF_COUNTED,
  OT_CLASS = _RT_CLASS | SQOBJECT_REF_COUNTED,
  OT_INSTANCE = _RT_INSTANCE | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE,
  OT_WEAKREF = _RT_WEAKREF | SQOBJECT_REF_COUNTED,
  OT_OUTER = _RT_OUTER | SQOBJECT_REF_COUNTED,
};
typedef tagSQObjectType SQObjectType;

#define ISREFCOUNTED(t) ((t) & SQOBJECT_REF_COUNTED)

struct SQRefCounted;
struct SQDelegable;
struct SQCollectable;
struct SQString;
struct SQTable;
struct SQArray;
struct SQUserData;
struct SQClosure;
struct SQNativeClosure;
struct SQGenerator;
struct SQFunctionProto;
struct SQClass;
struct SQInstance;
struct SQWeakRef;
struct SQOuter;

// The payload: a number, a user pointer or the heap object. A float sits in the low 32 bits.
union tagSQObjectValue
{
  SQTable *pTable;
  SQArray *pArray;
  SQClosure *pClosure;
  SQOuter *pOuter;
  SQGenerator *pGenerator;
  SQNativeClosure *pNativeClosure;
  SQString *pString;
  SQUserData *pUserData;
  SQInteger nInteger;
  SQFloat fFloat;
  SQUserPointer pUserPointer;
  SQFunctionProto *pFunctionProto;
  SQRefCounted *pRefCounted;
  SQDelegable *pDelegable;
  SQVM *pThread;
  SQClass *pClass;
  SQInstance *pInstance;
  SQWeakRef *pWeakRef;
  SQRawObjectVal raw;
};
typedef tagSQObjectValue SQObjectValue;

// The value handle: 32-bit tag, 8-bit flags, 3 padding bytes, 64-bit payload. A zero-filled handle is null.
// A plain handle holds no reference; SQObjectPtr is the owning form.
struct tagSQObject
{
  SQObjectType _type;
  SQObjectFlags _flags;
  SQObjectValue _unVal;
};
typedef tagSQObject HSQOBJECT;

static_assert(sizeof(tagSQObject) == 16, "the value handle is 16 bytes");
static_assert(offsetof(tagSQObject, _flags) == 4 && offsetof(tagSQObject, _unVal) == 8, "handle layout");

#define sq_type(o) ((o)._type)
#define sq_isnull(o) ((o)._type == OT_NULL)
#define sq_isinteger(o) ((o)._type == OT_INTEGER)
#define sq_isfloat(o) ((o)._type == OT_FLOAT)
#define sq_isnumeric(o) ((o)._type & SQOBJECT_NUMERIC)
#define sq_isstring(o) ((o)._type == OT_STRING)
#define sq_istable(o) ((o)._type == OT_TABLE)
#define sq_isweakref(o) ((o)._type == OT_WEAKREF)
#define sq_objflags(o) ((o)._flags)

// Hooks of the embedder. The native debug hook receives (vm, event character, source, line, function name).
typedef void (*SQDEBUGHOOK)(HSRAVODIZVM v, SQInteger type, const char *sourcename, SQInteger line, const char *funcname);
typedef void (*SQPRINTFUNCTION)(HSRAVODIZVM v, const char *format, ...);
typedef void (*SQCOMPILELINEHOOK)(HSRAVODIZVM v, const char *sourcename, SQInteger line);
typedef void (*SQWATCHDOGHOOK)(HSRAVODIZVM v, SQBool kick);
typedef SQInteger (*SQGETTHREADIDFUNC)();

// The compiler's two hooks. A report's severity as the hooks see it.
enum tagSQMessageSeverity
{
  SEV_HINT = 0,
  SEV_WARNING = 1,
  SEV_ERROR = 2,
};

// Given to the compiler diagnostic handler; the record and its strings are valid only during the call.
struct SQCompilerDiagnostic
{
  int32_t intId;       // the diagnostic's number, -1 for an error
  const char *textId;  // its text id, "" for an error
  int32_t line;
  int32_t column;
  int32_t width;
  const char *message;
  const char *fileName;
  bool isError;
};

// Called for each report of a compilation run with raiseerror set; window is null when empty.
typedef void (*SQCOMPILERERROR)(HSRAVODIZVM vm, tagSQMessageSeverity severity, const char *message,
  const char *sourceName, SQInteger line, SQInteger column, const char *window);
// Called for every report of every compilation.
typedef void (*SQ_COMPILER_DIAG_CB)(HSRAVODIZVM vm, const SQCompilerDiagnostic *diag);

namespace SQCompilation
{
struct SqASTData;
}
struct tagSQModuleImport;
typedef void (*SQPRINTTEXTFUNC)(const char *text, SQUserPointer user);

extern "C" {
// The compiler's doors: parse-only trees, bytecode dumps and static memos.
// Compiles the source and pushes a closure of its main function (SQ_OK); on failure pushes nothing
// (SQ_ERROR), the message being the VM's last error. bindings: null, or a null value or a table of names
// known at compile time.
SQRESULT sq_compile(HSRAVODIZVM v, const char *s, SQInteger size, const char *sourcename, SQBool raiseerror,
  const HSQOBJECT *bindings);
// A kept tree of s (size bytes), or null on a syntax error (then stored as the last error).
SQCompilation::SqASTData *sq_parsetoast(HSRAVODIZVM v, const char *s, SQInteger size, const char *sourcename,
  SQBool preserveComments, SQBool raiseerror);
SQCompilation::SqASTData *sq_allocateASTData(HSRAVODIZVM v);
void sq_releaseASTData(HSRAVODIZVM v, SQCompilation::SqASTData *ast); // null is ignored
// The imports at the head of a kept tree, in one array for sq_freeimports (num 0 and null when there are none);
// SQ_ERROR without an error text when ast, its root, num or imports is null.
SQRESULT sq_getimports(HSRAVODIZVM v, SQCompilation::SqASTData *ast, SQInteger *num, tagSQModuleImport **imports);
void sq_freeimports(HSRAVODIZVM v, SQInteger num, tagSQModuleImport *imports);
// A prototype or a closure's prototype, nested functions first, instruction_index marked; any other value
// prints "Object is not a FunctionProto".
void sq_dumpbytecode(HSRAVODIZVM v, HSQOBJECT obj, SQPRINTTEXTFUNC printer, SQUserPointer user, int instruction_index);
void sq_reset_static_memos(HSRAVODIZVM v, HSQOBJECT func);

// Switches of the shared state.
void sq_setcompilationoption(HSRAVODIZVM v, SQUnsignedInteger option, SQBool on);
SQBool sq_checkcompilationoption(HSRAVODIZVM v, SQUnsignedInteger option);
void sq_forbidglobalconstrewrite(HSRAVODIZVM v, SQBool on);
void sq_lineinfo_in_expressions(HSRAVODIZVM v, SQBool on);
void sq_notifyallexceptions(HSRAVODIZVM v, SQBool on);
void sq_setcompilererrorhandler(HSRAVODIZVM v, SQCOMPILERERROR handler);
SQCOMPILERERROR sq_getcompilererrorhandler(HSRAVODIZVM v);
void sq_setcompilerdiaghandler(HSRAVODIZVM v, SQ_COMPILER_DIAG_CB handler);

// Process-wide switches of the compiler's diagnostic table (every VM of the process).
SQBool sq_setdiagnosticstatebyname(const char *name, SQBool on);
SQBool sq_setdiagnosticstatebyid(int id, SQBool on); // the number shown after w or h
void sq_enablesyntaxwarnings(SQBool on);
void sq_printwarningslist(FILE *stream);
}

// Native result codes beside 1 (one result) and 0 (none).
#define SQ_SUSPEND_FLAG -666
#define SQ_TAILCALL_FLAG -777

#define SQ_VMSTATE_IDLE 0
#define SQ_VMSTATE_RUNNING 1
#define SQ_VMSTATE_SUSPENDED 2

extern "C" {
// A new VM family: allocation context, shared state and root VM with initialstacksize + 512 stack slots.
HSRAVODIZVM sq_open(SQInteger initialstacksize);
// Ends the family of v (any of its VMs): the root VM, the shared state, then the allocation context.
void sq_close(HSRAVODIZVM v);
// A thread of friendvm's family, pushed on friendvm's stack (that slot keeps it alive).
HSRAVODIZVM sq_newthread(HSRAVODIZVM friendvm, SQInteger initialstacksize);
SQInteger sq_getvmstate(HSRAVODIZVM v);
// The interned string err becomes the last error; always SQ_ERROR.
SQRESULT sq_throwerror(HSRAVODIZVM v, const char *err);
SQInteger sq_collectgarbage(HSRAVODIZVM v);
// Pushes an array of the unreachable objects (null when there are none); always SQ_OK.
SQRESULT sq_resurrectunreachable(HSRAVODIZVM v);
}
