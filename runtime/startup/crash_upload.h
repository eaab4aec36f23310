// Uploading a crash report: the upload address, the request's multipart body, one HTTP/1.1 POST
// over a socket of its own (TLS through OpenSSL for https, the system's certificates, the host's
// name checked), and the server's reply. The crash handler's; blocking.
#ifndef BRONTILE_RUNTIME_STARTUP_CRASH_UPLOAD_H_
#define BRONTILE_RUNTIME_STARTUP_CRASH_UPLOAD_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/time.h"

namespace runtime {

struct UploadAddress {
  bool https = false;
  std::string host;  // a bracketed IPv6 address without its brackets
  int port = 0;
  std::string target;  // path and query, "/" at least
  std::string user_info;  // "user:password" before the host, percent-decoded; sent as Basic authorization
};

// http:// and https:// addresses with a host; false otherwise.
bool ParseUploadAddress(std::string_view url, UploadAddress* out);
// The address as it may be logged or shown: without the credentials it may hold.
std::string RedactUploadAddress(std::string_view url);

struct HttpReply {
  int status = 0;
  std::string body;
};

// A whole HTTP/1.x response as the server sent it before closing (a body of its Content-Length,
// chunked, or up to the end); false when it does not read.
bool ParseHttpReply(std::string_view bytes, HttpReply* out);

// The form's body: one field a value (in name order), then the report as a file.
std::string BuildMultipartBody(const std::map<std::string, std::string>& fields, std::string_view file_name,
                               std::string_view file_contents, std::string_view boundary);

// The upload record ("uploads.log" in the crash-dump folder): one "<seconds since 1970>,<report id>"
// line per upload the server took, oldest first.
struct UploadedCrashReport {
  base::Time upload_time;
  std::string id;
};

// The record's entries in its order. A line without an id, or whose time is not a count of seconds
// from 1970 that a base::Time holds, is left out.
std::vector<UploadedCrashReport> ParseUploadRecord(std::string_view text);

// gzip's form of `data`.
std::string GzipCompress(std::string_view data);

// Posts `body` and reads the reply. `error` says what failed (never with the address's credentials).
bool PostUpload(const UploadAddress& address, std::string_view content_type, std::string_view body, bool gzipped,
                HttpReply* reply, std::string* error);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_STARTUP_CRASH_UPLOAD_H_
