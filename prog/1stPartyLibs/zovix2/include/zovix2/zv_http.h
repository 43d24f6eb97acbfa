// The SDK's HTTP client over libcurl: one process-wide object with blocking (…Sync) and asynchronous calls.
#pragma once
#include <zovix2/zv_critSec.h>
#include <zovix2/zv_event.h>
#include <zovix2/zv_formData.h>
#include <zovix2/zv_httpCallback.h>
#include <zovix2/zv_path.h>
#include <zovix2/zv_str.h>
#include <zovix2/zv_thread.h>
#include <zovix2/zv_types.h>
#include <atomic>

// Host name (compared without regard to case) to CA bundle file; "*" serves every host without an entry.
using ZvHttpCaFiles = zv::map<zv::string, ZvPath, ZvStrILess>;

class ZvHttp
{
public:
  // One request and its transfer, run on the calling thread by send().
  class HttpReq
  {
  public:
    enum Method : int32_t
    {
      POST = 0,
      GET = 1,
      HEAD = 2,
    };

    HttpReq(const zv::string &url, Method method, unsigned connect, unsigned total, IHttpCallback *cb);
    HttpReq(const zv::string &url, const zv::string_map &params, Method method, unsigned connect, unsigned total,
      IHttpCallback *cb);
    HttpReq(const zv::string &url, const zv::string_map &params, Method method, unsigned connect, unsigned total,
      unsigned lowSpeedTime, IHttpCallback *cb);
    HttpReq(const zv::string &url, const zv::string_map &params, const zv::string_map &headers, Method method,
      unsigned connect, unsigned total, IHttpCallback *cb);
    HttpReq(const zv::string &url, const ZvFormData &form, unsigned connect, unsigned total, IHttpCallback *cb);
    HttpReq(const zv::string &url, const ZvFormData &form, unsigned connect, unsigned total, unsigned lowSpeedTime,
      IHttpCallback *cb);
    HttpReq(const zv::string &url, const ZvFormData &form, const zv::string_map &headers, unsigned connect,
      unsigned total, IHttpCallback *cb);
    HttpReq(const zv::string &url, const zv::bytes &body, unsigned connect, unsigned total, IHttpCallback *cb);
    HttpReq(const zv::string &url, const zv::bytes &body, const zv::string_map &headers, unsigned connect,
      unsigned total, IHttpCallback *cb);
    virtual ~HttpReq() = default;
    HttpReq(const HttpReq &) = delete;
    HttpReq &operator=(const HttpReq &) = delete;

    // Whether the request has been told to stop; a request run on the caller's thread cannot be.
    virtual bool terminated() const { return false; }

    // onHttpStart, the transfer when it agreed, onHttpEnd.
    void send();
    void sendRequest();

    // libcurl's write, header and progress functions; the request is the user pointer.
    static size_t onDataReceived(void *bytes, size_t size, size_t count, void *request);
    static size_t onHeaderReceived(void *bytes, size_t size, size_t count, void *request);
    static int onProgress(void *request, int64_t downloadTotal, int64_t downloadNow, int64_t uploadTotal, int64_t uploadNow);
    // The answer in the log: JSON with its secrets hidden, anything else by its length only.
    static void debugAnswer(const char *bytes, unsigned size, const char *contentType);

    zv::bytes urlEncode(const zv::string &value) const;
    zv::bytes combineUri() const;
    bool headerPresented(const zv::string &name) const;
    void removeHeader(const zv::string &name);

    Method method;
    zv::string url;
    zv::string_map params;
    zv::string_map headers;
    ZvFormData formData;
    zv::bytes data;
    zv::bytes sslCert;
    zv::bytes sslKey;
    zv::string sslKeyPassword;
    // "host:port:address:port": the connection goes to the address while the URL, SNI and Host stay.
    zv::string connectTo;
    IHttpCallback *callback = nullptr;
    zv::bytes answer;
    zv::bytes answerHeaders;
    unsigned connectTimeoutSec = 0;
    unsigned timeoutSec = 0;
    unsigned lowSpeedTimeSec = 10;
    // The most answer bytes kept, counted after content decoding; 0 means no limit. Past it the transfer stops
    // at once and the request reports ZV_HTTP_ERROR_TOO_LARGE.
    uint64_t maxAnswerSize = 0;

  protected:
    // Frees the bodies and the answer once the request has ended.
    void releaseBuffers();

  private:
    void report(int code);
    bool answerTooLarge = false;
  };

  // The same request run as a job on its own thread in the client's pool.
  class HttpReqAsync : public HttpReq, public ZvBetterThread
  {
  public:
    template <typename... A>
    explicit HttpReqAsync(A &&...args) : HttpReq(static_cast<A &&>(args)...), ZvBetterThread(HttpReq::url)
    {
    }
    ~HttpReqAsync() override;

    bool terminated() const override { return stopEvent.check(); }
    void action() override;

  private:
    friend class ZvHttp;
    // Set when the request has ended; waiters hold their own reference, so a request deleted meanwhile is
    // never touched by them.
    zv::shared_ptr<ZvEvent> ended = std::make_shared<ZvEvent>();
    std::atomic<bool> ran{false};
  };

  static ZvHttp *self();
  static void destroySelf();
  ~ZvHttp();

  // Handles are the void* the asynchronous calls return.
  bool wait(void *request, int ms);
  bool cancel(void *request);
  bool send(void *request);
  void stopAll();

  bool setSSLCertificate(void *request, const zv::bytes &certificate);
  bool setSSLPrivateKey(void *request, const zv::bytes &key);
  bool setSSLCertificatePassword(void *request, const zv::string &passPhrase);
  // Unstarted requests only: connect to another address for the URL's host and port (libcurl's connect-to
  // entry "host:port:address:port"); the name check stays the URL host's.
  bool setConnectTo(void *request, const zv::string &entry);
  // Unstarted requests only: the answer's size limit in decoded bytes (0: none), and the limit of the whole
  // transfer in seconds (0: none), which replaces the one the request was made with.
  bool setAnswerLimit(void *request, uint64_t maxBytes);
  bool setTotalTimeout(void *request, unsigned seconds);

  static void addArrayToUri(zv::string_map &params, const zv::string &name, const zv::string_set &values);

  // Asynchronous calls: started ones run at once, create… ones wait for send().
  void *get(const zv::string &url, IHttpCallback *cb);
  void *get(const zv::string &url, const zv::string_map &params, IHttpCallback *cb);
  void *get(const zv::string &url, const zv::string_map &params, const zv::string_map &headers, IHttpCallback *cb);
  void *createGet(const zv::string &url, IHttpCallback *cb);
  void *createGet(const zv::string &url, const zv::string_map &params, IHttpCallback *cb);
  void *createGet(const zv::string &url, const zv::string_map &params, const zv::string_map &headers, IHttpCallback *cb);
  void *post(const zv::string &url, IHttpCallback *cb);
  void *post(const zv::string &url, const zv::string_map &params, IHttpCallback *cb);
  void *post(const zv::string &url, const zv::string_map &params, const zv::string_map &headers, IHttpCallback *cb);
  void *post(const zv::string &url, const ZvFormData &form, IHttpCallback *cb);
  void *post(const zv::string &url, const ZvFormData &form, const zv::string_map &headers, IHttpCallback *cb);
  void *post(const zv::string &url, const zv::bytes &body, IHttpCallback *cb);
  void *post(const zv::string &url, const zv::bytes &body, const zv::string_map &headers, IHttpCallback *cb);
  void *createPost(const zv::string &url, IHttpCallback *cb);
  void *createPost(const zv::string &url, const zv::string_map &params, IHttpCallback *cb);
  void *createPost(const zv::string &url, const zv::string_map &params, const zv::string_map &headers, IHttpCallback *cb);
  void *createPost(const zv::string &url, const ZvFormData &form, IHttpCallback *cb);
  void *createPost(const zv::string &url, const ZvFormData &form, const zv::string_map &headers, IHttpCallback *cb);
  void *createPost(const zv::string &url, const zv::bytes &body, IHttpCallback *cb);
  void *createPost(const zv::string &url, const zv::bytes &body, const zv::string_map &headers, IHttpCallback *cb);
  void *createGetTimeout(const zv::string &url, const zv::string_map &params, unsigned connect, unsigned timeout,
    IHttpCallback *cb);
  void *createPostTimeout(const zv::string &url, const zv::string_map &params, unsigned connect, unsigned timeout,
    IHttpCallback *cb);
  // A total time-out of 0 here means no limit, whatever timeoutSec holds.
  void *getTimeout(const zv::string &url, unsigned timeout, IHttpCallback *cb);
  void *getTimeout(const zv::string &url, const zv::string_map &params, unsigned connect, unsigned timeout, IHttpCallback *cb);
  void *getTimeout(const zv::string &url, const zv::string_map &params, unsigned connect, unsigned timeout,
    unsigned lowSpeedTime, IHttpCallback *cb);
  void *getTimeout(const zv::string &url, const zv::string_map &params, const zv::string_map &headers, unsigned connect,
    unsigned timeout, IHttpCallback *cb);
  void *postTimeout(const zv::string &url, const zv::string_map &params, unsigned connect, unsigned timeout, IHttpCallback *cb);
  void *postTimeout(const zv::string &url, const zv::string_map &params, const zv::string_map &headers, unsigned connect,
    unsigned timeout, IHttpCallback *cb);
  void *postTimeout(const zv::string &url, const ZvFormData &form, unsigned connect, unsigned timeout, IHttpCallback *cb);

  // Blocking calls on the caller's thread: true when the answer came; on failure the result is left alone.
  bool getSync(const zv::string &url, zv::bytes &out);
  bool getSync(const zv::string &url, zv::bytes &out, int &code);
  bool getSync(const zv::string &url, zv::string &out);
  bool getSync(const zv::string &url, const zv::string_map &params, zv::bytes &out);
  bool getSync(const zv::string &url, const zv::string_map &params, zv::bytes &out, int &code);
  bool getSync(const zv::string &url, const zv::string_map &params, zv::string &out);
  bool postSync(const zv::string &url, zv::bytes &out);
  bool postSync(const zv::string &url, zv::string &out);
  bool postSync(const zv::string &url, const zv::string_map &params, zv::bytes &out);
  bool postSync(const zv::string &url, const zv::string_map &params, zv::bytes &out, int &code);
  bool postSync(const zv::string &url, const zv::string_map &params, zv::string &out);
  bool postSync(const zv::string &url, const zv::string_map &params, const zv::string_map &headers, zv::bytes &out);
  bool postSync(const zv::string &url, const zv::string_map &params, const zv::string_map &headers, zv::string &out);
  bool postSync(const zv::string &url, const ZvFormData &form, zv::bytes &out);
  bool postSync(const zv::string &url, const ZvFormData &form, zv::bytes &out, int &code);
  bool postSync(const zv::string &url, const ZvFormData &form, zv::string &out);
  bool postSync(const zv::string &url, const ZvFormData &form, const zv::string_map &headers, zv::bytes &out);
  bool postSync(const zv::string &url, const ZvFormData &form, const zv::string_map &headers, zv::string &out);
  bool postSync(const zv::string &url, const zv::bytes &body, zv::bytes &out);
  bool postSync(const zv::string &url, const zv::bytes &body, zv::string &out);
  bool postSync(const zv::string &url, const zv::bytes &body, const zv::string_map &headers, zv::bytes &out);
  bool postSync(const zv::string &url, const zv::bytes &body, const zv::string_map &headers, zv::string &out);
  bool getTimeoutSync(const zv::string &url, const zv::string_map &params, unsigned connect, unsigned timeout,
    zv::bytes &out, int &code);
  bool postTimeoutSync(const zv::string &url, const zv::string_map &params, unsigned connect, unsigned timeout, zv::bytes &out);
  bool postTimeoutSync(const zv::string &url, const zv::string_map &params, unsigned connect, unsigned timeout,
    zv::bytes &out, int &code);
  bool postTimeoutSync(const zv::string &url, const ZvFormData &form, unsigned connect, unsigned timeout,
    unsigned lowSpeedTime, zv::bytes &out);

  // Settings every transfer reads. caFiles and userAgentSuffix are changed and read under settingsLock.
  std::atomic<uint32_t> connectTimeoutSec{15};
  std::atomic<uint32_t> timeoutSec{0};
  std::atomic<bool> verbose{false};
  ZvHttpCaFiles caFiles;
  zv::string userAgentSuffix;
  ZvCriticalSection settingsLock;

  void setCaFile(const zv::string &host, const ZvPath &file);
  zv::string getUserAgentSuffix() const;
  void setUserAgentSuffix(const zv::string &suffix);
  // The CA file for a host: its own entry, else "*", else empty (the system store).
  ZvPath caFileFor(const zv::string &host) const;

  bool isInited() const { return inited; }

private:
  ZvHttp();
  bool init();
  void destroy();

  template <typename... A>
  void *makeAsync(bool start, A &&...args);
  void startRequest(HttpReqAsync *req);
  HttpReqAsync *held(void *request) const;
  // The request behind a handle while it is outside the pool, else null.
  HttpReqAsync *unstarted(void *request);
  bool setTlsMaterial(void *request, zv::bytes HttpReq::*member, const zv::bytes *bytes, const zv::string *text);

  bool inited = false;
  ZvBetterThreadPool requests{0};
  // Serialises every addition to the pool with the handle checks, so that no request is deleted while a
  // handle call looks at it; stopping counts the stop-alls in progress, during which handles are not read.
  ZvCriticalSection handleLock;
  int stopping = 0;
};

// Collect the body for the blocking calls: the result is replaced by the body of a 200 answer only.
template <typename Out>
class ZvHttpCollectCb : public IHttpCallback
{
public:
  explicit ZvHttpCollectCb(Out *out) : output(out) {}
  bool onHttpStart(const zv::string &) override
  {
    finished.reset();
    return true;
  }
  void onHttpResponse(const zv::string &, const zv::bytes &body) override
  {
    output->assign(body.begin(), body.end());
    succeeded = true;
  }
  void onHttpError(const zv::string &, int code) override
  {
    errorCode = code;
    succeeded = false;
  }
  void onHttpEnd(const zv::string &) override { finished.set(); }
  void onHttpProgress(const zv::string &, int) override {}

  bool succeeded = false;
  Out *output;
  int errorCode = 0;
  ZvEvent finished;
};

class ZvHttpSimpleCb : public ZvHttpCollectCb<zv::bytes>
{
public:
  using ZvHttpCollectCb::ZvHttpCollectCb;
};

class ZvHttpSimpleCbString : public ZvHttpCollectCb<zv::string>
{
public:
  using ZvHttpCollectCb::ZvHttpCollectCb;
};

// Stops every asynchronous request and releases the client.
void zovix2_shutdown_http();
