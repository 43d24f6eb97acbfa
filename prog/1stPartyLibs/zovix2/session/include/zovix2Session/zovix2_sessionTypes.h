// The session's shared vocabulary: statuses, message codes, option ids, the asynchronous call record and the
// callback. The string results are the SDK's own; the other result interfaces come with the requests that make
// them.
#pragma once
#include <zovix2/zv_stringResults.h>
#include <zovix2/zv_types.h>
#include <stdint.h>

// Final status of every session call.
using Zovix2Status = uint32_t;
enum : Zovix2Status
{
  ZOVIX2_OK = 0,
  ZOVIX2_BUSY = 1,           // the same request kind is still running
  ZOVIX2_BAD_ARGUMENT = 2,   // null or empty where a value is required, an unknown option, "WRONG"
  ZOVIX2_LOGIN_REFUSED = 3,
  ZOVIX2_NOT_SIGNED_IN = 4,
  ZOVIX2_NO_ITEM = 5,
  ZOVIX2_ALREADY = 6,
  ZOVIX2_NOT_FOUND = 7,
  ZOVIX2_FORBIDDEN = 8,
  ZOVIX2_EXPIRED = 9,
  ZOVIX2_NO_MONEY = 10,
  ZOVIX2_FROZEN = 11,
  ZOVIX2_LOCKED = 12,
  ZOVIX2_NOT_OWNER = 13,
  ZOVIX2_ERASED = 14,
  ZOVIX2_PSN_UNKNOWN = 15,
  ZOVIX2_RESTRICTED = 16,
  ZOVIX2_NO_EULA = 17,
  ZOVIX2_TWO_STEP = 18,
  ZOVIX2_BAD_PAYMENT = 19,
  ZOVIX2_TWO_STEP_ERROR = 22,
  ZOVIX2_TIMEOUT = 23,
  ZOVIX2_HOST_NOT_RESOLVED = 24,
  ZOVIX2_CERT_NOT_ACCEPTED = 25,
  ZOVIX2_CERT_FILE_UNUSABLE = 26,
  ZOVIX2_TLS_FAILED = 27,
  ZOVIX2_PAY_LIMIT = 28,
  ZOVIX2_BAD_DOMAIN = 29,
  ZOVIX2_WRONG_EMAIL = 30,
  ZOVIX2_DOI_INCOMPLETE = 31,
  ZOVIX2_NEED_TWO_STEP = 32,
  ZOVIX2_RETRY = 33,
  ZOVIX2_UPDATE = 34,
  ZOVIX2_FAILED = 0xFFFF,
};

// Message code an action reports to its callback (one per request kind).
using Zovix2Msg = int32_t;
enum : Zovix2Msg
{
  ZOVIX2_MSG_USER_INFO = 2,
  ZOVIX2_MSG_CHECK_VERSION = 8,  // result null: the versions are equal
  ZOVIX2_MSG_CURRENT_ZVP = 9,    // IZovix2Binary: the manifest
  ZOVIX2_MSG_LOCAL_VERSION = 10, // IZovix2Binary: the local version text
  ZOVIX2_MSG_BASIC_USER_INFO = 16,
  ZOVIX2_MSG_REMOTE_VERSION = 26, // IZovix2String: the version text
  ZOVIX2_MSG_NEWER_ZVP = 32,      // IZovix2Binary: the manifest
};

// Option ids of setOptionIntSync, setOptionStringSync and setOptionStringsSync.
enum Zovix2SessionOptions : int32_t
{
  ZOVIX2_OPT_CONNECT_TIMEOUT = 1,
  ZOVIX2_OPT_TIMEOUT = 2,
  ZOVIX2_OPT_PSN_CONNECT_TIMEOUT = 3,
  ZOVIX2_OPT_PSN_TIMEOUT = 4,
  ZOVIX2_OPT_VERBOSE = 5,
  ZOVIX2_OPT_LOGIN_URL = 6,
  ZOVIX2_OPT_TOKEN_LOGIN_URL = 7,
  ZOVIX2_OPT_PSN_LOGIN_URL = 8,
  ZOVIX2_OPT_VERSION_URL = 9,
  ZOVIX2_OPT_ZVP_URL = 10,
  ZOVIX2_OPT_STOKEN_URL = 11,
  ZOVIX2_OPT_STOKEN_LOGIN_URL = 12,
  ZOVIX2_OPT_TAG_URL = 13,
  ZOVIX2_OPT_CA_FILES = 14,          // pairs: host name, CA file ("" = the system store)
  ZOVIX2_OPT_CLIENT_STRINGS = 15,    // kept by the HTTP client, read by nothing
  ZOVIX2_OPT_AUTH_FALLBACK = 16,
  ZOVIX2_OPT_AUTH_FALLBACK_IP = 17,
  ZOVIX2_OPT_ZVPMASTER_FALLBACK = 18,
  ZOVIX2_OPT_ZVPMASTER_FALLBACK_IP = 19,
  ZOVIX2_OPT_API_FALLBACK = 20,
  ZOVIX2_OPT_API_FALLBACK_IP = 21,
  ZOVIX2_OPT_STEAM_LOGIN_URL = 22,
  ZOVIX2_OPT_STEAM_LINK_URL = 23,
  ZOVIX2_OPT_TENCENT_BUY_GOLD_URL = 24,     // stored, and the call answers 2
  ZOVIX2_OPT_TENCENT_PAYMENT_CONF_URL = 25, // stored, and the call answers 2
  ZOVIX2_OPT_DMM_LOGIN_URL = 26,
  ZOVIX2_OPT_ZVP_VERSION_URL = 27,
  ZOVIX2_OPT_TWO_STEP_CODE_URL = 28,
  ZOVIX2_OPT_SSO_STOKEN_LOGIN_URL = 29,
  ZOVIX2_OPT_ZVPMASTER_TIMEOUT = 30,
  ZOVIX2_OPT_VERSION_CONNECT_TIMEOUT = 31,
  ZOVIX2_OPT_VERSION_TIMEOUT = 32,
  ZOVIX2_OPT_WEGAME_LOGIN_URL = 33,
  ZOVIX2_OPT_FIREBASE_KEY = 34,
  ZOVIX2_OPT_GUEST_KEY = 35,
  ZOVIX2_OPT_SYSTEM_ID_PATH = 36,
  ZOVIX2_OPT_META = 37,
  ZOVIX2_OPT_CHANNEL_CODE = 38,
  ZOVIX2_OPT_EXTERNAL_LOGIN_URL = 39,
  ZOVIX2_OPT_AUTH_HOST = 40,
  ZOVIX2_OPT_SSO_HOST = 41,
  ZOVIX2_OPT_API_HOST = 42,
  ZOVIX2_OPT_ZVPMASTER_HOST = 43,
  ZOVIX2_OPT_HUAWEI_LOGIN_URL = 44,
  ZOVIX2_OPT_ZVPMASTER_FALLBACK_HOSTS = 45,
  ZOVIX2_OPT_WEB_LOGIN_WAIT = 46,
  ZOVIX2_OPT_AUTH_FALLBACK_HOSTS = 47,
  ZOVIX2_OPT_VARNEL_KEY = 48, // the web site's signing key of Varnel links; never logged
  ZOVIX2_OPT_ZVP_FETCH_TIMEOUT = 49, // seconds for one manifest fetch, every query and download together; 0: none
};

// Payment methods, one bit each.
using Zovix2PaymentMethods = int32_t;
enum : Zovix2PaymentMethods
{
  ZOVIX2_PAY_QIWI = 1,
  ZOVIX2_PAY_YAM = 2,
  ZOVIX2_PAY_PP = 4,
  ZOVIX2_PAY_WM = 8,
  ZOVIX2_PAY_AMZN = 16,
  ZOVIX2_PAY_ZQN = 32,
  ZOVIX2_PAY_BRNTREE = 64,
};

class IZovix2Cb
{
public:
  // Once per asynchronous action: its message code, its handle, the final status and the result.
  virtual void onMessage(int msg, void *action, int status, const void *result) = 0;

protected:
  ~IZovix2Cb() = default;
};

// The caller's record of one asynchronous start.
struct Zovix2AsyncCall
{
  IZovix2Cb *callback = nullptr;
  void *action = nullptr; // written by a successful start
};

class IZovix2Answer;
class IZovix2UserInfo;
class IZovix2Binary;
class IZovix2ItemInfo;
class IZovix2ItemsInfo;
class IZovix2ItemPurchases;
class IZovix2GooglePurchaseInfo;
class IZovix2UserProc;
class IZovix2ItemProc;
