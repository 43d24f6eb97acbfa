// The host bindings file: what a host's script VM holds before any of its scripts runs (the constant table,
// the names in the root table, the native modules with their first level of slots), written by a program of
// the host that builds its VM as the host does, and read back by the script checker, which compiles and
// analyses against stand-ins of the same shape.
//
// One entry a line, tokens split by spaces, names and strings in double quotes with \\ \" \n \r \t escapes:
//   const NAME TYPE [VALUE]     global NAME     module NAME TYPE [VALUE]     slot NAME TYPE [VALUE]
// TYPE is null, integer, bool, float, string (VALUE the value), native (VALUE the count of arguments it
// checks, `this` included, negative for "at least", 0 for any), function, table, class or other. The slot
// lines after a const or module of type table or class are its slots; deeper containers are written as
// "other". Lines starting with '#' and empty lines are comments.
#pragma once
#include <sravodiz.h>
#include <stdio.h>
#include <string>
#include <vector>

struct NivloHostModule
{
  std::string name;
  HSQOBJECT exports;
};

// Writes the VM's constant table, its root table's names and the modules, each part sorted by name. False
// when the output fails.
bool nivlo_bindings_write(HSRAVODIZVM vm, const std::vector<NivloHostModule> &modules, FILE *out);

// Reads a file written so: its constants missing from the VM's constant table are added there, and two
// tables are pushed, the root names (each with a stand-in value) and the modules' stand-ins by name. A
// native or function is a native closure that does nothing and checks the written count of arguments; a
// value of type other is a table with "__dynamic_content__", whose fields the analyzer leaves alone. False
// with "PATH:LINE: what is wrong" (nothing pushed, no constant added) when the file cannot be read or a line
// is not understood.
bool nivlo_bindings_read(HSRAVODIZVM vm, const char *path, std::string &error);
