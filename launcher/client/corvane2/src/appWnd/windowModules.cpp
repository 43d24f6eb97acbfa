/*
 * Binds the window's functions into two script tables and hands each to the module manager under
 * its module name. Most entries go through the typed binder, which converts arguments by the C++
 * signature. exit, getValue and the two HTML setters are raw VM functions instead, because they
 * accept either kind of number, take an optional argument or raise a script error. In those, stack
 * slot 1 is the call's `this`, so the script's first argument is slot 2. The type masks given at
 * registration are what let them read their slots without checking the results.
 */
#include "windowModules.h"
#include "appWindow.h"
#include "startApp.h"
#include <sqbind/sqbind.h>
#include <sqmodules/sqmodules.h>
#include <math.h>
#include <stdint.h>

namespace
{
// exit(code): an integer gives its low 32 bits, a float its value truncated toward zero.
SQInteger exit_launcher(HSRAVODIZVM vm)
{
  int32_t code = 0;
  if (sq_gettype(vm, 2) == OT_FLOAT)
  {
    SQFloat f = 0;
    sq_getfloat(vm, 2, &f);
    // The range is tested before the cast, since converting a NaN or an out-of-range float to
    // int32_t is undefined. So 3e9 gives INT32_MAX, -3e9 gives INT32_MIN, -1.9 gives -1 and NaN
    // gives 0.
    code = isnan(f) ? 0 : f >= 2147483647.0 ? INT32_MAX : f <= -2147483648.0 ? INT32_MIN : int32_t(trunc(f));
  }
  else
  {
    SQInteger n = 0;
    sq_getinteger(vm, 2, &n);
    // The unsigned steps make the cut a plain modulo 2^32: 4294967297 gives 1, and 4294967295
    // gives -1.
    code = int32_t(uint32_t(uint64_t(n)));
  }
  AppWindow::exit(code);
  return 0;
}

// getValue(id, [default]): the element's value, else the default, which counts only as the one extra argument.
SQInteger get_value(HSRAVODIZVM vm)
{
  const char *id = nullptr;
  sq_getstring(vm, 2, &id);
  const ElementValue v = AppWindow::getValue(id);
  switch (v.kind)
  {
    case ElementValue::INTEGER: sq_pushinteger(vm, v.i); break;
    case ElementValue::REAL: sq_pushfloat(vm, v.f); break;
    // A string value with a null pointer gives the script null, not the default it passed.
    case ElementValue::STRING: v.s ? sq_pushstring(vm, v.s, -1) : sq_pushnull(vm); break;
    case ElementValue::BOOL: sq_pushbool(vm, v.b); break;
    default:
      // The count includes `this`, so 3 means the id and one more argument. With two or more extra
      // arguments the result is null.
      if (sq_gettop(vm) == 3)
        sq_push(vm, 3);
      else
        sq_pushnull(vm);
  }
  // 1 tells the VM that the value on top of the stack is the result, so each branch above must
  // push exactly one.
  return 1;
}

// The script value's own type picks the setter, so 1 and 1.0 take different paths. Null, tables,
// arrays and other types set nothing and raise no error.
void set_value(const char *id, const Sqbind::Object &value)
{
  switch (value.GetType())
  {
    case OT_BOOL: AppWindow::setValueBool(id, value.GetVar<bool>().value); break;
    case OT_INTEGER: AppWindow::setValueInt(id, value.GetVar<int>().value); break;
    case OT_FLOAT: AppWindow::setValueReal(id, value.GetVar<float>().value); break;
    case OT_STRING: AppWindow::setValueStr(id, value.GetVar<const char *>().value); break;
    default: break;
  }
}

struct StateConstant
{
  const char *name;
  SQInteger value;
};
// register_launcher_sciter_module walks this table, so a new state needs only a row here to reach
// the scripts.
const StateConstant state_constants[] = {
  {"STATE_LINK", HE_STATE_LINK},
  {"STATE_HOVER", HE_STATE_HOVER},
  {"STATE_ACTIVE", HE_STATE_ACTIVE},
  {"STATE_FOCUS", HE_STATE_FOCUS},
  {"STATE_VISITED", HE_STATE_VISITED},
  {"STATE_CURRENT", HE_STATE_CURRENT},
  {"STATE_CHECKED", HE_STATE_CHECKED},
  {"STATE_DISABLED", HE_STATE_DISABLED},
  {"STATE_READONLY", HE_STATE_READONLY},
  {"STATE_EXPANDED", HE_STATE_EXPANDED},
  {"STATE_COLLAPSED", HE_STATE_COLLAPSED},
  {"STATE_INCOMPLETE", HE_STATE_INCOMPLETE},
  {"STATE_ANIMATING", HE_STATE_ANIMATING},
  {"STATE_FOCUSABLE", HE_STATE_FOCUSABLE},
  {"STATE_ANCHOR", HE_STATE_ANCHOR},
  {"STATE_SYNTHETIC", HE_STATE_SYNTHETIC},
  {"STATE_OWNS_POPUP", HE_STATE_OWNS_POPUP},
  {"STATE_TABFOCUS", HE_STATE_TABFOCUS},
  {"STATE_EMPTY", HE_STATE_EMPTY},
  {"STATE_BUSY", HE_STATE_BUSY},
  {"STATE_POPUP", HE_STATE_POPUP},
  {"STATE_PRESSED", HE_STATE_PRESSED},
};

// setHtml(id, html) and setOuterHtml(id, html): HTML the engine refuses raises an error, the element unchanged.
SQInteger put_html(HSRAVODIZVM vm, bool (*put)(const char *, const char *), const char *error)
{
  const char *id = nullptr, *html = nullptr;
  sq_getstring(vm, 2, &id);
  sq_getstring(vm, 3, &html);
  // 0 means success without a return value. sq_throwerror returns the VM's error code, which must
  // be passed on for the script to see the error.
  return put(id, html) ? 0 : sq_throwerror(vm, error);
}

SQInteger set_html(HSRAVODIZVM vm)
{
  return put_html(vm, &AppWindow::setHtml, "setHtml: the HTML cannot be shown (markup or a style sheet that does not "
                                           "parse); the element is unchanged");
}

SQInteger set_outer_html(HSRAVODIZVM vm)
{
  return put_html(vm, &AppWindow::setOuterHtml, "setOuterHtml: the HTML cannot be shown (markup or a style sheet "
                                                "that does not parse); the element is unchanged");
}

// The empty functions keep these script names callable; their signatures differ so that the binder
// finds the right number of arguments for each.
void doNothing() {}
void doNothingStr(const char *) {}
void doNothingStrStr(const char *, const char *) {}
} // namespace

void register_appwindow_module(SqModules *modules)
{
  Sqbind::Table t(modules->getVM());
  // The count 2 includes `this`: exactly one argument, which "n" limits to an integer or a float.
  // exit_launcher's else branch relies on that.
  t.SravodizFunc("exit", exit_launcher, 2, ".n");
  t.Func("exitToUpdateLauncher", &exit_to_update_launcher)
    .Func("setCaption", &AppWindow::setCaption)
    .Func("updateCarousel", &AppWindow::updateCarousel)
    .Func("infoMessage", &AppWindow::infoMessage)
    .Func("errorMessage", &AppWindow::errorMessage)
    .Func("questMessage", &AppWindow::questMessage)
    .Func("minimize", &doNothing)
    .Func("minimizeToTray", &doNothing)
    .Func("setTrayIconTooltip", &doNothingStr)
    .Func("displayTrayBalloon", &doNothingStrStr);
  modules->addNativeModule("app.window", t);
}

void register_launcher_sciter_module(SqModules *modules)
{
  Sqbind::Table t(modules->getVM());
  for (const StateConstant &c : state_constants)
    t.BindValue(c.name, -1, c.value);
  t.Func("setControlState", &AppWindow::setControlState)
    .Func("getControlState", [](const char *id) { return int32_t(AppWindow::getControlState(id)); })
    .Func("enable", &AppWindow::enable)
    .Func("disable", &AppWindow::disable)
    .Func("isEnabled", &AppWindow::isEnabled)
    .Func("check", &AppWindow::check)
    .Func("uncheck", &AppWindow::uncheck)
    .Func("isChecked", &AppWindow::isChecked)
    .Func("show", &AppWindow::show)
    .Func("hide", &AppWindow::hide)
    .Func("display", &AppWindow::display)
    .Func("isVisible", &AppWindow::isVisible)
    .Func("exists", &AppWindow::exists)
    .Func("setAttribute", &AppWindow::setAttribute)
    .Func("setStyleAttribute", &AppWindow::setStyleAttribute)
    .Func("setText", &AppWindow::setText)
    .Func("hidePartialOverflow", &AppWindow::hidePartialOverflow)
    .Func("setValue", &set_value);
  // A negative count is a minimum: the id is required and must be a string, while further
  // arguments may be of any type.
  t.SravodizFunc("getValue", get_value, -2, ".s");
  t.SravodizFunc("setHtml", set_html, 3, ".ss");
  t.SravodizFunc("setOuterHtml", set_outer_html, 3, ".ss");
  modules->addNativeModule("launcher.sciter", t);
}
