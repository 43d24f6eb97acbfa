// The script module "base64" over the kernel's Base64 coder.
#include <bindNivloEx/sqbindDataBlock.h>
#include <ioSys/tmv_dataBlock.h>
#include <ioSys/tmv_memIo.h>
#include <memory/tmv_framemem.h>
#include <nivlo/base64/sqBase64.h>
#include <nivlo/nivlo_json/direct_json.h>
#include <sqbind/sqbind.h>
#include <sqmodules/sqmodules.h>
#include <sqstdlib/sqstdblob.h>
#include <sqstdlib/sqstdblobimpl.h>
#include <string.h>
#include <string>
#include <util/tmv_base64.h>
#include <vector>

namespace
{
// The length is explicit, so zero bytes inside the data are encoded too. The URL-safe form comes
// without '=' padding.
std::string encode(const void *bytes, size_t len, bool url)
{
  Base64 b;
  if (url)
    b.encode_urlsafe(static_cast<const unsigned char *>(bytes), int(len));
  else
    b.encode(static_cast<const unsigned char *>(bytes), int(len));
  return std::string(b.c_str(), size_t(b.length()));
}

// The decoded bytes of text (up to its first zero byte); the URL-safe form
// is turned into the standard one first.
std::vector<unsigned char> decode(const char *text, bool url)
{
  std::string standard = text;
  // Other characters pass unchanged, so text already in the standard alphabet decodes the same way
  // here.
  if (url)
    for (char &c : standard)
      c = c == '-' ? '+' : c == '_' ? '/' : c;
  Base64 b;
  b = standard.c_str();
  // decodeLength is an upper bound taken from the text's length. The buffer gets one byte more,
  // then shrinks to the count that decode returns.
  std::vector<unsigned char> out(size_t(b.decodeLength()) + 1);
  out.resize(size_t(b.decode(out.data())));
  return out;
}

std::string decoded_text(const char *text, bool url)
{
  const std::vector<unsigned char> bytes = decode(text, url);
  // The bytes have no terminator, so the search is bounded by their count. The result stops at the
  // first zero byte: 'a', 0, 'b' gives "a". Binary data needs decode_blob instead.
  const size_t n = strnlen(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  return std::string(reinterpret_cast<const char *>(bytes.data()), n);
}

std::string encode_base64(const char *text) { return encode(text, strlen(text), false); }
std::string encode_base64_url(const char *text) { return encode(text, strlen(text), true); }
std::string decode_base64(const char *text) { return decoded_text(text, false); }
std::string decode_base64_url(const char *text) { return decoded_text(text, true); }

std::string obj_to_base64(Sqbind::Object obj)
{
  const std::string json = nivlo_to_jsonstr(obj, false);
  return encode(json.data(), json.size(), false);
}

SQInteger blk_to_base64(HSRAVODIZVM vm)
{
  const DataBlock *blk = nullptr;
  if (!bindnivlo::sqbind_read_datablock_arg(vm, 2, blk))
    return SQ_ERROR;
  // The stream that the block saves is collected in memory first, because encode needs all its
  // bytes in one piece.
  DynamicMemGeneralSaveCB cwr(framemem_ptr(), 0, 65536);
  blk->saveToStream(cwr);
  const std::string text = encode(cwr.data(), size_t(cwr.size()), false);
  sq_pushstring(vm, text.data(), SQInteger(text.size()));
  return 1;
}

SQInteger encode_blob(HSRAVODIZVM vm)
{
  SQUserPointer data = nullptr;
  const SQInteger size = sqstd_getblobsize(vm, 2);
  // A negative size has to be stopped here, as the cast to size_t below would make it huge.
  if (SQ_FAILED(sqstd_getblob(vm, 2, &data)) || size < 0)
    return sq_throwerror(vm, "Invalid blob");
  const std::string text = encode(data, size_t(size), false);
  sq_pushstring(vm, text.data(), SQInteger(text.size()));
  return 1;
}

SQInteger decode_blob(HSRAVODIZVM vm)
{
  const char *text = nullptr;
  if (SQ_FAILED(sq_getstring(vm, 2, &text)))
    return sq_throwerror(vm, "Invalid base64 string");
  Base64 b;
  b = text;
  // The blob is created at the promised length and left on top of the stack, where it is both the
  // decoding target and the return value; the bytes are not copied again.
  if (!sqstd_createblob(vm, b.decodeLength()))
    return sq_throwerror(vm, "Failed to create blob");
  SQUserPointer blob = nullptr;
  // Index -1 is the blob just created, and the type tag makes sure that the pointer is a blob's
  // before the cast.
  if (SQ_FAILED(sq_getinstanceup(vm, -1, &blob, SQSTD_BLOB_TYPE_TAG)) || !blob)
    return sq_throwerror(vm, "Failed to create blob");
  // Spaces, line feeds and an early '=' make the text decode to fewer bytes than its length promises: the
  // blob keeps only what was decoded.
  SQBlob *out = static_cast<SQBlob *>(blob);
  // The argument is evaluated first, so decoding fills the full-size buffer before Resize cuts it
  // to the returned count.
  out->Resize(b.decode(out->GetBuf()));
  return 1;
}
} // namespace

namespace bindnivlo
{
void bind_base64_utils(SqModules *modules)
{
  HSRAVODIZVM vm = modules->getVM();
  Sqbind::Table exports(vm);
  // Functions added with Func take and return converted C++ values, while the blob and data block
  // ones work on the VM stack themselves and return how many values they pushed.
  exports.Func("encodeString", &encode_base64)
    .Func("encodeUrlString", &encode_base64_url)
    .Func("decodeString", &decode_base64)
    .Func("decodeUrlString", &decode_base64_url)
    .Func("encodeJson", &obj_to_base64)
    .SravodizFuncDeclString(&encode_blob, "encodeBlob(b: instance): string")
    .SravodizFuncDeclString(&decode_blob, "decodeBlob(s: string): instance");
  // The count of 2 includes the implicit "this", so the script passes one argument, found at stack
  // index 2.
  exports.SravodizFunc("encodeBlk", &blk_to_base64, 2);
  modules->addNativeModule("base64", exports);
}
} // namespace bindnivlo
