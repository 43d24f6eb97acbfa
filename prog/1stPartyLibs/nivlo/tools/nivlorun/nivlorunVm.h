// What the runner's two ways of running share: the VM's print functions writing to the run's streams, the
// async runtime, the bytecode listing and the result line.
#pragma once
#include <sravodiz.h>
#include <stdio.h>

// Opens a VM whose print functions write to out and err, with closure hoisting as asked and the async
// runtime bound (the class Future also as the global ::Future).
HSRAVODIZVM nivlorun_open_vm(FILE *out, FILE *err, bool hoisting);
// Async functions called by the script run to their end (or to an await nothing will settle); then the VM
// is closed and the streams are flushed.
void nivlorun_finish_vm(HSRAVODIZVM v);
// The bytecode listing of a closure.
void nivlorun_dump(HSRAVODIZVM v, HSQOBJECT closure, FILE *out);
// The value at the top of the stack as its string conversion, and a newline.
void nivlorun_print_result(HSRAVODIZVM v, FILE *out);
// The stream the runner's hooks write diagnostics to.
FILE *nivlorun_err();

// The native modules of a module run, in the launcher's order as far as the runner has them, and the
// reactive classes; "types" and "modules" come with the manager, "async" is the runner's own (bound with
// nivlorun_open_vm). With logToStdout the logging modules print to standard output too.
class SqModules;
void nivlorun_register_native_modules(SqModules &modules, bool logToStdout);

// The two ways of running: the script as the entry module of a module manager (exit status 1 when it
// cannot be read or compiled, 2 when its code fails), or compiled and called directly with the arguments
// in vargv.
struct NivloRunOptions;
int nivlorun_run_modules(const NivloRunOptions &opts, FILE *out, FILE *err);
int nivlorun_run_direct(const NivloRunOptions &opts, FILE *out, FILE *err);
