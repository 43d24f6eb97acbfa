// Values of one script VM rebuilt in another, and calls of one VM's script
// functions from a native function of another, arguments and result copied
// across. Plain data only: functions, threads, userdata and the like are
// refused, a value that contains itself or nests deeper than 200 levels too.
#pragma once
#include <sravodiz.h>

class String;

// The deepest nesting a copy takes: containers at this depth are refused.
constexpr int SQ_CROSS_MAX_DEPTH = 200;

// Copies the value at idx of vm_from onto vm_to; vm_from's stack ends as it
// started. True when every part was copied. Exactly one value is pushed on
// vm_to unless a VM may not be used from this thread (then none is); after a
// false result the caller resets vm_to's stack and does not use the value.
// err, when given, is emptied and receives the last failure's message;
// without it failures go to the assertion hook.
bool sq_cross_push(HSRAVODIZVM vm_from, SQInteger idx, HSRAVODIZVM vm_to, String *err);
// The worker: depth counts the levels above the value, for messages.
bool repush(HSRAVODIZVM vm_from, SQInteger idx, HSRAVODIZVM vm_to, int depth, String *err);

// Inside a native function of vm_from: stack slot 2 names the function of
// vm_to (a name looked up in root, an array of names as a path, anything else
// root itself), slots 3 and up are its arguments. Returns 1 with the copied
// result pushed on vm_from (null when there is no such script function), or
// raises a script error in vm_from. vm_to's stack ends as it started.
SQRESULT sq_cross_call(HSRAVODIZVM vm_from, HSRAVODIZVM vm_to, HSQOBJECT root);
