// Token, link and logged-URL requests.
#include "zv_sessionTokens.h"
#include "zv_sessionDefaults.h"
#include <zovix2/zv_debug.h>
#include <zovix2/zv_http.h>
#include <zovix2/zv_str.h>
#include <stdio.h>
#include <strings.h>
#include <time.h>

namespace
{
// The cast to the interface comes before the result turns into an untyped pointer, because a
// receiver casts it straight back to IZovix2String and the two addresses have to match. Nothing
// here frees the new object; it goes out with the result.
const void *string_result(const zv::string &text) { return static_cast<const IZovix2String *>(new ZvSessionString(text)); }

// "host[:port]" of an http or https URL; empty for other schemes, no scheme, or a user part.
zv::string authority_of(const zv::string &url)
{
  // The index just past the scheme, which is matched without regard to case.
  size_t start;
  if (strncasecmp(url.c_str(), "https://", 8) == 0)
    start = 8;
  else if (strncasecmp(url.c_str(), "http://", 7) == 0)
    start = 7;
  else
    return zv::string();
  // A backslash ends the authority just as '/', '?' and '#' do. With "h:81/p" after an 8-character
  // scheme, end is 12 and the text kept is "h:81".
  const size_t end = url.find_first_of("/?#\\", start);
  const zv::string a = url.substr(start, end == zv::string::npos ? zv::string::npos : end - start);
  // Text with a user part is refused whole instead of being cut at the '@', so such a URL never
  // yields a host.
  return a.find('@') == zv::string::npos ? a : zv::string();
}
} // namespace

zv::string zv_session_allowed_host(const ZvSession &session, const zv::string &url)
{
  // A bare host name stands for itself.
  const zv::string host = url.find("//") == zv::string::npos && url.find_first_of("/?#@\\") == zv::string::npos
                            ? url
                            : authority_of(url);
  // Reached with an empty argument as well as with a URL that authority_of() refused. The port
  // belongs to the compared text, so "h:81" does not match an entry "h".
  if (host.empty())
    return zv::string();
  // The list is built anew on each call, so it follows the URLs the session holds at that moment.
  // An action in two groups is added twice, which does no harm because the first match returns.
  zv::string_vector allowed{authority_of(zv_session_defaults().webSiteUrl)};
  for (int id = 0; id < ZvSession::ACTION_COUNT; id++)
    for (ZvSession::HostGroup g : {ZvSession::AUTH_GROUP, ZvSession::SSO_GROUP, ZvSession::API_GROUP})
      if (session.inGroup(g, ZvSession::ActionId(id)))
        allowed.push_back(authority_of(session.urlOf(ZvSession::ActionId(id)).str()));
  // The list's own spelling is returned, not the caller's: "H:81" against an entry "h:81" gives
  // "h:81".
  for (const zv::string &a : allowed)
    if (!a.empty() && strcasecmp(a.c_str(), host.c_str()) == 0)
      return a;
  return zv::string();
}

Zovix2Status ZvStringAnswerAction::parseServerAnswer(const zv::bytes &body, zv::string &out)
{
  // A status other than ZOVIX2_OK returns before out is touched.
  const Zovix2Status status = parseServerJson(body);
  if (status != ZOVIX2_OK)
    return status;
  out = answer.root().at(member).s();
  // An empty text turns a good status into a failure, so a caller that sees ZOVIX2_OK can count on
  // having text.
  return out.empty() ? ZOVIX2_FAILED : ZOVIX2_OK;
}

void ZvStringAnswerAction::onHttpResponse(const zv::string &, const zv::bytes &body)
{
  zv::string text;
  // resultOf() runs only after a good status and a non-empty member. Subclasses override it to
  // build a link around the token; the others hand the text on as it is.
  const Zovix2Status status = parseServerAnswer(body, text);
  done(status, status == ZOVIX2_OK ? string_result(resultOf(text)) : nullptr);
}

bool RenewTokenAction::run(const zv::string &token)
{
  return sendPost(session.urlOf(ZvSession::TOKEN_LOGIN).str(), zv::string_map{{"token", token}});
}

void RenewTokenAction::onHttpResponse(const zv::string &, const zv::bytes &body)
{
  // Success stores the new token, its expiry and the tags; a refused login logs the session off;
  // another failure leaves the session as it was.
  const Zovix2Status status = parseServerJson(body);
  if (status == ZOVIX2_OK)
  {
    // The session is updated before done() reports, so whoever reacts to the result finds the new
    // token already in place.
    session.onNewToken(answer.root().at("token").s(), answer.root().at("token_exp").i());
    session.onNewTags(answer.root().at("tags").s());
  }
  else if (status == ZOVIX2_LOGIN_REFUSED)
    session.logoff();
  done(status, nullptr);
}

zv::string RenewJwtAction::body(const zv::string &jwt)
{
  zv::string out = "{\"jwt\":\"";
  for (char c : jwt)
  {
    // A quote or backslash gets a backslash in front: a"b becomes a\"b. Left raw, it would end the
    // JSON string early or change the character after it.
    if (c == '"' || c == '\\')
    {
      out += '\\';
      out += c;
    }
    else if ((unsigned char)c < 0x20)
    {
      char esc[8];
      snprintf(esc, sizeof(esc), "\\u%04x", unsigned((unsigned char)c));
      out += esc;
    }
    else
      out += c;
  }
  return out + "\"}";
}

bool RenewJwtAction::run(const zv::string &jwt)
{
  // The JSON text goes out as a raw body, not as form fields like the token requests.
  const zv::string text = body(jwt);
  return sendPost(session.urlOf(ZvSession::RENEW_JWT).str(), zv::bytes(text.begin(), text.end()));
}

void RenewJwtAction::onHttpResponse(const zv::string &, const zv::bytes &b)
{
  // Only success replaces the session's JWT. A refused login is just reported here, whereas
  // RenewTokenAction logs the session off.
  const Zovix2Status status = parseServerJson(b);
  if (status == ZOVIX2_OK)
    session.onNewJwt(answer.root().at("jwt").s());
  done(status, nullptr);
}

bool GetStokenAction::run(const zv::string &token, const zv::string &jwt)
{
  zv::string_map fields{{"token", token}};
  // The field is left out when there is no JWT, rather than sent empty.
  if (!jwt.empty())
    fields["jwt"] = jwt;
  return sendPost(session.urlOf(ZvSession::GET_STOKEN).str(), fields);
}

bool SsoGetShortTokenAction::run(const zv::string &token)
{
  // The same request that SsoLoggedUrlAction sends; here the short token itself is the result,
  // there it goes into a link.
  return sendPost(session.urlOf(ZvSession::SSO_LOGGED_URL).str(), zv::string_map{{"token", token}});
}

bool SteamLinkTokenAction::run(const zv::string &token, const zv::bytes &ticket, int appId)
{
  ZvFormData form;
  form["token"] = token;
  // The ticket is stored as bytes in the field's data, while the other two fields are assigned as
  // text.
  form.fields["code"].data = ticket;
  form["app_id"] = zv::string(std::to_string(appId));
  return sendPost(session.urlOf(ZvSession::STEAM_LINK_TOKEN).str(), form);
}

bool WebLoginSessionIdAction::run()
{
  zv::string_map fields;
  if (session.loginContext().appId == 0)
    fields["nojwt"] = "1";
  setCommonLoginParams(fields, nullptr);
  return sendPost(session.urlOf(ZvSession::WEB_LOGIN_SESSION_ID).str(), fields);
}

bool GetOpenIdJwtAction::run(const zv::string &jwt)
{
  return sendPost(session.urlOf(ZvSession::GET_OPENID_JWT).str(), zv::string_map{},
    zv::string_map{{"Authorization", "Bearer " + jwt}});
}

void GetOpenIdJwtAction::onHttpResponse(const zv::string &, const zv::bytes &body)
{
  answer.clear();
  // A body that does not decode and a missing or empty "id_token" end the same way, as
  // ZOVIX2_FAILED.
  const zv::string token = answer.decode(body) ? answer.root().at("id_token").s() : zv::string();
  if (token.empty())
    done(ZOVIX2_FAILED, nullptr);
  else
    done(ZOVIX2_OK, string_result(token));
}

bool GetTwoStepCodeAction::run(const zv::string &requestId, const zv::string &userId)
{
  ZvSessionHttpCall call;
  call.form = ZvSessionHttpCall::GET_LOW_SPEED;
  call.url = session.urlOf(ZvSession::GET_TWO_STEP_CODE).str();
  call.fields = {{"requestId", requestId}, {"userId", userId}};
  // One value, 60 seconds, serves as connect, total and low-speed limit.
  call.connectTimeoutSec = call.timeoutSec = call.lowSpeedSec = 60;
  return sent(startCall(call));
}

void GetTwoStepCodeAction::onHttpResponse(const zv::string &, const zv::bytes &body)
{
  answer.clear();
  // The presence of "Message" decides, not its content: an empty message is still a success with
  // an empty string.
  if (answer.decode(body) && answer.root().in("Message"))
    done(ZOVIX2_OK, string_result(answer.root().at("Message").s()));
  else
    done(ZOVIX2_FAILED, nullptr);
}

bool XboxLinkAction::run(const zv::string &login, const zv::string &authorization, const zv::string &signature)
{
  const zv::string_map fields{{"game", session.loginContext().game}, {"login", login}};
  return sendPost(session.urlOf(ZvSession::XBOX_LINK).str(), fields,
    zv::string_map{{"Authorization", authorization}, {"Signature", signature}});
}

bool TagUserAction::run(const zv::string &token, const zv::string_set &tags)
{
  zv::string_map fields{{"token", token}};
  ZvHttp::addArrayToUri(fields, "tags", tags);
  return sendPost(session.urlOf(ZvSession::TAG_USER).str(), fields);
}

void TagUserAction::onHttpResponse(const zv::string &, const zv::bytes &body)
{
  const Zovix2Status status = parseServerJson(body);
  // The session takes the tags from the answer, not the set that was sent.
  if (status == ZOVIX2_OK)
    session.onNewTags(answer.root().at("tags").s());
  done(status, nullptr);
}

bool LoggedUrlAction::run(const zv::string &token, const zv::string &targetUrl, const zv::string &hostOverride)
{
  // Both are kept until the answer arrives, since resultOf() needs them then; the request itself
  // carries only the token.
  target = targetUrl;
  host = hostOverride;
  return sendPost(session.urlOf(ZvSession::GET_STOKEN).str(), zv::string_map{{"token", token}});
}

zv::string LoggedUrlAction::resultOf(const zv::string &stoken)
{
  ZvUrl base(zv_session_defaults().webSiteUrl);
  // The override comes first and the target is looked at only when the override is empty. An
  // override that is not on the list does not fall back to the target's host: the link stays on
  // the web site's.
  const zv::string moved = zv_session_allowed_host(session, host.empty() ? target : host);
  if (!moved.empty())
    base.setHost(moved);
  base.setProto("https");
  // Both values are encoded so that an '&' or '#' inside the target cannot cut the query short.
  base.append("/zovix/token_login.php?stoken=" + ZvUrl::urlencode(stoken) + "&ret=" + ZvUrl::urlencode(target));
  return base.str();
}

bool SsoLoggedUrlAction::run(const zv::string &token, const zv::string &url, const zv::string &hostArg,
  const zv::string &serviceArg)
{
  returnUrl = url;
  host = hostArg;
  service = serviceArg;
  return sendPost(session.urlOf(ZvSession::SSO_LOGGED_URL).str(), zv::string_map{{"token", token}});
}

zv::string SsoLoggedUrlAction::resultOf(const zv::string &shortToken)
{
  zv::string url = session.urlOf(ZvSession::SSO_SHORT_TOKEN_LOGIN_URL).str() + "?short_token=" + ZvUrl::urlencode(shortToken);
  // An empty service and "any" both leave the parameter out.
  if (!service.empty() && service != "any")
    url += "&service=" + ZvUrl::urlencode(service);
  return url + "&return_url=" + ZvUrl::urlencode(returnUrl);
}

zv::string VarnelLoggedUrlAction::signedUrl(const zv::string &login, uint64_t wegameId, const zv::string &target,
  const zv::string &channelOption, const zv::string &key, int64_t timestamp)
{
  // The channel is chosen in this order: a value already in the target, then the option, then this
  // default, "weg" with a non-zero wegameId and "963" without.
  zv::string channel = wegameId ? "weg" : "963";
  bool carried = false;
  ZvUrl url(target);
  const zv::string uri = url.uri();
  const size_t at = uri.find("channelCode=");
  zv::string inUrl;
  if (at != zv::string::npos)
  {
    // 12 is the length of "channelCode=". In "/p?channelCode=ab&x=1" at is 3, from is 15 and to is
    // 17, which gives "ab".
    const size_t from = at + 12, to = uri.find('&', from);
    inUrl = uri.substr(from, to == zv::string::npos ? zv::string::npos : to - from);
  }
  if (!inUrl.empty())
  {
    channel = inUrl;
    // Keeps the parameter from being appended a second time below; the sign still covers its
    // value.
    carried = true;
  }
  else if (!channelOption.empty())
    channel = channelOption;
  const zv::string accountId = wegameId ? zv::string(std::to_string(wegameId)) : login;
  const zv::string ts = std::to_string(timestamp);
  // For login "bob", wegameId 0, no channel given and timestamp 100 this reads
  // accountIdbobchannelCode963timestamp100 followed by the key. The key enters only this text and
  // is not put in the link.
  const zv::string signText = "accountId" + accountId + "channelCode" + channel + "timestamp" + ts + key;
  const zv::string sign = ZvStr::md5String(signText.data(), signText.size());
  // The values the session adds travel encoded; the sign covers them raw.
  zv::string query = "accountId=" + ZvUrl::urlencode(accountId);
  if (!carried)
    query += "&channelCode=" + ZvUrl::urlencode(channel);
  query += "&timestamp=" + ts + "&sign=" + sign;
  url.appendUri(query);
  return url.str();
}

bool VarnelLoggedUrlAction::run(const zv::string &login, uint64_t wegameId, const zv::string &target,
  const zv::string &channelOption, const zv::string &key)
{
  if (key.empty())
    done(ZOVIX2_BAD_ARGUMENT, nullptr);
  else
    done(ZOVIX2_OK, string_result(signedUrl(login, wegameId, target, channelOption, key, int64_t(time(nullptr)))));
  // No request is started, so completion is set here by hand. The return value is true even
  // without a key, because done() has already reported that outcome.
  completion.set();
  return true;
}
