// Future.all and Future.race, written in the language itself: one small task per input awaits it and
// reports to the combined Future. The inputs are observed by these tasks, so only the combined Future can
// be reported as unhandled.
#include "sqasync_impl.h"

namespace sqasync
{
const char *const kCombinatorSource = R"nut(
// Awaits one input for a combined Future: its result goes to onResult; its error faults `done` (with
// `selfFault` when the error is `done` itself).
let awaitInput = async function(done, input, selfFault, onResult) {
  local result
  try {
    result = await input
  } catch (e) {
    done.reject(e == done ? selfFault : e)
    return
  }
  onResult(result)
}

let storeResult = function(done, results, counter, index) {
  return function(result) {
    results[index] = result
    counter.left -= 1
    if (counter.left == 0)
      done.resolve(results)
  }
}

Future.all <- function(arr = null) {
  if (typeof arr != "array")
    throw "Future.all: expected an array"
  let results = []
  results.resize(arr.len())
  if (arr.len() == 0) {
    let ready = Future()
    ready.resolve(results)
    return ready
  }
  let done = Future()
  let counter = { left = arr.len() }
  foreach (index, input in arr)
    awaitInput(done, input, "Future.all: input faulted with the result future",
      storeResult(done, results, counter, index))
  return done
}

Future.race <- function(arr = null) {
  if (typeof arr != "array")
    throw "Future.race: expected an array"
  if (arr.len() == 0)
    throw "Future.race: empty array"
  let done = Future()
  foreach (input in arr)
    awaitInput(done, input, "Future.race: input faulted with the result future", @(result) done.resolve(result))
  return done
}
)nut";
} // namespace sqasync
