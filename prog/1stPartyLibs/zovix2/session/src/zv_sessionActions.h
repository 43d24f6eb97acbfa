// The three layers of every session request: the action (identity, outcome, completion), the HTTP action
// (one exchange through the client) and the fallback action (the exchange repeated on further hosts).
#pragma once
#include "zv_apiAnswer.h"
#include "zv_session.h"
#include "zv_sessionHttp.h"
#include <zovix2/zv_event.h>
#include <mutex>
#include <zovix2/zv_httpCallback.h>
#include <zovix2/zv_formData.h>

class ZvSession::AsyncAction
{
public:
  AsyncAction(ZvSession &session, ActionId id, Zovix2Msg msg, IZovix2Cb *callback);
  virtual ~AsyncAction() = default;
  AsyncAction(const AsyncAction &) = delete;
  AsyncAction &operator=(const AsyncAction &) = delete;
  static void *operator new(size_t size);
  static void operator delete(void *p);

  // Ends the action's I/O early; a kind without I/O does nothing.
  virtual void stop() = 0;

  void beginAction();
  // Records the outcome and reports it to the callback, on the calling thread.
  void done(Zovix2Status status, const void *result);
  bool finished() const { return started.load() && completion.check(); }

  ZvSession &session;
  const ActionId actionId;
  const Zovix2Msg msg;
  ZvEvent completion;
  ZvApiAnswer answer;
  std::atomic<bool> started{false};
  const void *result = nullptr;
  IZovix2Cb *callback = nullptr;
  Zovix2Status status = ZOVIX2_FAILED;

  // The dispatcher's marks, changed under the session lock: started asynchronously (collected by gcActions),
  // and still inside the starter's run (never collected then).
  bool asyncStart = false;
  bool inRun = false;
};

class ZvSession::AsyncHttpAction : public ZvSession::AsyncAction, public IHttpCallback
{
public:
  using AsyncAction::AsyncAction;

  virtual void *doPost(const zv::string &url, const zv::string_map &fields);
  virtual void *doPost(const zv::string &url, const zv::string_map &fields, const zv::string_map &headers);
  virtual void *doPost(const zv::string &url, const ZvFormData &form);
  virtual void *doPost(const zv::string &url, const zv::bytes &body);
  virtual void *doPost(const zv::string &url, const zv::string_map &fields, unsigned connectTimeoutSec, unsigned timeoutSec);
  virtual void *doGet(const zv::string &url, const zv::string_map &fields);
  virtual void *doGet(const zv::string &url, const zv::string_map &fields, unsigned connectTimeoutSec, unsigned timeoutSec);

  bool onHttpStart(const zv::string &url) override;
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;
  void onHttpError(const zv::string &url, int code) override;
  void onHttpProgress(const zv::string &url, int percent) override;
  void onHttpEnd(const zv::string &url) override;

  bool sendPost(const zv::string &url, const zv::string_map &fields);
  bool sendPost(const zv::string &url, const zv::string_map &fields, const zv::string_map &headers);
  bool sendPost(const zv::string &url, const ZvFormData &form);
  bool sendPost(const zv::string &url, const zv::bytes &body);
  bool sendPost(const zv::string &url, const zv::string_map &fields, unsigned connectTimeoutSec, unsigned timeoutSec);
  bool sendGet(const zv::string &url, const zv::string_map &fields);
  bool sendGet(const zv::string &url, const zv::string_map &fields, unsigned connectTimeoutSec, unsigned timeoutSec);

  // Stores the handle unless the exchange has already ended (a late store is dropped).
  void setHttpAct(void *handle);
  void stop() override;

  // The fields every sign-in form carries: "game" (the argument when given, else the session's), "gapp_id",
  // "distr" and "meta" when the session has them.
  void setCommonLoginParams(zv::string_map &fields, const char *game);
  void setCommonLoginParams(ZvFormData &form, const char *game);

  static Zovix2Status curlError(int code);
  static Zovix2Status checkServerAnswer(const zv::bytes &body, Zovix2Status fallback);
  Zovix2Status parseServerJson(const zv::bytes &body);

protected:
  // Makes one call; the forms above fill it.
  virtual void *startCall(const ZvSessionHttpCall &call);
  // Under the handle lock when the exchange ends.
  virtual void forgetRequest() {}
  bool sent(void *handle);
  // Starts the call over a fallback request, kept in held while it runs; when nothing was sent the request is
  // destroyed and null returned.
  void *startOver(ZvFallbackRequest *request, ZvFallbackRequest *&held, const ZvSessionHttpCall &call);

  void *handle = nullptr;
  bool httpEnded = false;
  bool stopRequested = false;
  ZvCriticalSection handleLock;
};

class ZvSession::FallbackAction : public ZvSession::AsyncHttpAction
{
public:
  FallbackAction(ZvSession &session, ActionId id, Zovix2Msg msg, IZovix2Cb *callback, const zv::string *address,
    bool useAddress);
  FallbackAction(ZvSession &session, ActionId id, Zovix2Msg msg, IZovix2Cb *callback, const zv::string_vector *hosts,
    const zv::string *address, bool useAddress);
  // The host list, address and switch of the session's fallback table for the id.
  FallbackAction(ZvSession &session, ActionId id, Zovix2Msg msg, IZovix2Cb *callback, const FallbackData &data);

  virtual const zv::string_map *getRequestHeaders() const { return nullptr; }
  ZvFallbackRequest *createFallback() const;
  void stop() override;

protected:
  void *startCall(const ZvSessionHttpCall &call) override;
  void forgetRequest() override { fallback = nullptr; }

  ZvFallbackRequest *fallback = nullptr;
  const zv::string_vector *fallbackHosts = nullptr;
  const zv::string *fallbackAddress = nullptr;
};

// The one string result of the session.
class ZvSessionString final : public IZovix2String
{
public:
  explicit ZvSessionString(const zv::string &text) : text(text) {}
  static void *operator new(size_t size);
  static void operator delete(void *p);
  void free() override { delete this; }
  unsigned length() const override { return unsigned(text.size()); }
  const char *string() const override { return text.c_str(); }

private:
  ~ZvSessionString() = default;
  zv::string text;
};

template <bool needsSignIn, typename Kind, ZvSession::ActionId id, typename... Args>
Zovix2Status ZvSession::doAction(Zovix2AsyncCall *call, const void **out, const Args &...args)
{
  gcActions();
  Kind *action;
  {
    std::lock_guard<const ZvCriticalSection> g(lock);
    if (slots[id])
      return ZOVIX2_BUSY;
    if (needsSignIn && !(state & 1))
      return ZOVIX2_NOT_SIGNED_IN;
    action = new Kind(*this, id, messageOf(id), call ? call->callback : nullptr);
    action->asyncStart = call != nullptr;
    action->inRun = true;
    slots[id] = action;
  }
  // A kind that ends inside run reports a handle its caller already holds.
  void *const handle = static_cast<AsyncAction *>(action);
  if (call)
    call->action = handle;
  action->beginAction();
  const bool running = action->run(args...);
  {
    std::lock_guard<const ZvCriticalSection> g(lock);
    action->inRun = false;
    if (!running)
      slots[id] = nullptr;
  }
  if (!running)
  {
    delete action;
    if (call)
      call->action = nullptr;
    return ZOVIX2_FAILED;
  }
  if (call)
    return ZOVIX2_OK;
  action->completion.wait(-1);
  {
    std::lock_guard<const ZvCriticalSection> g(lock);
    slots[id] = nullptr;
  }
  const Zovix2Status final = action->status;
  const void *result = action->result;
  delete action;
  if (out)
    *out = result;
  return final;
}
