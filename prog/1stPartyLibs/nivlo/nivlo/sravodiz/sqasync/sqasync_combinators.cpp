// Future.all and Future.race, written in the language itself: one small task per input awaits it and
// reports to the combined Future. The inputs are observed by these tasks, so only the combined Future can
// be reported as unhandled.
#include "sqasync_impl.h"

namespace sqasync
{
const char *const kCombinatorSource = R"nut(
let allElement = async function(done, results, counter, index, input) {
  local result
  try {
    result = await input
  } catch (e) {
    done.reject(e == done ? "Future.all: input faulted with the result future" : e)
    return
  }
  results[index] = result
  counter.left -= 1
  if (counter.left == 0)
    done.resolve(results)
}

let raceElement = async function(done, input) {
  local result
  try {
    result = await input
  } catch (e) {
    done.reject(e == done ? "Future.race: input faulted with the result future" : e)
    return
  }
  done.resolve(result)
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
    allElement(done, results, counter, index, input)
  return done
}

Future.race <- function(arr = null) {
  if (typeof arr != "array")
    throw "Future.race: expected an array"
  if (arr.len() == 0)
    throw "Future.race: empty array"
  let done = Future()
  foreach (input in arr)
    raceElement(done, input)
  return done
}
)nut";
} // namespace sqasync
