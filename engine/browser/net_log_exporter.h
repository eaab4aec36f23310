// The network log's file exporter: while started, every entry of the process's network log is
// written into a file as JSON, {"constants": {...}, "events": [entry, ...], "polledData": {...}},
// the capture mode deciding what sensitive values the entries keep and a byte limit bounding the
// file. Entries arrive on the threads that add them; the file is written under a lock.
#ifndef BRONTILE_ENGINE_BROWSER_NET_LOG_EXPORTER_H_
#define BRONTILE_ENGINE_BROWSER_NET_LOG_EXPORTER_H_

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "base/functional/callback.h"
#include "net/base/net_log.h"

namespace engine {

// What the entries keep: at the default mode cookies and credentials in headers are replaced by
// "[<n> bytes were stripped]"; kIncludeSensitive keeps them; kEverything keeps them and any bytes
// the entries carry.
enum class NetLogCaptureMode : int32_t { kDefault = 0, kIncludeSensitive = 1, kEverything = 2 };

// The build label of the constants.
inline constexpr char kNetLogBuildLabel[] = "brontile-linux64";
static_assert(sizeof(kNetLogBuildLabel) - 1 == 16);

// The URL loads' sources and events of the network log.
inline constexpr int32_t kNetLogSourceUrlRequest = 1;
inline constexpr int32_t kNetLogEventRequestAlive = 2;             // begin {url, method}; end {net_error}
inline constexpr int32_t kNetLogEventSendRequestHeaders = 165;     // {line, headers: ["Name: value", ...]}
inline constexpr int32_t kNetLogEventReadResponseHeaders = 168;    // {headers: [status line, "Name: value", ...]}

// The constants of a log: the event and source type names, the client's build label and a
// command line of the program and switch names only (values may be secrets).
Json::Value MakeNetLogConstants(const std::vector<std::string>& argv, const std::string& build_label);

// `entry` as the file writes it at `mode`.
Json::Value NetLogEntryToValue(const net::NetLogEntry& entry, NetLogCaptureMode mode);

class NetLogFileExporter : public net::NetLog::Observer {
 public:
  explicit NetLogFileExporter(net::NetLog* log = net::NetLog::Get());
  ~NetLogFileExporter() override;

  // Writes the head into `file` (taken over) and observes the log from now on. `max_bytes` < 0:
  // no limit; otherwise entries that would take the file past it are left out. `done` gets a
  // network error code (0 success) before this returns.
  void Start(FILE* file, Json::Value constants, NetLogCaptureMode mode, int64_t max_bytes,
             base::BoundCallback<void(int32_t)> done);
  // Stops observing, writes the tail with `polled_data` and closes the file; `done` as above. A
  // stop before a start just answers.
  void Stop(Json::Value polled_data, base::BoundCallback<void(int32_t)> done);
  bool started() const { return file_ != nullptr; }

  void OnAddEntry(const net::NetLogEntry& entry) override;

 private:
  bool Write(const std::string& text);

  net::NetLog* log_;
  std::mutex lock_;
  FILE* file_ = nullptr;
  bool observing_ = false;
  bool failed_ = false;
  bool first_event_ = true;
  NetLogCaptureMode mode_ = NetLogCaptureMode::kDefault;
  int64_t max_bytes_ = -1;
  int64_t written_ = 0;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_NET_LOG_EXPORTER_H_
