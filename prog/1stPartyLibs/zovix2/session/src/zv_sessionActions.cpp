// The action bases: outcome and completion, one HTTP exchange, the exchange over fallback hosts.
#include "zv_sessionActions.h"
#include <zovix2/zv_str.h>
#include <memory/tmv_memBase.h>
#include <mutex>

namespace
{
using Guard = std::lock_guard<const ZvCriticalSection>;

// One server answer word and the status it stands for; the tables below are searched from the top
// and the first match wins.
struct Word
{
  const char *text;
  Zovix2Status status;
};
// Compared for equality with the whole "status" member of a JSON answer. Several words may share a
// status: "ALREADY" and "LOGININUSE" both give 6.
const Word STATUS_WORDS[] = {{"OK", 0}, {"ERROR", 0xFFFF}, {"LOGINERROR", 3}, {"EXPIRED", 9}, {"NOMONEY", 10},
  {"NOITEM", 5}, {"FROZEN", 11}, {"NOTOWNER", 13}, {"ERASED", 14}, {"PSNUNKNOWN", 15}, {"PSN_RESTRICTED", 16},
  {"NOEULA", 17}, {"2STEP", 18}, {"BADPAYMENT", 19}, {"2STEPERROR", 22}, {"ALREADY", 6}, {"PAYLIMIT", 28},
  {"NOTFOUND", 7}, {"BADDOMAIN", 29}, {"WRONGEMAIL", 30}, {"LOGININUSE", 6}, {"DOIINCOMPLETE", 31},
  {"NEED_2STEP", 32}, {"RETRY", 33}, {"UPDATE", 34}, {"FORBIDDEN", 8}};
// Matched as prefixes of a plain text body, so a word that begins another must stand after the
// longer one; no present entry begins another.
const Word PLAIN_WORDS[] = {{"DONE", 0}, {"ERROR", 0xFFFF}, {"LOGINERROR", 3}, {"WRONG", 2}, {"EMPTY", 5},
  {"ALREADY", 6}, {"FORBIDDEN", 8}, {"FROZEN", 11}, {"NOITEM", 5}};

// Fills only form and url; the other members keep their defaults, and each overload below sets
// just those its form needs.
ZvSessionHttpCall make_call(ZvSessionHttpCall::Form form, const zv::string &url)
{
  ZvSessionHttpCall c;
  c.form = form;
  c.url = url;
  return c;
}
} // namespace

using Action = ZvSession::AsyncAction;
using HttpAction = ZvSession::AsyncHttpAction;
using Fallback = ZvSession::FallbackAction;

// The pair must stay matched: memory from memalloc goes back through memfree_anywhere. Derived
// kinds inherit both, so `new Kind` in doAction() uses them too.
void *Action::operator new(size_t size) { return memalloc(size); }
void Action::operator delete(void *p) { memfree_anywhere(p); }
void *ZvSessionString::operator new(size_t size) { return memalloc(size); }
void ZvSessionString::operator delete(void *p) { memfree_anywhere(p); }

Action::AsyncAction(ZvSession &s, ActionId id, Zovix2Msg m, IZovix2Cb *cb) : session(s), actionId(id), msg(m), callback(cb)
{
  // Set from the start, so a wait on an action that never began returns at once; finished() still
  // says false because started is false.
  completion.set();
}

void Action::beginAction()
{
  // Reset comes before started: in the other order, finished() on another thread could see started
  // together with the constructor's set event and take a new action for a completed one.
  completion.reset();
  started = true;
}

// Does not set completion; for HTTP actions onHttpEnd() or a refused start does. Status and result
// are stored first, so the callback can already read them from the action.
void Action::done(Zovix2Status st, const void *res)
{
  status = st;
  result = res;
  // The callback gets the same AsyncAction pointer that doAction() stores in call->action, so the
  // caller can match the two.
  if (callback)
    callback->onMessage(msg, static_cast<AsyncAction *>(this), int(st), res);
}

// One exchange.

void *HttpAction::startCall(const ZvSessionHttpCall &call) { return zv_session_http().start(call, this); }

void *HttpAction::doPost(const zv::string &url, const zv::string_map &fields)
{
  ZvSessionHttpCall c = make_call(ZvSessionHttpCall::POST_FIELDS, url);
  c.fields = fields;
  return startCall(c);
}

void *HttpAction::doPost(const zv::string &url, const zv::string_map &fields, const zv::string_map &headers)
{
  ZvSessionHttpCall c = make_call(ZvSessionHttpCall::POST_HEADERS, url);
  c.fields = fields;
  c.headers = headers;
  return startCall(c);
}

void *HttpAction::doPost(const zv::string &url, const ZvFormData &form)
{
  ZvSessionHttpCall c = make_call(ZvSessionHttpCall::POST_FORM, url);
  c.multipart = form;
  return startCall(c);
}

void *HttpAction::doPost(const zv::string &url, const zv::bytes &body)
{
  ZvSessionHttpCall c = make_call(ZvSessionHttpCall::POST_BODY, url);
  c.body = body;
  return startCall(c);
}

void *HttpAction::doPost(const zv::string &url, const zv::string_map &fields, unsigned connect, unsigned total)
{
  ZvSessionHttpCall c = make_call(ZvSessionHttpCall::POST_TIMEOUT, url);
  c.fields = fields;
  c.connectTimeoutSec = connect;
  c.timeoutSec = total;
  return startCall(c);
}

void *HttpAction::doGet(const zv::string &url, const zv::string_map &fields)
{
  ZvSessionHttpCall c = make_call(ZvSessionHttpCall::GET_FIELDS, url);
  c.fields = fields;
  return startCall(c);
}

void *HttpAction::doGet(const zv::string &url, const zv::string_map &fields, unsigned connect, unsigned total)
{
  ZvSessionHttpCall c = make_call(ZvSessionHttpCall::GET_TIMEOUT, url);
  c.fields = fields;
  c.connectTimeoutSec = connect;
  c.timeoutSec = total;
  return startCall(c);
}

// Turns the start's handle into the bool that the send methods return. When run() passes a false
// on, doAction() frees the slot and deletes the action.
bool HttpAction::sent(void *h)
{
  if (!h)
  {
    // Not accepted: finished at once, without a callback.
    completion.set();
    return false;
  }
  setHttpAct(h);
  return true;
}

bool HttpAction::sendPost(const zv::string &url, const zv::string_map &fields) { return sent(doPost(url, fields)); }
bool HttpAction::sendPost(const zv::string &url, const zv::string_map &fields, const zv::string_map &headers)
{
  return sent(doPost(url, fields, headers));
}
bool HttpAction::sendPost(const zv::string &url, const ZvFormData &form) { return sent(doPost(url, form)); }
bool HttpAction::sendPost(const zv::string &url, const zv::bytes &body) { return sent(doPost(url, body)); }
bool HttpAction::sendPost(const zv::string &url, const zv::string_map &fields, unsigned connect, unsigned total)
{
  return sent(doPost(url, fields, connect, total));
}
bool HttpAction::sendGet(const zv::string &url, const zv::string_map &fields) { return sent(doGet(url, fields)); }
bool HttpAction::sendGet(const zv::string &url, const zv::string_map &fields, unsigned connect, unsigned total)
{
  return sent(doGet(url, fields, connect, total));
}

void HttpAction::setHttpAct(void *h)
{
  // Decided under the lock but acted on after it is released, because stop() takes handleLock
  // itself.
  bool cancelNow;
  {
    Guard g(handleLock);
    // An exchange that has already ended keeps no handle.
    if (httpEnded)
      return;
    handle = h;
    cancelNow = h && stopRequested;
  }
  // A stop that came before the handle was known.
  if (cancelNow)
    stop();
}

// Only asks for the end; completion is still set by onHttpEnd(). The flag is recorded even without
// a handle, so that setHttpAct() can repeat the stop once the handle arrives. Cancelling under the
// lock keeps onHttpEnd() from clearing the handle in between.
void HttpAction::stop()
{
  Guard g(handleLock);
  stopRequested = true;
  if (handle && !httpEnded)
    zv_session_http().cancel(handle);
}

bool HttpAction::onHttpStart(const zv::string &) { return true; }
void HttpAction::onHttpProgress(const zv::string &, int) {}
// The decoded JSON stays in answer, and result is null.
void HttpAction::onHttpResponse(const zv::string &, const zv::bytes &body) { done(parseServerJson(body), nullptr); }
void HttpAction::onHttpError(const zv::string &, int code) { done(curlError(code), nullptr); }

void HttpAction::onHttpEnd(const zv::string &)
{
  {
    Guard g(handleLock);
    handle = nullptr;
    httpEnded = true;
    // Under the same lock as stop(), so a stop either finds a request that has not ended or finds
    // none.
    forgetRequest();
  }
  // The last touch: a blocking starter may destroy the action as soon as this is set.
  completion.set();
}

// The numbers are libcurl result codes. One that is not listed, such as 7 (could not connect),
// becomes ZOVIX2_FAILED.
Zovix2Status HttpAction::curlError(int code)
{
  switch (code)
  {
    case 6: return ZOVIX2_HOST_NOT_RESOLVED;
    case 28: return ZOVIX2_TIMEOUT;
    case 35: return ZOVIX2_TLS_FAILED;
    case 60: return ZOVIX2_CERT_NOT_ACCEPTED;
    case 77: return ZOVIX2_CERT_FILE_UNUSABLE;
    case 78: return ZOVIX2_NO_ITEM;
    default: return ZOVIX2_FAILED;
  }
}

// For plain text answers. A body starting with "FROZEN" gives 11 whatever follows; an empty body
// or an unknown word gives the caller's fallback.
Zovix2Status HttpAction::checkServerAnswer(const zv::bytes &body, Zovix2Status fallback)
{
  if (body.empty())
    return fallback;
  for (const Word &w : PLAIN_WORDS)
    if (ZvStr::begins(body, w.text))
      return w.status;
  return fallback;
}

// Replaces the previous content of answer. {"status":"NOMONEY"} gives 10, while {"status":0} fails
// because the member is not a string; an unknown word fails as well.
Zovix2Status HttpAction::parseServerJson(const zv::bytes &body)
{
  answer.clear();
  if (!answer.decode(body))
    return ZOVIX2_FAILED;
  const ZvParserVal &member = answer.root().at("status");
  if (!member.isString())
    return ZOVIX2_FAILED;
  const zv::string word = member.s();
  for (const Word &w : STATUS_WORDS)
    if (word == w.text)
      return w.status;
  return ZOVIX2_FAILED;
}

// Over fallback hosts.

Fallback::FallbackAction(ZvSession &s, ActionId id, Zovix2Msg m, IZovix2Cb *cb, const zv::string *address, bool useAddress) :
  AsyncHttpAction(s, id, m, cb), fallbackAddress(useAddress ? address : nullptr)
{
}

// Keeps the pointers, not copies, so the list and the address must outlive the action's use of
// them. With useAddress false the address is dropped and reads as null later.
Fallback::FallbackAction(ZvSession &s, ActionId id, Zovix2Msg m, IZovix2Cb *cb, const zv::string_vector *hosts,
  const zv::string *address, bool useAddress) :
  AsyncHttpAction(s, id, m, cb), fallbackHosts(hosts), fallbackAddress(useAddress ? address : nullptr)
{
}

Fallback::FallbackAction(ZvSession &s, ActionId id, Zovix2Msg m, IZovix2Cb *cb, const FallbackData &d) :
  FallbackAction(s, id, m, cb, d.hosts, d.address, d.useAddress)
{
}

// Builds a new request that the caller owns. Without a host list the request is made from the
// address alone, and a null address becomes an empty string.
ZvFallbackRequest *Fallback::createFallback() const
{
  // The lists are the session's; they are read while the session lock is held.
  Guard g(session.lock);
  const zv::string address = fallbackAddress ? *fallbackAddress : zv::string();
  if (fallbackHosts)
    return new ZvFallbackRequest(*fallbackHosts, address, true);
  return new ZvFallbackRequest(address, true);
}

// held must be a member guarded by handleLock, as fallback is. A request that did start is not
// deleted here; forgetRequest() merely drops the pointer to it.
void *HttpAction::startOver(ZvFallbackRequest *r, ZvFallbackRequest *&held, const ZvSessionHttpCall &call)
{
  {
    Guard g(handleLock);
    // Stored before the start, so that a stop() arriving while startFallback() is still running
    // already finds the request.
    held = r;
  }
  void *h = zv_session_http().startFallback(*r, call, this);
  if (!h)
  {
    // Nothing was sent and nothing follows: the request is ours to destroy.
    {
      Guard g(handleLock);
      // Cleared under the lock before the delete, so a concurrent stop() cannot reach a destroyed
      // request.
      held = nullptr;
    }
    delete r;
  }
  return h;
}

// createFallback() has released the session lock before startOver() takes handleLock, so the two
// are not nested here.
void *Fallback::startCall(const ZvSessionHttpCall &call) { return startOver(createFallback(), fallback, call); }

// Stops the request itself instead of cancelling the handle. A stop that comes before the handle
// is stored can reach the request twice, as setHttpAct() sees stopRequested and calls this again.
void Fallback::stop()
{
  Guard g(handleLock);
  stopRequested = true;
  if (fallback)
    fallback->stop();
}
