// Lookups through the operating system's resolver (getaddrinfo), on worker threads, with retries:
// when an attempt has not answered after the unresponsive delay, another attempt starts, each
// waiting the retry factor times longer, up to the maximum number of retries; the first answer wins.
#ifndef BRONTILE_NET_DNS_SYSTEM_LOOKUP_H_
#define BRONTILE_NET_DNS_SYSTEM_LOOKUP_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "base/task/timer.h"
#include "base/time/time.h"
#include "net/base/ip_address.h"
#include "net/base/net_log.h"

namespace net::dns {

inline constexpr int32_t kNetLogEventSystemLookupTask = 17;
inline constexpr int32_t kNetLogEventSystemLookupAttempt = 18;

// What a system lookup gives: addresses (port 0) in the resolver's order without repeats, and
// the canonical name when it was asked for.
struct SystemAddressList {
  std::vector<IPEndpoint> endpoints;
  std::string canonical_name;
};

// Resolves a name on a worker thread. The default calls getaddrinfo.
class SystemLookupProc {
 public:
  virtual ~SystemLookupProc() = default;
  // `flags` are lookup flags (1 canonical name, 2 loopback only). `os_error` receives the resolver's
  // own code on failure.
  virtual int Resolve(const std::string& host, int32_t family, int32_t flags, SystemAddressList* out, int* os_error,
                      int64_t network) = 0;
};

// getaddrinfo with AI_ADDRCONFIG (unless loopback only) and AI_CANONNAME for flag 1; a failure is
// -105 with the getaddrinfo code as `os_error`.
int SystemGetAddrInfo(const std::string& host, int32_t family, int32_t flags, SystemAddressList* out, int* os_error);
std::shared_ptr<SystemLookupProc> DefaultSystemLookupProc();

struct SystemLookupParams {
  static constexpr size_t kDefaultRetryMarker = static_cast<size_t>(-1);
  static constexpr size_t kDefaultMaxRetryAttempts = 4;

  SystemLookupParams(std::shared_ptr<SystemLookupProc> proc, size_t max_retry_attempts);

  std::shared_ptr<SystemLookupProc> resolver_proc;
  size_t max_retry_attempts;
  base::TimeDelta unresponsive_delay = base::Seconds(6);
  int32_t retry_factor = 2;
  // Where attempts run; null: the process's thread pool.
  std::shared_ptr<base::TaskRunner> worker_runner;
  // Where retry timers run; null: the current sequence.
  std::shared_ptr<base::SequencedTaskRunner> timer_runner;
};

// Runs a resolve on the worker thread: the procedure's, else the system resolver's. An absent host
// name means this machine's own name.
int ResolveOnWorkerThread(const std::shared_ptr<SystemLookupProc>& proc, const std::optional<std::string>& host,
                          int32_t family, int32_t flags, int64_t network, SystemAddressList* out, int* os_error);

// The net-log record of a failed attempt: the attempt number (not for attempt 0), the net error,
// and the resolver's code with its text when there is one.
Json::Value SystemLookupFailureRecord(uint32_t attempt, int net_error, int os_error);

// The platform's socket layer needs no start-up here.
void SystemLookupReadiness();

class SystemLookupTask {
 public:
  using Callback = base::BoundCallback<void(int result, int os_error, SystemAddressList list)>;

  SystemLookupTask(std::string host, int32_t family, int32_t flags, const SystemLookupParams& params,
                   NetLogWithSource net_log, int64_t network = -1);
  SystemLookupTask(const SystemLookupTask&) = delete;
  SystemLookupTask& operator=(const SystemLookupTask&) = delete;
  ~SystemLookupTask();

  void Start(Callback callback);
  bool completed() const { return callback_.is_null() && started_; }
  uint32_t attempts_started() const { return attempt_number_; }

 private:
  void StartAttempt();
  void OnRetryTimer();
  void OnAttemptComplete(uint32_t attempt, int result, int os_error, SystemAddressList list);

  std::optional<std::string> host_;
  int32_t family_;
  int32_t flags_;
  SystemLookupParams params_;
  Callback callback_;
  uint32_t attempt_number_ = 0;
  NetLogWithSource net_log_;
  int64_t network_;
  bool started_ = false;
  base::OneShotTimer retry_timer_;
  base::TimeDelta next_delay_;
  base::WeakReferenceFactory<SystemLookupTask> weak_factory_{this};
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_SYSTEM_LOOKUP_H_
