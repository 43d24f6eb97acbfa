// A file fetched through the manifest service: the service names the file's MD5 and a download URL, the
// download is checked against the hash, and failed locations go back to the service as an ignore list.
#pragma once
#include <zovix2/zv_httpFallback.h>
#include <chrono>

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
  // The most bytes of a service answer: two short lines are all it has.
  static constexpr uint64_t ANSWER_LIMIT = 64 * 1024;

  uint32_t fileTimeout = 0;
  // The size limit of the file in decoded bytes (0: none): a download past it ends the fetch with
  // ZV_HTTP_ERROR_TOO_LARGE, without another attempt.
  uint64_t maxFileSize = 0;
  // The time limit of the whole fetch in seconds, every query and download together (0: none); counted from
  // the first query, its end reports CURLE_OPERATION_TIMEDOUT (28).
  uint32_t fetchTimeoutSec = 0;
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
  // The seconds left of fetchTimeoutSec, rounded up (0 without a limit); false, with a log line, once it is
  // used up.
  bool timeLeft(unsigned &seconds);

  std::chrono::steady_clock::time_point deadline{};
  bool deadlineSet = false;
};
