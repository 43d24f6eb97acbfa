// A file fetched through the manifest service: the service names the file's MD5 and a download URL, the
// download is checked against the hash, and failed locations go back to the service as an ignore list.
#pragma once
#include <zovix2/zv_httpFallback.h>

class ZvpmasterGetFile : public ZvFallbackRequest
{
public:
  // maxRetries: downloads allowed after the first one; positive. The object always deletes itself after the
  // caller's onHttpEnd.
  explicit ZvpmasterGetFile(int maxRetries);
  ZvpmasterGetFile(int maxRetries, const zv::string &host);
  ZvpmasterGetFile(int maxRetries, const zv::string_vector &hosts, const zv::string &extraHost);

  bool onHttpStart(const zv::string &url) override;
  void onHttpResponse(const zv::string &url, const zv::bytes &body) override;
  void onHttpError(const zv::string &url, int code) override;
  void onHttpProgress(const zv::string &url, int percent) override;
  bool onHttpHeaders(const zv::string &url, const zv::string_map &headers) override;
  void *retryRequest() override;
  void *sendRequest() override;
  void stopFallback() override;
  virtual void onFileUrlAnswer(const zv::string &url, const zv::bytes &body);

  // Starts the download of fileUrl.
  void *runFileGet();

  // Total time-out of every download in seconds; 0 means none.
  static std::atomic<uint32_t> defaultTimeoutSec;

  uint32_t fileTimeout = 0;
  int maxRetries;
  int retries = 0;
  std::atomic<bool> fileStage{false};
  std::atomic<bool> complete{false};
  zv::string_map fileHeaders;
  zv::string fileUrl;
  zv::string fileHash;
  zv::string_set ignored;

  // Whether a service answer names a usable file: 32 hexadecimal digits, then an http or https URL without
  // blanks or control bytes.
  static bool validHash(const zv::string &hash);
  static bool validUrl(const zv::string &url);
  static zv::string md5Hex(const zv::bytes &data);

private:
  void endWith(const zv::string &url, int code);
};
