// The code generator's frame: the root and nested functions, scopes, name resolution, declarations and the
// constants that names resolve to.
#include "codegen.h"
#include <sqclass.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqstate.h>
#include <sqstring.h>
#include <sqtable.h>
#include <sqvm.h>
#include "optimizer.h"

namespace SQCompilation
{
namespace
{
// Type masks hold one bit per type, so a test such as mask & TM_NULL asks whether null is
// admitted. TM_ANY has all 32 bits set, and EmitCheckType emits nothing for it.
constexpr unsigned TM_NULL = 0x1;
constexpr unsigned TM_ANY = 0xFFFFFFFFu;
// The mask compileFunc gives to the implicit first parameter of a nested function; the root
// function's own first parameter gets TM_NULL instead.
constexpr unsigned TM_THIS = 0xC0A1;

const char *const LET_WRITE_MSG =
  "can't assign to binding '%s' (probably declaring using 'local' was intended, but 'let' was used)";
const char *const LET_TWICE_MSG =
  "binding '%s' is already defined; a 'let' binding accepts a single assignment (declare it with 'local' to allow more)";
const char *const FWD_SCOPE_MSG = "forward declaration '%s' must be initialized in its declaring scope";

// The type is tested first because _stringval may only read a string object; a value of another
// type compares unequal.
bool is_string_equal(const SQObjectPtr &a, const char *b)
{
  return sq_type(a) == OT_STRING && strcmp(_stringval(a), b) == 0;
}
} // namespace

CodeGenVisitor::CodeGenVisitor(Arena *arena, const HSQOBJECT *bindings, SQVM *vm, const char *sourceName,
  SQCompilationContext &ctx) :
  _vm(vm), _scopedconsts(vm->_sharedstate->_alloc_ctx), _sourceName(sourceName), _arena(arena),
  _names(arena, vm->_sharedstate), _ctx(ctx)
{
  if (bindings && sq_type(*bindings) != OT_NULL)
  {
    if (sq_type(*bindings) != OT_TABLE)
      _ctx.throwError("assertion failed: ((*bindings)._type) == OT_TABLE || ((*bindings)._type) == OT_NULL");
    // The bindings become entry 0, below the entries that openScope pushes. IsLocalConstant
    // searches from the back, so a constant declared in the source is found before a binding of
    // the same name.
    _scopedconsts.push_back(SQObjectPtr(*bindings));
  }
}

CodeGenVisitor::~CodeGenVisitor() { _scopedconsts.resize(0); }

// ---- functions

bool CodeGenVisitor::generate(RootBlock *root, SQObjectPtr &out, bool mayHoldInferences)
{
  // Runs one compilation from start to end. The function state is created outside the try block so
  // that the cleanup below can delete it whether the tree compiled or a CompilerError cut the work
  // short.
  SQSharedState *ss = _vm->_sharedstate;
  SQFuncState *fs = sq_vm_new<SQFuncState>(ss->_alloc_ctx, ss, nullptr, _ctx);
  bool ok = false;
  try
  {
    _fs = fs;
    _childFs = nullptr;
    _fs->_compileLineHook = _vm->_compile_line_hook;
    _fs->_name = nameOf("__main__");
    _fs->AddParameter(nameOf("this"), TM_NULL);
    // The call checks each extra argument against the variadic parameter's mask: any value may be passed.
    _fs->AddParameter(nameOf("vargv"), TM_ANY);
    _fs->_isVararg = true;
    _fs->_sourceName = nameOf(_sourceName ? _sourceName : "");
    const SQInteger stackSize = _fs->GetStackSize();
    if (mayHoldInferences)
      resetInferredTypes(root);
    root->visit(this);
    _fs->SetStackSize(stackSize);
    _fs->AddLineInfos(root->lineEnd(), true, true);
    _fs->AddInstruction(_OP_RETURN, 0xFF, 0, 0, 0);
    // The flags are read only after the whole tree has been visited, so a directive anywhere in
    // the root function decides whether that entire function is optimized.
    if (!(_fs->_compileFlags & CF_DISABLE_OPTIMIZER))
    {
      SQOptimizer(*_fs).optimize();
      _fs->CheckForPurity();
    }
    _fs->SetStackSize(0);
    out = SQObjectPtr(_fs->BuildProto());
    // Reached only when nothing has thrown: global constants and default flags touch the shared
    // state after the prototype exists, so a failed compilation leaves neither behind.
    commitGlobalConsts();
    // Bits are set first and cleared second, so a bit present in both words ends up cleared. With
    // old flags 01, setFlags 10 and clearFlags 01, the result is 10.
    ss->_default_lang_features = (ss->_default_lang_features | _defaultFlags.setFlags) & ~_defaultFlags.clearFlags;
    ok = true;
  }
  catch (const CompilerError &)
  {
  }
  // Drops the staged constants on both paths. After success they have been committed already;
  // after an error this discards them.
  _stagedConsts.Null();
  _fs = nullptr;
  _childFs = nullptr;
  sq_vm_delete(ss->_alloc_ctx, fs);
  return ok;
}

// Compiles a nested function in a child state of the current function and returns its prototype.
// In const mode the default values are evaluated now and handed back through out_defparam_values;
// otherwise code in the enclosing function computes them, and the child records which slots hold
// them.
SQObjectPtr CodeGenVisitor::compileFunc(FunctionExpr *fn, bool is_const, sqvector<SQObjectPtr> *out_defparam_values)
{
  SQ_COMPILER_CHECK(is_const == (out_defparam_values != nullptr), "is_const == (out_defparam_values!=nullptr)");
  SQSharedState *ss = _vm->_sharedstate;
  _nestingDepth++;
  if (fn->_hoistingLevel == 0)
    addLineNumber(fn);

  // Functions nest, so the caller's _childFs is kept here and put back once this child has been
  // popped.
  SQFuncState *savedChild = _childFs;
  SQFuncState *child = _fs->PushChildState(ss);
  _childFs = child;
  child->_name = nameOf(fn->_name ? fn->_name : "");
  if (fn->_sourceName)
  {
    _fs->_sourceName = nameOf(fn->_sourceName);
    child->_sourceName = _fs->_sourceName;
  }
  else
    child->_sourceName = _fs->_sourceName;
  child->_isVararg = fn->_isVararg;
  child->_isPure = fn->_isPure;
  child->_isNodiscard = fn->_isNodiscard;
  child->_resultTypeMask = fn->_resultTypeMask;
  if (fn->_isAsync)
  {
    child->_isAsync = true;
    child->_isGenerator = true;
  }
  child->AddParameter(nameOf("this"), TM_THIS);

  SQInteger ndefaults = 0;
  for (ParamDecl *p : fn->_parameters)
  {
    // Tested before the parameter is added: a stack size of 254 still admits one more, while 255
    // is refused.
    if (child->GetStackSize() > 254)
      _ctx.throwError(p,
        "too many function stack slots: cannot allocate parameter '%s' at slot %d; bytecode supports at most %d "
        "slots per function",
        p->_name, int(child->GetStackSize()), 255);
    child->AddParameter(nameOf(p->_name), p->_typeMask);
    if (!is_const)
    {
      // _fs is still the enclosing function here, so the default's code is emitted there, not in
      // the child. Its value stays on the enclosing target stack, where TopTarget reads its slot.
      visitParamDecl(p);
      if (p->_expr)
      {
        child->_defaultParams.push_back(_fs->TopTarget());
        ndefaults++;
      }
    }
    else if (p->_expr)
    {
      // No slot exists for a value computed at compile time, so -1 goes into _defaultParams as a
      // placeholder. This keeps one entry per default, in the same order as out_defparam_values.
      out_defparam_values->push_back(evaluateConstant(p->_expr));
      child->_defaultParams.push_back(-1);
    }
  }
  // The default values are released only after the last parameter, so that they all occupy
  // different slots at once.
  for (SQInteger i = 0; i < ndefaults; i++)
    _fs->PopTarget();

  SQ_COMPILER_CHECK(_childFs->_parent == _fs, "_childFs->_parent == _fs");
  // From here instructions go into the child. The switch has to come after the defaults, which
  // belong to the enclosing function, and before the destructuring and the body, which use the
  // parameters.
  _fs = child;
  _childFs = nullptr;
  // Destructured parameters are unpacked after all parameters have been added, so the parameters
  // keep consecutive slots and the unpacked locals come behind them.
  for (ParamDecl *p : fn->_parameters)
    if (p->_destructuring)
      p->_destructuring->visit(this);
  if (fn->_body)
  {
    if (fn->_body->lineStart() != -1)
      _fs->AddLineInfos(fn->_body->lineStart(), true, false);
    fn->_body->visit(this);
  }
  _fs = child->_parent;
  _childFs = child;
  child->AddLineInfos(fn->_body ? fn->_body->lineEnd() : fn->lineEnd(), true, true);
  // Ends a body that runs off its last statement, in the same form as a return without a value. It
  // is appended even when the body already ends with a return.
  child->AddInstruction(_OP_RETURN, 0xFF, 0, 0, 0);
  if (!(child->_compileFlags & CF_DISABLE_OPTIMIZER))
  {
    SQOptimizer(*child).optimize();
    child->CheckForPurity();
  }
  child->SetStackSize(0);
  child->_hoistingLevel = fn->_hoistingLevel;
  // The prototype is taken and held by a reference before PopChildState removes the child state it
  // was built from.
  SQObjectPtr proto(child->BuildProto());
  _fs->PopChildState();
  _childFs = savedChild;
  SaveDocstringToVM(_funcproto(proto), fn->_docObject);
  _nestingDepth--;
  return proto;
}

// ---- modes, scopes, lines

void CodeGenVisitor::visitForValue(Node *n)
{
  // An assignment target can contain ordinary operands, such as the index in a[i]. Those must be
  // loaded as values, so the mode is switched off for this node and the caller's mode is restored
  // afterwards.
  const int32_t saved = _lvalueMode;
  _lvalueMode = 0;
  n->visit(this);
  _lvalueMode = saved;
}

void CodeGenVisitor::visitForTarget(Node *n)
{
  // In this mode visitId emits no load for an outer variable and skips the check for use before
  // definition, since the coming write may be that definition.
  const int32_t saved = _lvalueMode;
  _lvalueMode = 1;
  n->visit(this);
  _lvalueMode = saved;
}

void CodeGenVisitor::openScope(Scope &saved)
{
  // The enclosing scope's marks go to the caller, who must pass them back to closeScope; _scope
  // then describes the new scope. The null pushed here is a placeholder that GetScopedConstsTable
  // replaces with a table when the scope first needs one.
  saved = _scope;
  _scope.outers = _fs->_outers;
  _scope.stackSize = _fs->GetStackSize();
  _scopedconsts.push_back(SQObjectPtr());
}

void CodeGenVisitor::closeScope(const Scope &saved, bool emitClose)
{
  // Must run before the stack shrinks, because it examines the slots this scope added.
  CheckForwardDeclarationsDefined();
  // The count is read before SetStackSize, which may lower it. A difference afterwards means that
  // some of the dropped locals were captured by nested functions, and only then is _OP_CLOSE
  // needed.
  const SQInteger outers = _fs->_outers;
  if (_fs->GetStackSize() != _scope.stackSize)
  {
    _fs->SetStackSize(_scope.stackSize);
    if (emitClose && outers != _fs->_outers)
      _fs->AddInstruction(_OP_CLOSE, 0, _scope.stackSize, 0, 0);
  }
  _scope = saved;
  _scopedconsts.pop_back();
}

void CodeGenVisitor::addLineNumber(Node *node)
{
  if (node->lineStart() != -1)
    _fs->AddLineInfos(node->lineStart(), true, false);
}

void CodeGenVisitor::maybeAddInExprLine(Expr *expr)
{
  if (_vm->_sharedstate->_lineInfoInExpressions)
    addLineNumber(expr);
}

// ---- names

void CodeGenVisitor::CheckDuplicateLocalIdentifier(Node *node, const HSQOBJECT &name, const char *kind,
  bool skipGlobalConsts)
{
  // Looks at locals of the current function, its own name and the constants in view. Locals of
  // enclosing functions are left to CheckOuterLocalIdentifier.
  SQCompiletimeVarInfo info;
  const char *text = _stringval(name);
  if (_fs->GetLocalVariable(name, info) >= 0)
    _ctx.throwError(node, "%s name '%s' conflicts with existing local variable", kind, text);
  if (is_string_equal(_fs->_name, text))
    _ctx.throwError(node, "%s name '%s' conflicts with function name", kind, text);
  SQObjectPtr value;
  if (IsLocalConstant(name, value) || (!skipGlobalConsts && IsGlobalConstant(name, value)))
    _ctx.throwError(node, "%s name '%s' conflicts with existing constant/enum/import", kind, text);
}

void CodeGenVisitor::CheckOuterLocalIdentifier(Node *node, const HSQOBJECT &name, const char *kind)
{
  SQCompiletimeVarInfo info;
  for (SQFuncState *f = _fs->_parent; f; f = f->_parent)
    if (f->GetLocalVariable(name, info) >= 0)
      _ctx.throwError(node, "%s name '%s' conflicts with outer local variable", kind, _stringval(name));
}

void CodeGenVisitor::CheckForwardDeclarationsDefined()
{
  // Only slots from the scope's start upwards are examined, so a forward declaration of an
  // enclosing scope may stay undefined until that scope closes.
  for (SQInteger k = _scope.stackSize; k < _fs->GetStackSize(); k++)
  {
    const SQCompiletimeVarInfo &info = _fs->_vlocalInfos[SQUnsignedInteger32(k)];
    if (info._forwardDecl && !info._initializer)
      _ctx.throwError(info._forwardDecl, "forward declaration '%s' is never defined", info._forwardDecl->_name);
  }
}

void CodeGenVisitor::ThrowIfUsedBeforeDefinition(const Id *id, const SQCompiletimeVarInfo &info)
{
  if (info._forwardDecl && !info._initializer)
    _ctx.throwError(id, "binding '%s' cannot be used before its definition", id->name());
}

void CodeGenVisitor::ThrowForwardDeclarationWriteError(Expr *target, const SQCompiletimeVarInfo &info)
{
  // Used for a forward declaration owned by an enclosing function. Neither case permits the write:
  // a defined binding would be assigned twice, and an undefined one must be initialized in its own
  // scope.
  if (info._initializer)
    _ctx.throwError(target, LET_TWICE_MSG, info._forwardDecl->_name);
  _ctx.throwError(target, FWD_SCOPE_MSG, info._forwardDecl->_name);
}

void CodeGenVisitor::checkBindingWrite(Id *target, Expr *value)
{
  SQObjectPtr name = nameOf(target->name());
  SQCompiletimeVarInfo info;
  const SQInteger slot = _fs->GetLocalVariable(name, info);
  if (slot >= 0)
  {
    if (info._forwardDecl)
    {
      if (info._initializer)
        _ctx.throwError(target, LET_TWICE_MSG, target->name());
      // A slot below the scope's start belongs to an enclosing scope. If the scope opened at stack
      // size 3, a binding in slot 3 may be defined here, but one in slot 2 may not, so a
      // definition inside a nested block is refused.
      if (slot < _scope.stackSize)
        _ctx.throwError(target, FWD_SCOPE_MSG, target->name());
      // Recording the value marks the binding as defined: later reads pass
      // ThrowIfUsedBeforeDefinition, closeScope accepts it, and a second write raises the error
      // above.
      _fs->_vlocalInfos[SQUnsignedInteger32(slot)]._initializer = value;
      return;
    }
    if (!(info._flags & VIF_ASSIGNABLE))
      _ctx.throwError(target, LET_WRITE_MSG, target->name());
    return;
  }
  if (_fs->GetOuterVariable(name, info) >= 0)
  {
    if (info._forwardDecl)
      ThrowForwardDeclarationWriteError(target, info);
    if (!(info._flags & VIF_ASSIGNABLE))
      _ctx.throwError(target, LET_WRITE_MSG, target->name());
    return;
  }
  _ctx.throwError(target, "can't assign to expression");
}

const char *CodeGenVisitor::declKind(VarDecl *decl)
{
  // The initializer is judged before the mutability, so a 'let' holding a function literal is
  // reported as "Function". A table literal gives "Named binding" even for an assignable variable.
  Expr *init = decl->_expr ? deparen(decl->_expr) : nullptr;
  if (init && init->op() == TO_CLASS)
    return "Class";
  if (init && init->op() == TO_FUNCTION)
    return "Function";
  if (!decl->_isAssignable || (init && init->op() == TO_TABLE))
    return "Named binding";
  return "Local variable";
}

// ---- identifiers

void CodeGenVisitor::visitId(Id *id)
{
  if (_vm->_sharedstate->_lineInfoInExpressions && id->lineStart() != -1)
    _fs->AddLineInfos(id->lineStart(), true, false);
  const HSQOBJECT name = nameKey(id->name());
  SQCompiletimeVarInfo info;
  // The function's name is interned as the identifiers are: equal texts are the same string.
  if (sq_type(_fs->_name) == OT_STRING && _string(_fs->_name) == name._unVal.pString)
  {
    if (_fs->GetLocalVariable(name, info) < 0)
    {
      _fs->AddInstruction(_OP_LOADCALLEE, _fs->PushTarget(), 0, 0, 0);
      return;
    }
    _ctx.throwError(id, "variable name '%s' conflicts with function name", id->name());
  }
  SQInteger pos = _fs->GetLocalVariable(name, info);
  if (pos >= 0)
  {
    if (!_lvalueMode)
      ThrowIfUsedBeforeDefinition(id, info);
    // A local is not copied: its own slot is pushed as the target. Users of the value must
    // therefore allow for a slot that is a live variable, as visitVarDecl does with its move.
    _fs->PushTarget(pos);
    return;
  }
  pos = _fs->GetOuterVariable(name, info);
  if (pos >= 0)
  {
    // As a write target an outer variable emits nothing and pushes no target, so the assigning
    // code must resolve it itself. Unlike a local, it gets no definition check here, so a nested
    // function may mention a forward declaration that is defined later.
    if (!_lvalueMode)
      _fs->AddInstruction(_OP_GETOUTER, _fs->PushTarget(), pos, 0, 0);
    return;
  }
  SQObjectPtr value;
  if (IsConstant(name, value))
  {
    selectConstant(_fs->PushTarget(), value);
    return;
  }
  _ctx.throwError(id, "Unknown variable [%s]", id->name());
}

// ---- constants

bool CodeGenVisitor::IsLocalConstant(const HSQOBJECT &name, SQObjectPtr &out)
{
  // Runs from the innermost scope outwards, so an inner constant hides an outer one. Entries that
  // are still null belong to scopes without constants and are skipped.
  for (SQInteger i = SQInteger(_scopedconsts.size()) - 1; i >= 0; i--)
  {
    const SQObjectPtr &entry = _scopedconsts[SQUnsignedInteger32(i)];
    if (sq_type(entry) != OT_TABLE)
      continue;
    if (_table(entry)->Get(SQObjectPtr(name), out))
    {
      // Immutability of the table extends to the value read from it, so the flag is passed on to
      // the result.
      if (entry._flags & SQOBJ_FLAG_IMMUTABLE)
        out._flags |= SQOBJ_FLAG_IMMUTABLE;
      return true;
    }
  }
  return false;
}

bool CodeGenVisitor::IsConstant(const HSQOBJECT &name, SQObjectPtr &out)
{
  return IsLocalConstant(name, out) || IsGlobalConstant(name, out);
}

bool CodeGenVisitor::ResolveUnshadowedConst(const SQObjectPtr &name, SQObjectPtr &out)
{
  // A local or outer variable hides a constant of the same name, so constants are consulted only
  // when both lookups fail. This is the order visitId uses too.
  SQCompiletimeVarInfo info;
  if (_fs->GetLocalVariable(name, info) >= 0 || _fs->GetOuterVariable(name, info) >= 0)
    return false;
  return IsConstant(name, out);
}

SQTable *CodeGenVisitor::GetScopedConstsTable()
{
  SQ_COMPILER_CHECK(!_scopedconsts.empty(), "!_scopedconsts.empty()");
  // The last entry is the innermost scope's, so a scope must be open; otherwise this would be the
  // caller's bindings table. The reference matters: assigning through it puts the new table into
  // the vector.
  SQObjectPtr &entry = _scopedconsts.back();
  if (sq_type(entry) != OT_TABLE)
    entry = SQObjectPtr(SQTable::Create(_vm->_sharedstate, 0));
  return _table(entry);
}

SQObjectPtr CodeGenVisitor::convertLiteral(LiteralExpr *e)
{
  switch (e->kind())
  {
    case LK_STRING: return _fs->CreateString(e->s(), SQInteger(e->_length));
    case LK_INT: return SQObjectPtr(SQInteger(e->i()));
    case LK_FLOAT: return SQObjectPtr(SQFloat(e->f()));
    case LK_BOOL: return SQObjectPtr(e->b());
    default: return SQObjectPtr();
  }
}

void CodeGenVisitor::selectConstant(SQInteger target, const SQObjectPtr &value)
{
  // Null, booleans and numbers go through dedicated loads or emitters; other values are placed
  // among the function's constants and loaded by index.
  switch (sq_type(value))
  {
    case OT_NULL: _fs->AddInstruction(_OP_LOADNULLS, target, 1, 0, 0); break;
    case OT_BOOL: _fs->AddInstruction(_OP_LOADBOOL, target, _integer(value) ? 1 : 0, 0, 0); break;
    case OT_INTEGER: EmitLoadConstInt(_integer(value), target); break;
    case OT_FLOAT: EmitLoadConstFloat(_float(value), target); break;
    default: _fs->AddInstruction(_OP_LOAD, target, _fs->GetConstant(value, SQ_NO_LITERAL_LIMIT), 0, 0); break;
  }
}

// ---- declarations

void CodeGenVisitor::visitVarDecl(VarDecl *decl)
{
  addLineNumber(decl);
  uint8_t flags = 0;
  if (decl->_isAssignable)
    flags |= VIF_ASSIGNABLE;
  if (decl->_isDestructured)
    flags |= VIF_DESTRUCTURED;
  // The depth changes only in compileFunc, so variables in nested blocks of the root function
  // count as top level as well.
  if (_nestingDepth == 0)
    flags |= VIF_TOP_LEVEL;
  // A 'let' without a value is a forward declaration. Destructured names are excluded because
  // visitDestructuringDecl fills them in afterwards.
  const bool forward = !decl->_isAssignable && !decl->_expr && !decl->_isDestructured;
  SQObjectPtr name = nameOf(decl->_name);
  CheckDuplicateLocalIdentifier(decl, name, declKind(decl), false);

  if (decl->_expr)
  {
    if (visitMaybeStaticMemo(decl->_expr, true))
      flags |= VIF_STATIC_MEMO_INIT;
    else if (isFreezeCall(decl->_expr))
      flags |= VIF_FREEZE_INIT;
    else if (isPureFunctionCall(decl->_expr))
      flags |= VIF_PURE_CALL_INIT;
    // A temporary is popped and its slot taken again, so no move is needed. When the initializer
    // is itself a local, its slot differs: for local b = a with a in slot 1 and the stack at 2,
    // src is 1, dest is 2, and the value is copied.
    const SQInteger src = _fs->PopTarget();
    const SQInteger dest = _fs->PushTarget();
    if (src != dest)
      _fs->AddInstruction(_OP_MOVE, dest, src, 0, 0);
    if (!checkInferredType(decl, decl->_expr, decl->_typeMask))
      EmitCheckType(int(dest), decl->_typeMask);
  }
  else
  {
    _fs->AddInstruction(_OP_LOADNULLS, _fs->PushTarget(), 1, 0, 0);
    // A variable without a value starts as null, so its declared type must admit null.
    // Destructured and forward declarations are exempt because their real value arrives later.
    if (!(decl->_typeMask & TM_NULL) && !decl->_isDestructured && !forward)
      _ctx.throwError(decl, "Assigned null type differs from the declared type");
  }
  // The temporary is released so that PushLocalVariable can claim the same slot for the variable.
  // The position is kept for visitDestructuringDecl.
  _last_declared_var_pos = _fs->PopTarget();
  if (_fs->GetStackSize() > 254)
    _ctx.throwError(decl,
      "too many function stack slots: cannot allocate local '%s' at slot %d; bytecode supports at most %d slots "
      "per function",
      decl->_name, int(_fs->GetStackSize()), 255);
  SQCompiletimeVarInfo info;
  info._flags = flags;
  info._typeMask = decl->_typeMask;
  info._initializer = decl->_expr;
  info._forwardDecl = forward ? decl : nullptr;
  // The name becomes visible only now, after its initializer has been generated, so the
  // initializer cannot refer to the variable being declared.
  _fs->PushLocalVariable(name, info);
}

void CodeGenVisitor::visitParamDecl(ParamDecl *param)
{
  // Nothing is pushed for a parameter without a default, so compileFunc reads TopTarget only when
  // there is an expression.
  if (!param->_expr)
    return;
  // A default whose type cannot be told is not checked at run time.
  checkInferredType(param, param->_expr, param->_typeMask);
  visitMaybeStaticMemo(param->_expr);
}

void CodeGenVisitor::visitDeclGroup(DeclGroup *group)
{
  addLineNumber(group);
  for (VarDecl *d : group->_decls)
    d->visit(this);
}

void CodeGenVisitor::visitDestructuringDecl(DestructuringDecl *decl)
{
  addLineNumber(decl);
  ArenaVector<SQInteger> slots(_arena);
  for (VarDecl *d : decl->_decls)
  {
    d->visit(this);
    SQ_COMPILER_CHECK(_last_declared_var_pos != -1, "_last_declared_var_pos != -1");
    slots.push_back(SQInteger(_last_declared_var_pos));
    // Resetting the position lets the check above catch a declaration that failed to report its
    // slot, instead of reusing the previous one.
    _last_declared_var_pos = -1;
  }
  visitMaybeStaticMemo(decl->_initExpr);
  const SQInteger src = _fs->TopTarget();
  _fs->PushTarget();
  for (size_t i = 0; i < decl->_decls.size(); i++)
  {
    VarDecl *d = decl->_decls[i];
    // Array elements are fetched by position and table members by name: [x, y] uses the keys 0 and
    // 1, {x, y} the keys "x" and "y".
    SQObjectPtr key = decl->_destructType == DT_ARRAY ? SQObjectPtr(SQInteger(i)) : nameOf(d->_name);
    _fs->AddInstruction(_OP_GETK, slots[i], _fs->GetConstant(key, SQ_NO_LITERAL_LIMIT), src, d->_expr ? 6 : 0);
    // The type of a fetched element is not inferred, so it is checked at run time, after the fetch
    // has filled the slot.
    EmitCheckType(int(slots[i]), d->_typeMask);
  }
  _fs->PopTarget();
  _fs->PopTarget();
}

// ---- statements

// The parser makes a statement's node after the nodes below it, so the nodes of the statement after `s`
// lie between `s` and `next` when both are in one arena chunk. They were written long before the code
// generator comes back to them; asking for them while `s` is generated hides most of that first read.
static void codegen_prefetch_next_statement(const Statement *s, const Statement *next)
{
  const uintptr_t from = reinterpret_cast<uintptr_t>(s), to = reinterpret_cast<uintptr_t>(next);
  // Two nodes in different chunks can lie in either order or far apart. The distance limit keeps
  // the loop from touching a long stretch of unrelated memory.
  if (to <= from || to - from > Arena::DEFAULT_CHUNK_SIZE)
    return;
  // Starts one step past s and goes on until the start of next is covered: with a distance of 200,
  // offsets 64, 128, 192 and 256 are requested.
  for (uintptr_t p = from + 64; p < to + 64; p += 64)
    __builtin_prefetch(reinterpret_cast<const void *>(p), 0, 2);
}

void CodeGenVisitor::visitBlock(Block *b)
{
  addLineNumber(b);
  Scope saved;
  openScope(saved);
  Statement *const *statements = b->_statements.data();
  const uint32_t count = b->_statements.size();
  for (uint32_t i = 0; i < count; i++)
  {
    if (i + 1 < count)
      codegen_prefetch_next_statement(statements[i], statements[i + 1]);
    statements[i]->visit(this);
    _fs->_mergeAllowed = false;
  }
  // The root and function bodies are followed by the return that generate or compileFunc appends,
  // so only inner blocks ask for _OP_CLOSE.
  closeScope(saved, !b->_isRoot && !b->_isBody);
}

void CodeGenVisitor::visitExprStatement(ExprStatement *s)
{
  addLineNumber(s);
  visitForValue(s->_expr);
  // The value is unused, but its target must still be removed to keep the target stack balanced
  // between statements.
  _fs->DiscardTarget();
}

void CodeGenVisitor::visitDirectiveStatement(DirectiveStmt *d)
{
  // Changes the current function state at once. The default flags are only collected here and
  // reach the shared state at the end of a successful generate.
  _fs->_compileFlags = (_fs->_compileFlags | d->_setFlags) & ~SQUnsignedInteger(d->_clearFlags);
  if (d->_applyToDefault)
    _defaultFlags.add(d->_setFlags, d->_clearFlags);
}

void CodeGenVisitor::visitReturnStatement(ReturnStatement *s)
{
  addLineNumber(s);
  const SQInteger p = SQInteger(_fs->_instructions.size());
  if (s->_arg)
    visitMaybeStaticMemo(s->_arg);
  // Inside a code block expression a return ends the block, not the function: it stores the result
  // in the block's target slot and jumps out.
  if (!_fs->_blockResultTargets.empty())
  {
    const SQInteger r = _fs->_blockResultTargets.back();
    if (!_fs->_breakTargets.empty() && _fs->_breakTargets.back() > 0)
      _fs->AddInstruction(_OP_POPTRAP, _fs->_breakTargets.back(), 0, 0, 0);
    if (s->_arg)
      _fs->AddInstruction(_OP_MOVE, r, _fs->PopTarget(), 0, 0);
    else
      _fs->AddInstruction(_OP_LOADNULLS, r, 1, 0, 0);
    // The result was moved out and its temporary popped before this comparison, so only what the
    // block itself left on the stack counts. Captured locals above the block's base are closed
    // before the jump leaves them.
    const SQInteger size = _fs->_blockStackSizes.back();
    if (_fs->GetStackSize() != size && _fs->CountOuters(size) != 0)
      _fs->AddInstruction(_OP_CLOSE, 0, size, 0, 0);
    // The end of the block is not known yet, so the jump gets a provisional distance and its
    // position is recorded in _unresolvedBreaks.
    _fs->AddInstruction(_OP_JMP, 0, -1234, 0, 0);
    _fs->_unresolvedBreaks.push_back(_fs->GetCurrentPos());
    return;
  }
  // The traps are popped after the argument has been evaluated, so an exception raised by the
  // argument still reaches the enclosing try.
  if (_fs->_traps > 0)
    _fs->AddInstruction(_OP_POPTRAP, _fs->_traps & 0xFF, 0, 0, 0);
  if (!s->_arg)
  {
    // A bare return yields null, which the declared result type must admit. Generators are exempt,
    // here and for returned values below.
    if (!(_fs->_resultTypeMask & TM_NULL) && !_fs->_isGenerator)
      _ctx.throwError(s, "Return type differs from the declared type");
    _fs->_returnExpPos = -1;
    _fs->AddInstruction(_OP_RETURN, 0xFF, 0, 0, 0);
    return;
  }
  _fs->_returnExpPos = p;
  const SQInteger v = _fs->PopTarget();
  if (!_fs->_isGenerator && !checkInferredType(s, s->_arg, _fs->_resultTypeMask))
    EmitCheckType(int(v), _fs->_resultTypeMask);
  reportAsyncReturnFuture(s);
  _fs->AddInstruction(_OP_RETURN, 1, v, 0, 0);
}

void CodeGenVisitor::EmitCheckType(int slot, unsigned typeMask)
{
  // The mask passes through a signed 32-bit number, which keeps its bits: 0x80000001 is handed
  // over as -2147483647.
  if (typeMask != TM_ANY && slot <= 255)
    _fs->AddInstruction(_OP_CHECK_TYPE, slot, SQInteger(SQInt32(typeMask)), 0, 0);
}
} // namespace SQCompilation
