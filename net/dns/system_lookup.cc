/*
 * Runs getaddrinfo lookups on worker threads and delivers one result to the caller's callback.
 * SystemLookupTask posts an attempt and arms a timer that posts another if no answer has come; the
 * replies and the timer reach the task through weak references, so it may be destroyed while
 * workers are still busy. A non-null callback_ marks a lookup in progress, and whichever attempt
 * replies first, with success or failure, consumes it. Start must be called only once.
 */
#include "net/dns/system_lookup.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "base/logging.h"
#include "base/task/thread_pool.h"
#include "net/base/net_errors.h"
#include "net/dns/address_info_list.h"
#include "net/dns/dns_attempt.h"

namespace net::dns {
namespace {

class GetAddrInfoProc final : public SystemLookupProc {
 public:
  int Resolve(const std::string& host, int32_t family, int32_t flags, SystemAddressList* out, int* os_error,
              int64_t) override {
    return SystemGetAddrInfo(host, family, flags, out, os_error);
  }
};

// Overflow gives the largest value instead of wrapping, so a retry delay that keeps growing cannot
// turn negative.
int64_t SaturatedMultiply(int64_t value, int64_t factor) {
  int64_t product;
  if (__builtin_mul_overflow(value, factor, &product)) return std::numeric_limits<int64_t>::max();
  return product;
}

constexpr int32_t kFlagCanonicalName = 1;
constexpr int32_t kFlagLoopbackOnly = 2;

}  // namespace

// The output list is touched only once getaddrinfo has succeeded; on its failure the caller's list
// keeps its old contents.
int SystemGetAddrInfo(const std::string& host, int32_t family, int32_t flags, SystemAddressList* out, int* os_error) {
  *os_error = 0;
  addrinfo hints{};
  hints.ai_family = family == kAddressFamilyIPv4 ? AF_INET : family == kAddressFamilyIPv6 ? AF_INET6 : AF_UNSPEC;
  // Without a socket type, getaddrinfo may return each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  // AI_ADDRCONFIG does not count loopback addresses as configured, so a loopback lookup on a
  // machine with no other address could come back empty.
  if (!(flags & kFlagLoopbackOnly)) hints.ai_flags |= AI_ADDRCONFIG;
  if (flags & kFlagCanonicalName) hints.ai_flags |= AI_CANONNAME;
  addrinfo* result = nullptr;
  int rv = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rv != 0) {
    *os_error = rv;
    return kErrNameNotResolved;
  }
  out->endpoints.clear();
  AddressList list = BuildAddressList(result);
  freeaddrinfo(result);
  for (const IPEndpoint& entry : list.endpoints) {
    // The port is set to 0 before the search, so entries that differ only in port count as
    // repeats.
    IPEndpoint endpoint(entry.address(), 0);
    if (std::find(out->endpoints.begin(), out->endpoints.end(), endpoint) == out->endpoints.end())
      out->endpoints.push_back(endpoint);
  }
  if ((flags & kFlagCanonicalName) && !list.aliases.empty()) out->canonical_name = list.aliases.front();
  // In this case os_error stays 0, because the resolver itself reported no error.
  if (out->endpoints.empty()) return kErrNameNotResolved;
  return kOk;
}

std::shared_ptr<SystemLookupProc> DefaultSystemLookupProc() {
  // The pointer is never deleted, so the shared procedure is not torn down at process exit while a
  // worker might still be using it.
  static std::shared_ptr<SystemLookupProc>* proc = new std::shared_ptr<SystemLookupProc>(new GetAddrInfoProc);
  return *proc;
}

SystemLookupParams::SystemLookupParams(std::shared_ptr<SystemLookupProc> proc, size_t max_retry_attempts)
    : resolver_proc(std::move(proc)),
      max_retry_attempts(max_retry_attempts == kDefaultRetryMarker ? kDefaultMaxRetryAttempts : max_retry_attempts) {}

int ResolveOnWorkerThread(const std::shared_ptr<SystemLookupProc>& proc, const std::optional<std::string>& host,
                          int32_t family, int32_t flags, int64_t network, SystemAddressList* out, int* os_error) {
  std::string name;
  if (host) {
    name = *host;
  } else {
    char buffer[256] = {};
    gethostname(buffer, sizeof(buffer) - 1);
    name = buffer;
  }
  if (proc) return proc->Resolve(name, family, flags, out, os_error, network);
  return SystemGetAddrInfo(name, family, flags, out, os_error);
}

Json::Value SystemLookupFailureRecord(uint32_t attempt, int net_error, int os_error) {
  Json::Value record(Json::objectValue);
  if (attempt != 0)
    record["attempt_number"] = static_cast<int32_t>(std::min<uint32_t>(attempt, std::numeric_limits<int32_t>::max()));
  record["net_error"] = net_error;
  if (os_error != 0) {
    record["os_error"] = os_error;
    record["os_error_string"] = gai_strerror(os_error);
  }
  return record;
}

void SystemLookupReadiness() {}

SystemLookupTask::SystemLookupTask(std::string host, int32_t family, int32_t flags, const SystemLookupParams& params,
                                   NetLogWithSource net_log, int64_t network)
    : host_(std::move(host)),
      family_(family),
      flags_(flags),
      params_(params),
      net_log_(std::move(net_log)),
      network_(network) {
  if (!params_.resolver_proc) params_.resolver_proc = DefaultSystemLookupProc();
  if (params_.timer_runner) retry_timer_.SetTaskRunner(params_.timer_runner);
}

SystemLookupTask::~SystemLookupTask() {
  // Closes the task's log event when the lookup is abandoned midway; a finished lookup has already
  // closed it.
  if (!callback_.is_null()) net_log_.EndEvent(kNetLogEventSystemLookupTask);
}

void SystemLookupTask::Start(Callback callback) {
  CHECK(!started_) << "a system lookup starts once";
  started_ = true;
  callback_ = std::move(callback);
  net_log_.BeginEvent(kNetLogEventSystemLookupTask);
  next_delay_ = params_.unresponsive_delay;
  StartAttempt();
}

void SystemLookupTask::StartAttempt() {
  uint32_t attempt = attempt_number_++;
  net_log_.AddEvent(kNetLogEventSystemLookupAttempt, NetLogPhase::kBegin, [attempt] {
    Json::Value params(Json::objectValue);
    params["attempt_number"] = attempt;
    return params;
  });
  struct Result {
    int rv = kErrFailed;
    int os_error = 0;
    SystemAddressList list;
  };
  // Shared by the worker's closure and the reply, so the worker has somewhere valid to write even
  // after the task is gone. The reply runs after the worker's part, so the two do not touch it at
  // once.
  auto result = std::make_shared<Result>();
  std::shared_ptr<base::TaskRunner> worker =
      params_.worker_runner ? params_.worker_runner : base::ThreadPool::GetInstance()->task_runner();
  worker->PostTaskAndReply(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](std::shared_ptr<SystemLookupProc> proc, std::optional<std::string> host, int32_t family, int32_t flags,
             int64_t network, std::shared_ptr<Result> out) {
            out->rv = ResolveOnWorkerThread(proc, host, family, flags, network, &out->list, &out->os_error);
          },
          params_.resolver_proc, host_, family_, flags_, network_, result),
      base::BindOnce(
          [](base::WeakReference<SystemLookupTask> task, uint32_t number, std::shared_ptr<Result> out) {
            if (SystemLookupTask* self = task.get())
              self->OnAttemptComplete(number, out->rv, out->os_error, std::move(out->list));
          },
          weak_factory_.GetWeakReference(), attempt, result));
  // Another attempt after the unresponsive delay, while retries are left.
  if (attempt_number_ <= params_.max_retry_attempts) {
    // attempt_number_ already counts the attempt just posted, so a maximum of 4 retries allows
    // five attempts. With the default 6 second delay and factor 2 they start at 0, 6, 18, 42 and
    // 90 seconds.
    retry_timer_.Start(base::SourceLocation::Current(), next_delay_,
                       base::BindOnce(&SystemLookupTask::OnRetryTimer, weak_factory_.GetWeakReference()));
  }
}

void SystemLookupTask::OnRetryTimer() {
  if (callback_.is_null()) return;
  // Must come before StartAttempt, which arms the next timer with this value.
  next_delay_ = base::Microseconds(SaturatedMultiply(next_delay_.InMicroseconds(), params_.retry_factor));
  StartAttempt();
}

void SystemLookupTask::OnAttemptComplete(uint32_t attempt, int result, int os_error, SystemAddressList list) {
  // Earlier attempts are not cancelled when a retry starts, so several can reply; those after the
  // first are dropped here.
  if (callback_.is_null()) return;
  retry_timer_.Stop();
  // A failure ends the lookup just as a success does: retries answer silence, not errors.
  if (result != kOk) {
    net_log_.AddEvent(kNetLogEventSystemLookupAttempt, NetLogPhase::kEnd,
                      [=] { return SystemLookupFailureRecord(attempt, result, os_error); });
  } else {
    net_log_.AddEvent(kNetLogEventSystemLookupAttempt, NetLogPhase::kEnd);
  }
  net_log_.EndEventWithNetErrorCode(kNetLogEventSystemLookupTask, result);
  // Moved to a local first because the callback may destroy this task; no member is used after it
  // runs.
  Callback callback = std::move(callback_);
  std::move(callback).Run(result, os_error, std::move(list));
}

}  // namespace net::dns
