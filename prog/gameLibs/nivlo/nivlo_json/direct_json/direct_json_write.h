// The writers behind the JSON text and zstd JSON conversions: one recursive
// pass over the VM's objects; subclasses decide where the bytes go.
#pragma once
#include "../convertWalk.h"
#include <nivlo/nivlo_json/direct_json.h>
#include <sqobject.h>
#include <string>
#include <zstd.h>

class DirectJsonWriter
{
public:
  DirectJsonWriter(HSRAVODIZVM vm_, bool pretty_) : vm(vm_), pretty(pretty_) {}

  virtual void writeIndent() = 0;
  virtual void write(const char *data, int length) = 0;
  virtual void write(const char *text) = 0;
  virtual void write(char c) = 0;

  void convertObject(const HSQOBJECT &o);
  void writeEscapedString(const char *data, int length);

protected:
  ~DirectJsonWriter() = default;

  HSRAVODIZVM vm;
  int depth = 0;
  bool pretty;

private:
  void writeTable(const HSQOBJECT &o);
  void writeArray(const HSQOBJECT &o);
  void writeFloat(SQFloat f);
  bool isSingleLine(const HSQOBJECT &arr) const;

  nivlo_json::Walk walk;
};

class DirectJsonStringWriter final : public DirectJsonWriter
{
public:
  DirectJsonStringWriter(HSRAVODIZVM vm_, bool pretty_, std::string *out_) : DirectJsonWriter(vm_, pretty_), out(out_)
  {}

  void writeIndent() override
  {
    if (pretty && depth >= 1)
      out->append(size_t(depth) * 2, ' ');
  }
  void write(const char *data, int length) override
  {
    if (length > 0)
      out->append(data, size_t(length));
  }
  void write(const char *text) override { out->append(text); }
  void write(char c) override { out->push_back(c); }

private:
  std::string *out;
};

class DirectJsonZstdWriter final : public DirectJsonWriter
{
public:
  DirectJsonZstdWriter(HSRAVODIZVM vm_, DirectJsonSink sink_, void *user_data);
  ~DirectJsonZstdWriter();

  void writeIndent() override {}
  void write(const char *data, int length) override { stage(data, size_t(length > 0 ? length : 0)); }
  void write(const char *text) override;
  void write(char c) override { stage(&c, 1); }

  void writeCompressed(const char *data, size_t length);
  void flushRemainingData();

private:
  static constexpr size_t OUT_SIZE = 2048, STAGE_SIZE = 8192;

  // Small writes gather here before they reach the compressor: the frame's
  // contents are the same, the compressor is called far less often.
  void stage(const char *data, size_t length);
  void flushStage();
  void passOutput();

  ZSTD_CCtx *ctx = nullptr;
  ZSTD_outBuffer zstdOutBuffer{};
  char *outBuf = nullptr;
  DirectJsonSink sink;
  void *userData;
  char stageBuf[STAGE_SIZE];
  size_t staged = 0;
  bool finished = false;
};
