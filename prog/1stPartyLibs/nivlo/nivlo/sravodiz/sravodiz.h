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

// A native function described by a declaration string (name, parameters, types, pure flag); a table of
// them ends with a row without a function.
struct tagSQRegFunctionFromStr
{
  SQFUNCTION func;
  const char *function_decl;
  const char *docstring; // or null
};
typedef tagSQRegFunctionFromStr SQRegFunctionFromStr;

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
typedef SQBool (*SQWATCHDOGHOOK)(HSRAVODIZVM v, SQBool kick);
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
class KeyValueFile;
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
// Generates code from a kept tree of the same source text s and pushes a closure as sq_compile does; the tree
// stays owned by ast.
SQRESULT sq_translateasttobytecode(HSRAVODIZVM v, SQCompilation::SqASTData *ast, const HSQOBJECT *bindings,
  const char *s, SQInteger size, SQBool raiseerror);

// The static analyzer's doors (reports go through the compiler's diagnostics).
void sq_analyzeast(HSRAVODIZVM v, SQCompilation::SqASTData *ast, const HSQOBJECT *bindings, const char *s,
  SQInteger size);
void sq_checktrailingspaces(HSRAVODIZVM v, const char *sourcename, const char *code, SQInteger size);
void sq_resetanalyzerconfig();
SQBool sq_loadanalyzerconfig(const char *path);
SQBool sq_loadanalyzerconfigblk(const KeyValueFile &cfg);
void sq_checkglobalnames(HSRAVODIZVM v);
void sq_mergeglobalnames(const HSQOBJECT *bindings);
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

#pragma GCC visibility push(default)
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
// Bytes the family of v holds now (its allocation context's live blocks): what an embedder paces the
// collector by.
SQUnsignedInteger sq_getallocatedmemory(HSRAVODIZVM v);
// Pushes an array of the unreachable objects (null when there are none); always SQ_OK.
SQRESULT sq_resurrectunreachable(HSRAVODIZVM v);
}
#pragma GCC visibility pop

// Records of the frame-information functions.
struct SQStackInfos
{
  const char *funcname;
  const char *source;
  SQInteger line;
};
struct tagSQFunctionInfo
{
  SQUserPointer funcId;   // the function's identity: a script function's prototype, a native's function
  const char *funcName;   // "unknown" when it has none
  const char *sourceName; // "unknown" when it has none, "native" for a native function
  SQInteger line;         // the function's first line, -1 for a native function
};
typedef tagSQFunctionInfo SQFunctionInfo;

// Queries of native code on values, without the VM stack: they neither allocate, throw nor change anything.
#pragma GCC visibility push(default)
extern "C" {
// Fills out for a script or native closure (0); -1 and out untouched for anything else or a null out.
SQRESULT sq_ext_getfuncinfo(HSQOBJECT function, tagSQFunctionInfo *out);
// Elements first .. first + count - 1 as floats (numbers and bools converted, anything else 0); -1 without
// writing when the value is not an array, out is null or the range is not inside the array.
SQRESULT sq_ext_get_array_floats(HSQOBJECT array, int first, int count, float *out);
// The element at index as a 32-bit integer or float; fallback outside the array, for a value that is not
// an array and for an element that is not a number or bool.
int sq_ext_get_array_int(HSQOBJECT array, int index, int fallback);
float sq_ext_get_array_float(HSQOBJECT array, int index, float fallback);
}
#pragma GCC visibility pop

// The embedding API: every native module and the base library are written against these. Stack indices:
// idx >= 1 counts from the current frame's base (1 is "this" in a native), idx < 0 from the top.
#pragma GCC visibility push(default)
extern "C" {
// VM life and process-wide services.
void sq_move(HSRAVODIZVM dest, HSRAVODIZVM src, SQInteger idx);
void sq_setforeignptr(HSRAVODIZVM v, SQUserPointer p);
SQUserPointer sq_getforeignptr(HSRAVODIZVM v);
void sq_setsharedforeignptr(HSRAVODIZVM v, SQUserPointer p);
SQUserPointer sq_getsharedforeignptr(HSRAVODIZVM v);
void sq_setvmreleasehook(HSRAVODIZVM v, SQRELEASEHOOK hook);
SQRELEASEHOOK sq_getvmreleasehook(HSRAVODIZVM v);
void sq_setsharedreleasehook(HSRAVODIZVM v, SQRELEASEHOOK hook);
SQRELEASEHOOK sq_getsharedreleasehook(HSRAVODIZVM v);
void sq_setprintfunc(HSRAVODIZVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errorfunc);
SQPRINTFUNCTION sq_getprintfunc(HSRAVODIZVM v);
SQPRINTFUNCTION sq_geterrorfunc(HSRAVODIZVM v);
char *sq_getscratchpad(HSRAVODIZVM v, SQInteger minsize);
SQAllocContextT *sq_getallocctx(HSRAVODIZVM v);
void *sq_malloc(SQAllocContextT *ctx, SQUnsignedInteger size);
void *sq_realloc(SQAllocContextT *ctx, void *p, SQUnsignedInteger oldsize, SQUnsignedInteger newsize);
void sq_free(SQAllocContextT *ctx, void *p, SQUnsignedInteger size);

// The stack. Pushes never fail: a full stack grows (the program stops at the stack's limit).
SQInteger sq_gettop(HSRAVODIZVM v);
void sq_settop(HSRAVODIZVM v, SQInteger newtop);
void sq_push(HSRAVODIZVM v, SQInteger idx);
// Stops the program with "sq_pop: stack underflow" when the frame holds fewer values.
void sq_pop(HSRAVODIZVM v, SQInteger nelemstopop);
void sq_poptop(HSRAVODIZVM v);
void sq_remove(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_reservestack(HSRAVODIZVM v, SQInteger nsize);
SQRESULT sq_getstackobj(HSRAVODIZVM v, SQInteger idx, HSQOBJECT *po);
void sq_pushobj(HSRAVODIZVM v, HSQOBJECT obj);

// Pushing values.
void sq_pushnull(HSRAVODIZVM v);
// len -1: up to the terminating zero; s null gives null (len != 0) or the empty string (len 0).
void sq_pushstring(HSRAVODIZVM v, const char *s, SQInteger len);
void sq_pushinteger(HSRAVODIZVM v, SQInteger n);
void sq_pushbool(HSRAVODIZVM v, SQBool b);
void sq_pushfloat(HSRAVODIZVM v, SQFloat f);
void sq_pushuserpointer(HSRAVODIZVM v, SQUserPointer p);
void sq_pushthread(HSRAVODIZVM v, HSRAVODIZVM thread);
void sq_pushroottable(HSRAVODIZVM v);
void sq_pushregistrytable(HSRAVODIZVM v);
void sq_pushconsttable(HSRAVODIZVM v);
void sq_newtable(HSRAVODIZVM v);
void sq_newtableex(HSRAVODIZVM v, SQInteger initialcapacity);
void sq_newarray(HSRAVODIZVM v, SQInteger size);
// Pushes a user data of size payload bytes (its recorded size is size + 8); answers the payload.
SQUserPointer sq_newuserdata(HSRAVODIZVM v, SQUnsignedInteger size);

// Reading values.
SQObjectType sq_gettype(HSRAVODIZVM v, SQInteger idx);
void sq_tobool(HSRAVODIZVM v, SQInteger idx, SQBool *b);
SQRESULT sq_getinteger(HSRAVODIZVM v, SQInteger idx, SQInteger *i);
SQRESULT sq_getfloat(HSRAVODIZVM v, SQInteger idx, SQFloat *f);
SQRESULT sq_getbool(HSRAVODIZVM v, SQInteger idx, SQBool *b);
SQRESULT sq_getstring(HSRAVODIZVM v, SQInteger idx, const char **c);
SQRESULT sq_getstringandsize(HSRAVODIZVM v, SQInteger idx, const char **c, SQInteger *size);
SQRESULT sq_getthread(HSRAVODIZVM v, SQInteger idx, HSRAVODIZVM *thread);
SQRESULT sq_getuserpointer(HSRAVODIZVM v, SQInteger idx, SQUserPointer *p);
SQRESULT sq_getuserdata(HSRAVODIZVM v, SQInteger idx, SQUserPointer *p, SQUserPointer *typetag);
SQUnsignedInteger sq_gethash(HSRAVODIZVM v, SQInteger idx);

// Pins and the shared tables.
void sq_addref_refcounted(HSRAVODIZVM v, HSQOBJECT *po);
SQBool sq_release_refcounted(HSRAVODIZVM v, HSQOBJECT *po);
SQUnsignedInteger sq_getrefcount(HSRAVODIZVM v, HSQOBJECT *po);
SQUnsignedInteger sq_getvmrefcount(HSRAVODIZVM v, const HSQOBJECT *po);
SQRESULT sq_setroottable(HSRAVODIZVM v);
SQRESULT sq_setconsttable(HSRAVODIZVM v);
void sq_getregistrytableobj(HSRAVODIZVM v, HSQOBJECT *out);

// Calls. sq_call leaves the called value on the stack; stops the program unless 0 <= params < top.
SQRESULT sq_call(HSRAVODIZVM v, SQInteger params, SQBool retval, SQBool raiseerror);
// From a native: replaces the running native call by a call of the script closure at -(nparams + 1).
SQRESULT sq_tailcall(HSRAVODIZVM v, SQInteger nparams);
SQRESULT sq_resume(HSRAVODIZVM v, SQBool retval, SQBool raiseerror);
SQInteger sq_suspendvm(HSRAVODIZVM v);
SQRESULT sq_wakeupvm(HSRAVODIZVM v, SQBool wakeupret, SQBool retval, SQBool raiseerror, SQBool throwerror);
SQRESULT sq_getcallee(HSRAVODIZVM v);

// Errors.
SQRESULT sq_throwobject(HSRAVODIZVM v);
void sq_getlasterror(HSRAVODIZVM v);
void sq_reseterror(HSRAVODIZVM v);
void sq_throwparamtypeerror(HSRAVODIZVM v, SQInteger nparam, SQInteger typemask, SQInteger type);
void sq_seterrorhandler(HSRAVODIZVM v);
HSQOBJECT sq_geterrorhandler(HSRAVODIZVM v);

// Debugging and frame information.
void sq_setdebughook(HSRAVODIZVM v);
void sq_setnativedebughook(HSRAVODIZVM v, SQDEBUGHOOK hook);
SQCOMPILELINEHOOK sq_set_compile_line_hook(HSRAVODIZVM v, SQCOMPILELINEHOOK hook);
const char *sq_getlocal(HSRAVODIZVM v, SQUnsignedInteger level, SQUnsignedInteger idx);
SQRESULT sq_tracevar(HSRAVODIZVM v, const HSQOBJECT *container, const HSQOBJECT *key, char *buf, int bufsize);
void sq_enablevartrace(HSRAVODIZVM v, SQBool on);
SQBool sq_isvartracesupported();
SQRESULT sq_stackinfos(HSRAVODIZVM v, SQInteger level, SQStackInfos *si);
SQRESULT sq_getfunctioninfo(HSRAVODIZVM v, SQInteger level, SQFunctionInfo *fi);
}
#pragma GCC visibility pop

// The cached position of a class member: its index, whether it is a method (kept by the class) and whether
// it is a native field.
struct tagSQMemberHandle
{
  SQInteger _index;
  uint8_t _static;
  uint8_t _nativefield;
};
typedef tagSQMemberHandle HSQMEMBERHANDLE;

// sq_setparamscheck: exactly as many arguments as the type-mask text has masks.
#define SQ_MATCHTYPEMASKSTRING (-99999)

#pragma GCC visibility push(default)
extern "C" {
// Arrays (the array at idx).
SQRESULT sq_arrayappend(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_arraypop(HSRAVODIZVM v, SQInteger idx, SQBool pushval);
SQRESULT sq_arrayremove(HSRAVODIZVM v, SQInteger idx, SQInteger itemidx);
SQRESULT sq_arrayinsert(HSRAVODIZVM v, SQInteger idx, SQInteger destpos);
SQRESULT sq_arrayresize(HSRAVODIZVM v, SQInteger idx, SQInteger newsize);
SQRESULT sq_arrayreverse(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_clear(HSRAVODIZVM v, SQInteger idx, SQBool freemem);

// Slots: key at -2 and value at -1 (reads and deletions: key at -1).
SQRESULT sq_newslot(HSRAVODIZVM v, SQInteger idx, SQBool bstatic);
SQRESULT sq_newmember(HSRAVODIZVM v, SQInteger idx, SQBool bstatic);
SQRESULT sq_set(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_rawset(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_get(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_rawget(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_deleteslot(HSRAVODIZVM v, SQInteger idx, SQBool pushval);
SQRESULT sq_rawdeleteslot(HSRAVODIZVM v, SQInteger idx, SQBool pushval);
SQInteger sq_getsize(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_setdelegate(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_getdelegate(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_weakref(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_getweakrefval(HSRAVODIZVM v, SQInteger idx);

// Native closures.
SQRESULT sq_newclosure(HSRAVODIZVM v, SQFUNCTION func, SQUnsignedInteger nfreevars);
SQRESULT sq_setparamscheck(HSRAVODIZVM v, SQInteger nparamscheck, const char *typemask);
SQRESULT sq_bindenv(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_getclosureinfo(HSRAVODIZVM v, SQInteger idx, SQInteger *nparams, SQInteger *nfreevars);
SQRESULT sq_getclosurename(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_setnativeclosurename(HSRAVODIZVM v, SQInteger idx, const char *name);
const char *sq_getfreevariable(HSRAVODIZVM v, SQInteger idx, SQUnsignedInteger nval);
SQRESULT sq_setfreevariable(HSRAVODIZVM v, SQInteger idx, SQUnsignedInteger nval);

// Classes and instances.
SQRESULT sq_newclass(HSRAVODIZVM v, SQBool hasbase);
SQRESULT sq_getbase(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_getclass(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_createinstance(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_setclassudsize(HSRAVODIZVM v, SQInteger idx, SQInteger udsize);
SQRESULT sq_setinstanceup(HSRAVODIZVM v, SQInteger idx, SQUserPointer p);
SQRESULT sq_getinstanceup(HSRAVODIZVM v, SQInteger idx, SQUserPointer *p, SQUserPointer typetag);
// Whether the value at idx can take the native object of the class tagged typetag, for a constructor to ask
// before it makes that object: 0 when it is an instance whose nearest tagged class (its own class, else the
// closest base with a tag) has exactly that tag and that holds no native object yet (no release hook, no
// user pointer besides its own inline storage); 1 when such an instance holds one already; -1 for any other
// value. Nothing is raised.
SQInteger sq_instanceconstructible(HSRAVODIZVM v, SQInteger idx, SQUserPointer typetag);
SQRESULT sq_settypetag(HSRAVODIZVM v, SQInteger idx, SQUserPointer typetag);
SQRESULT sq_gettypetag(HSRAVODIZVM v, SQInteger idx, SQUserPointer *typetag);
void sq_setreleasehook(HSRAVODIZVM v, SQInteger idx, SQRELEASEHOOK hook);
SQRELEASEHOOK sq_getreleasehook(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_getmemberhandle(HSRAVODIZVM v, SQInteger idx, HSQMEMBERHANDLE *handle);
SQRESULT sq_getbyhandle(HSRAVODIZVM v, SQInteger idx, const HSQMEMBERHANDLE *handle);
SQRESULT sq_setbyhandle(HSRAVODIZVM v, SQInteger idx, const HSQMEMBERHANDLE *handle);
// 1 when the value at -1 is an instance of the class at -2 (or of the built-in type it stands for), else 0.
SQRESULT sq_instanceof(HSRAVODIZVM v);
}
#pragma GCC visibility pop

#pragma GCC visibility push(default)
extern "C" {
// Compares the value at -1 with the value at -2: negative, zero or positive (0 when they cannot be compared).
SQInteger sq_cmp(HSRAVODIZVM v);
SQRESULT sq_typeof(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_tostring(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_clone(HSRAVODIZVM v, SQInteger idx);
// One iteration step over the container at idx with the iterator at -1 (null to start): pushes key and
// value; SQ_ERROR at the end (no error text) or on failure.
SQRESULT sq_next(HSRAVODIZVM v, SQInteger idx);
}
#pragma GCC visibility pop

// Watchdog, owner thread, frozen values, pure functions, native fields, docstrings and declared natives.
#pragma GCC visibility push(default)
extern "C" {
// The hook is called only by the two calls below, always with kick = true; it keeps time itself.
SQWATCHDOGHOOK sq_set_watchdog_hook(HSRAVODIZVM v, SQWATCHDOGHOOK hook);
void sq_kick_watchdog(HSRAVODIZVM v);
SQInteger sq_set_watchdog_timeout_msec(HSRAVODIZVM v, SQInteger timeout);
SQGETTHREADIDFUNC sq_set_thread_id_function(HSRAVODIZVM v, SQGETTHREADIDFUNC func);
SQBool sq_canaccessfromthisthread(HSRAVODIZVM v);
SQRESULT sq_limitthreadaccess(HSRAVODIZVM v, SQInteger value);
SQRESULT sq_freeze(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_freeze_inplace(HSRAVODIZVM v, SQInteger idx);
SQRESULT sq_mark_pure_inplace(HSRAVODIZVM v, SQInteger idx);
SQBool sq_is_pure_function(const HSQOBJECT *func);
// type: 0 float, 1 double, 2 int32, 3 int64, 4 bool byte; offset into the instance's inline user data.
SQRESULT sq_registernativefield(HSRAVODIZVM v, SQInteger idx, const char *name, SQUnsignedInteger offset,
  SQUnsignedInteger type);
SQRESULT sq_setnativeclosuredocstring(HSRAVODIZVM v, SQInteger idx, const char *docstring);
SQRESULT sq_setobjectdocstring(HSRAVODIZVM v, const HSQOBJECT *obj, const char *docstring);
void sq_set_table_iter_seed(HSRAVODIZVM v, SQInt32 seed);
// A native closure described by a declaration string, added as a slot of the table or class below the
// nfreevars free variables; answers the slot creation's result.
SQRESULT sq_new_closure_slot_from_decl_string(HSRAVODIZVM v, SQFUNCTION func, SQUnsignedInteger nfreevars,
  const char *function_decl, const char *docstring);
}
#pragma GCC visibility pop

// Value handles: conversions without a VM, reads, writes and comparisons with one.
#pragma GCC visibility push(default)
extern "C" {
const char *sq_objtostring(const HSQOBJECT *o);
SQInteger sq_objtointeger(const HSQOBJECT *o);
SQFloat sq_objtofloat(const HSQOBJECT *o);
SQBool sq_objtobool(const HSQOBJECT *o);
SQBool sq_obj_is_true(const HSQOBJECT *o);
SQUserPointer sq_objtouserpointer(const HSQOBJECT *o);
const char *sq_objtypestr(SQObjectType type);
SQInteger sq_obj_getsize(const HSQOBJECT *o);
SQRESULT sq_obj_getuserdata(const HSQOBJECT *o, SQUserPointer *p, SQUserPointer *typetag);
SQRESULT sq_obj_getinstanceup(const HSQOBJECT *o, SQUserPointer *p, SQUserPointer typetag);
SQRESULT sq_getobjtypetag(const HSQOBJECT *o, SQUserPointer *typetag);
// Containers are compared element by element down to depth levels, and only up to 1024 elements.
bool sq_fast_equal_by_value_deep(const HSQOBJECT *a, const HSQOBJECT *b, int depth);
// On success also pushes the value read, which keeps it alive.
SQRESULT sq_obj_get(HSRAVODIZVM v, const HSQOBJECT *self, const HSQOBJECT *key, HSQOBJECT *out, SQBool raw);
// raw: refuses (SQ_ERROR, no error text) a frozen self, a key out of range, a method or a refused value.
SQRESULT sq_obj_set(HSRAVODIZVM v, const HSQOBJECT *self, const HSQOBJECT *key, const HSQOBJECT *val, SQBool raw);
SQRESULT sq_obj_newslot(HSRAVODIZVM v, const HSQOBJECT *self, const HSQOBJECT *key, const HSQOBJECT *val,
  SQBool bstatic);
SQBool sq_obj_cmp(HSRAVODIZVM v, const HSQOBJECT *a, const HSQOBJECT *b, SQInteger *res);
SQBool sq_cmpraw(HSRAVODIZVM v, const HSQOBJECT *a, const HSQOBJECT *b, SQInteger *res);
SQBool sq_obj_is_equal(HSRAVODIZVM v, const HSQOBJECT *a, const HSQOBJECT *b);
}
#pragma GCC visibility pop
