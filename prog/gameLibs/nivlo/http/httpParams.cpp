// The request keys that httpRequest and httpFetch share, and the admission of URLs.
#include "httpModuleState.h"
#include <algorithm>
#include <curl/curl.h>
#include <nivlo/nivlo_json/direct_json.h>
#include <nivlo/sqStackChecker.h>
#include <sqstdlib/sqstdaux.h>
#include <sqstdlib/sqstdblob.h>
#include <string.h>
#include <strings.h>

namespace bindnivlo
{
namespace
{
// Pushes params[key] read raw (null when missing) and answers its type.
SQObjectType push_slot(HSRAVODIZVM vm, SQInteger table, const char *key, bool raw = true)
{
  // The lookup takes the key off the stack whether or not it finds a value, so the pushed null
  // leaves one value on top in both cases and callers pop once. The table index must be absolute,
  // as the key already shifts relative ones.
  sq_pushstring(vm, key, -1);
  if (SQ_FAILED(raw ? sq_rawget(vm, table) : sq_get(vm, table)))
    sq_pushnull(vm);
  return sq_gettype(vm, -1);
}

// The VM's text form of the value at idx; false when it cannot be made.
bool to_text(HSRAVODIZVM vm, SQInteger idx, std::string &out)
{
  // The text form is pushed as an extra value and the original stays untouched, so a walk over a
  // container can convert its key without upsetting the iteration.
  if (SQ_FAILED(sq_tostring(vm, idx)))
    return false;
  const char *s = nullptr;
  SQInteger n = 0;
  const bool ok = SQ_SUCCEEDED(sq_getstringandsize(vm, -1, &s, &n));
  if (ok)
    out.assign(s, size_t(n));
  // s points into the VM's string, so the bytes are copied out before this pop. They are copied by
  // length, which keeps embedded NULs.
  sq_poptop(vm);
  return ok;
}

// Serves the error text only: when typeof fails the name is empty, and the numeric type printed
// beside it still tells the kinds apart.
std::string type_name(HSRAVODIZVM vm, SQInteger idx)
{
  std::string name;
  if (SQ_SUCCEEDED(sq_typeof(vm, idx)))
  {
    const char *s = nullptr;
    if (SQ_SUCCEEDED(sq_getstring(vm, -1, &s)))
      name = s;
    sq_poptop(vm);
  }
  return name;
}

// Percent-encoding of a form key or value; A-Z a-z 0-9 - . _ ~ stay as they are.
std::string form_escape(const std::string &s)
{
  std::string out;
  // The result belongs to curl and has to go back through curl_free. For example "a b&c" becomes
  // "a%20b%26c", so a value cannot add a pair of its own.
  if (char *e = curl_easy_escape(nullptr, s.data(), int(s.size())))
  {
    out = e;
    curl_free(e);
  }
  return out;
}

// Builds the form text of the container at idx; a refusal text when a key or value has no text form.
const char *form_text(HSRAVODIZVM vm, SQInteger idx, std::string &out)
{
  SqStackChecker check(vm);
  const char *err = nullptr;
  bool first = true;
  // sq_next needs the container with an iterator above it, and each step adds a key at -2 and a
  // value at -1. A table with the single slot a = "x y" gives "a=x%20y".
  sq_push(vm, idx);
  sq_pushnull(vm);
  while (!err && SQ_SUCCEEDED(sq_next(vm, -2)))
  {
    std::string key, value;
    if (!to_text(vm, -2, key))
      err = "Failed to convert data object key to string";
    else if (!to_text(vm, -1, value))
      err = "Failed to convert data object value to string";
    else
    {
      if (!first)
        out += '&';
      first = false;
      out += form_escape(key) + "=" + form_escape(value);
    }
    // Runs after a failed conversion too, so that the container and its iterator are what the last
    // pop removes on every path.
    sq_pop(vm, 2);
  }
  sq_pop(vm, 2);
  return err;
}

// A string body (its bytes as they are) into strings; any other kind raises the key's unsupported-type error.
bool string_body(HSRAVODIZVM vm, SQInteger idx, const char *key, std::vector<std::string> &strings)
{
  const SQObjectType type = sq_gettype(vm, idx);
  if (type != OT_STRING)
  {
    // The error is raised here, so a caller that gets false only unwinds and must not throw
    // another text over it.
    sqstd_throwerrorf(vm, "Unsupported '%s' type %s (%#X), only string, table, class and instance are supported", key,
      type_name(vm, idx).c_str(), unsigned(type));
    return false;
  }
  const char *s = nullptr;
  SQInteger n = 0;
  sq_getstringandsize(vm, idx, &s, &n);
  strings.emplace_back(s, size_t(n));
  return true;
}

bool is_object_kind(SQObjectType t) { return t == OT_TABLE || t == OT_CLASS || t == OT_INSTANCE; }

// The scheme and authority checks every VM gets; with hosts, the host must be one of them. Null admits;
// otherwise the refusal's format, with its host in host.
const char *check_url(const HostSet *hosts, const char *url, std::string &host)
{
  size_t schemeLen = 0;
  if (strncasecmp(url, "http:", 5) == 0)
    schemeLen = 5;
  else if (strncasecmp(url, "https:", 6) == 0)
    schemeLen = 6;
  else
    return "Unknown scheme (only http and https are supported)";
  if (strncmp(url + schemeLen, "//", 2) != 0)
    return "Host name / address required";
  // Without a whitelist the check ends here: the URL is not parsed and host stays empty.
  if (!hosts)
    return nullptr;
  const char *start = url + schemeLen + 2;
  // A first guess for the refusal text, used when curl cannot parse the URL: "name:8080/path"
  // yields "name". A successful parse replaces it below.
  host.assign(start, strcspn(start, "/:"));
  // The host is taken as curl will reach it; user-info could make a listed name stand before another host.
  CURLU *u = curl_url();
  bool parsed = u && curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK;
  char *user = nullptr, *password = nullptr, *curlHost = nullptr;
  if (parsed && curl_url_get(u, CURLUPART_HOST, &curlHost, 0) == CURLUE_OK && curlHost)
    host = curlHost;
  else
    parsed = false;
  const bool hasUser = parsed && (curl_url_get(u, CURLUPART_USER, &user, 0) == CURLUE_OK ||
                                   curl_url_get(u, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK);
  // Pointers that were never filled are still null, which curl_free and curl_url_cleanup both
  // accept, so one clean-up serves every outcome.
  curl_free(user);
  curl_free(password);
  curl_free(curlHost);
  curl_url_cleanup(u);
  // The host is compared as a whole string, so a listed domain does not admit its subdomains. A
  // list that exists but is empty refuses every host.
  if (!parsed || hasUser || !hosts->count(host))
    return "Request to host '%s' is forbidden";
  return nullptr;
}
} // namespace

// The binary search relies on the lists being sorted by VM. The pointer leads into the vector, so
// it is good only until a whitelist is inserted for another VM.
const HostSet *find_whitelist(HSRAVODIZVM vm)
{
  auto &lists = http_state().whitelists;
  auto it = std::lower_bound(lists.begin(), lists.end(), vm, [](const auto &p, HSRAVODIZVM k) { return p.first < k; });
  return it != lists.end() && it->first == vm ? &it->second : nullptr;
}

// The check owns a copy of the set, so a redirect is judged by the list in force when the request
// was made, even if the VM's list changes meanwhile. A VM without a list gets no check at all.
void guard_redirects(HSRAVODIZVM vm, httprequests::AsyncRequestParams &params)
{
  if (const HostSet *hosts = find_whitelist(vm))
    params.redirectCheck = [copy = *hosts](const char *url) { return is_url_allowed_by(copy, url); };
}

bool is_url_allowed_by(const HostSet &hosts, const char *url)
{
  std::string host;
  return check_url(&hosts, url, host) == nullptr;
}

// Turns a refusal into a script error. Only the whitelist refusal has a place for the host, so the
// other texts are thrown as they are and not used as a format.
SQRESULT is_url_allowed(HSRAVODIZVM vm, const char *url)
{
  std::string host;
  if (const char *err = check_url(find_whitelist(vm), url, host))
    return strstr(err, "%s") ? sqstd_throwerrorf(vm, err, host.c_str()) : sq_throwerror(vm, err);
  return 0;
}

// Replaces the VM's list rather than adding to it. Inserting at the lower bound keeps the order
// that find_whitelist searches by. Empty hosts leave an empty list behind, which forbids
// everything, unlike having no list.
void http_set_domains_whitelist(HSRAVODIZVM vm, const std::vector<std::string> &hosts)
{
  auto &lists = http_state().whitelists;
  auto it = std::lower_bound(lists.begin(), lists.end(), vm, [](const auto &p, HSRAVODIZVM k) { return p.first < k; });
  if (it == lists.end() || it->first != vm)
    it = lists.insert(it, {vm, HostSet()});
  it->second.clear();
  it->second.insert(hosts.begin(), hosts.end());
}

httprequests::AsyncRequestParams default_request_params() { return httprequests::AsyncRequestParams(); }

// out is reset to the defaults first, so whatever a caller wants to set itself, such as its
// callback or thread flag, has to be set after this call.
bool parse_http_params_at(HSRAVODIZVM vm, SQInteger idx, httprequests::AsyncRequestParams &out,
  std::vector<std::string> &strings)
{
  HSQOBJECT paramsObj{};
  sq_getstackobj(vm, idx, &paramsObj);
  Sqbind::Table params(paramsObj, vm);
  out = default_request_params();
  return parse_http_params(vm, params, out, strings);
}

// On success the URL, user agent, body and script-given headers in out point into strings, which
// must outlive their use and not grow further. Moving the whole vector is fine, since its elements
// stay where they are. On failure the VM holds an error and out may be partly filled.
bool parse_http_params(HSRAVODIZVM vm, Sqbind::Table &params, httprequests::AsyncRequestParams &out,
  std::vector<std::string> &strings)
{
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, params.GetObject());
  // An absolute index, so that the values pushed later do not shift the table's position.
  const SQInteger t = sq_gettop(vm);
  auto fail = [vm, top](SQRESULT) -> bool
  {
    // The error stays the VM's last error; only the stack is restored.
    sq_settop(vm, top);
    return false;
  };
  auto raise = [vm, &fail](const char *text) { return fail(sq_throwerror(vm, text)); };

  // out points into strings only once every text is in place: the vector may move them while it grows.
  const size_t npos = size_t(-1);
  // Positions are noted instead of pointers, with npos for an absent text. Even c_str() would not
  // survive growth, as a short string may keep its characters inside the object that moves.
  size_t urlAt = npos, agentAt = npos, bodyAt = npos;
  std::vector<std::pair<size_t, size_t>> headerAt;
  push_slot(vm, t, "url");
  std::string url;
  // Null is tested before the conversion, which could otherwise turn a missing url into some text
  // for null.
  if (sq_gettype(vm, -1) == OT_NULL || !to_text(vm, -1, url) || url.empty())
    return raise("No url provided");
  sq_poptop(vm);
  if (SQ_FAILED(is_url_allowed(vm, url.c_str())))
    return fail(SQ_ERROR);
  urlAt = strings.size();
  strings.push_back(std::move(url));

  // Names are matched case-sensitively, so "get" is an error, while a missing or non-string method
  // quietly means POST.
  if (push_slot(vm, t, "method") == OT_STRING)
  {
    const char *m = nullptr;
    sq_getstring(vm, -1, &m);
    if (strcmp(m, "GET") == 0)
      out.reqType = httprequests::HTTP_GET;
    else if (strcmp(m, "POST") == 0)
      out.reqType = httprequests::HTTP_POST;
    else if (strcmp(m, "HEAD") == 0)
      out.reqType = httprequests::HTTP_HEAD;
    else
      return raise("Only GET, POST and HEAD methods are supported");
  }
  else
    out.reqType = httprequests::HTTP_POST;
  sq_poptop(vm);

  if (push_slot(vm, t, "userAgent") == OT_STRING)
  {
    const char *s = nullptr;
    SQInteger n = 0;
    sq_getstringandsize(vm, -1, &s, &n);
    // The value ends up in a header line, where a line break would begin another header.
    if (!httprequests::is_valid_header_value(std::string_view(s, size_t(n))))
      return raise("userAgent must not contain CR, LF or NUL");
    agentAt = strings.size();
    strings.emplace_back(s, size_t(n));
  }
  sq_poptop(vm);

  // Ten seconds unless an integer is given, which is held to 0..20000: 60000 becomes 20000 and -5
  // becomes 0.
  out.reqTimeoutMs = 10000;
  if (push_slot(vm, t, "timeout_ms") == OT_INTEGER)
  {
    SQInteger ms = 0;
    sq_getinteger(vm, -1, &ms);
    out.reqTimeoutMs = std::clamp(int32_t(ms), 0, 20000);
  }
  sq_poptop(vm);

  if (push_slot(vm, t, "needResponseHeaders") != OT_NULL)
  {
    // Any non-null value counts by its truth, so the integer 0 turns the headers off as false
    // does.
    SQBool b = SQTrue;
    sq_tobool(vm, -1, &b);
    out.needResponseHeaders = b != SQFalse;
  }
  else
    out.needResponseHeaders = true;
  sq_poptop(vm);

  // The body ends in a blob: a script's limit, the host's and what a blob can hold, the smallest of them.
  uint64_t limit = uint64_t(SQBlob::MAX_SIZE);
  // Zero means that the host sets no limit. With a host limit of 1000000, a script asking for
  // 5000000 still gets 1000000, and one asking for 2000 gets 2000. Zero or less from a script is
  // ignored.
  if (const uint64_t host = http_state().limits.maxResponseSize; host != 0)
    limit = std::min(limit, host);
  if (push_slot(vm, t, "maxResponseSize") == OT_INTEGER)
  {
    SQInteger given = 0;
    sq_getinteger(vm, -1, &given);
    if (given > 0)
      limit = std::min(limit, uint64_t(given));
  }
  sq_poptop(vm);
  out.maxResponseSize = limit;

  // These three values stay on the stack until the end, because the code below reads them by
  // absolute index. Only headers is read with sq_get, so a delegate may supply it.
  const SQObjectType dataType = push_slot(vm, t, "data");
  const SQInteger dataIdx = sq_gettop(vm);
  const SQObjectType jsonType = push_slot(vm, t, "json");
  const SQInteger jsonIdx = sq_gettop(vm);
  const SQObjectType headersType = push_slot(vm, t, "headers", false);
  const SQInteger headersIdx = sq_gettop(vm);
  if (dataType != OT_NULL && jsonType != OT_NULL)
    return raise("Only one of 'data' and 'json' arguments can be provided");

  bool blobBody = false;
  // Blobs are instances too, so this test must precede is_object_kind, or a blob would be walked
  // as form fields. A negative size marks an instance that is no blob.
  if (dataType == OT_INSTANCE && sqstd_getblobsize(vm, dataIdx) >= 0)
  {
    SqStackChecker check(vm);
    SQUserPointer p = nullptr;
    sqstd_getblob(vm, dataIdx, &p);
    strings.emplace_back(static_cast<const char *>(p), size_t(sqstd_getblobsize(vm, dataIdx)));
    blobBody = true;
  }
  else if (is_object_kind(dataType))
  {
    std::string form;
    if (const char *err = form_text(vm, dataIdx, form))
      return raise(err);
    strings.push_back(std::move(form));
  }
  else if (dataType != OT_NULL && !string_body(vm, dataIdx, "data", strings))
    return fail(SQ_ERROR);
  // Each branch above that gets this far has appended one text, so the body is the last element.
  if (dataType != OT_NULL)
    bodyAt = strings.size() - 1;

  // A container is serialised, whereas a string is taken as ready JSON and sent without being
  // parsed.
  if (is_object_kind(jsonType))
  {
    HSQOBJECT o{};
    sq_getstackobj(vm, jsonIdx, &o);
    strings.push_back(nivlo_to_jsonstr(Sqbind::Object(o, vm), false));
  }
  else if (jsonType != OT_NULL && !string_body(vm, jsonIdx, "json", strings))
    return fail(SQ_ERROR);
  if (jsonType != OT_NULL)
    bodyAt = strings.size() - 1;

  bool contentTypeGiven = false;
  if (headersType == OT_TABLE)
  {
    sq_push(vm, headersIdx);
    sq_pushnull(vm);
    while (SQ_SUCCEEDED(sq_next(vm, -2)))
    {
      // Leaving in the middle of the walk is fine, since fail restores the stack height and drops
      // the iterator with the rest.
      if (sq_gettype(vm, -2) != OT_STRING)
        return raise("Header name is not a string");
      const char *name = nullptr;
      SQInteger nameLen = 0;
      sq_getstringandsize(vm, -2, &name, &nameLen);
      std::string value;
      if (!to_text(vm, -1, value))
        value.clear();
      // Each text becomes a line of its own: one that could break the line is a script error.
      const std::string nameText(name, size_t(nameLen));
      if (!httprequests::is_valid_header_name(nameText))
        return fail(sqstd_throwerrorf(vm, "Header name '%s' is not a valid HTTP token", nameText.c_str()));
      if (!httprequests::is_valid_header_value(value))
        return fail(sqstd_throwerrorf(vm, "Value of header '%s' contains CR, LF or NUL", nameText.c_str()));
      // Header names are case-insensitive, so "content-type" from a script also suppresses the
      // default below.
      contentTypeGiven = contentTypeGiven || strcasecmp(nameText.c_str(), "Content-Type") == 0;
      // Records where the next two pushes will land: name first, value right after it.
      headerAt.emplace_back(strings.size(), strings.size() + 1);
      strings.push_back(nameText);
      strings.push_back(std::move(value));
      sq_pop(vm, 2);
    }
  }
  // Defaults are added only for json and blob bodies; form and plain string data get no
  // Content-Type here.
  if (!contentTypeGiven)
  {
    if (jsonType != OT_NULL)
      out.headers.emplace_back("Content-Type", "application/json");
    else if (blobBody)
      out.headers.emplace_back("Content-Type", "application/octet-stream");
  }
  // No text is added to strings from here on, so pointers into it can be handed out.
  out.url = strings[urlAt].c_str();
  if (agentAt != npos)
    out.userAgent = strings[agentAt].c_str();
  if (bodyAt != npos)
    out.postData = tmv::Span<const char>(strings[bodyAt].data(), strings[bodyAt].size());
  std::vector<std::pair<const char *, const char *>> named;
  for (const auto &h : headerAt)
    named.emplace_back(strings[h.first].c_str(), strings[h.second].c_str());
  // The script's headers go in front, ahead of a default Content-Type added above.
  out.headers.insert(out.headers.begin(), named.begin(), named.end());
  sq_settop(vm, top);
  return true;
}
} // namespace bindnivlo
