/*
 * Carries out DNS queries with search suffixes, retries and fallback between servers, over UDP,
 * TCP or HTTPS. A transaction builds its list of question names, then makes attempts for the first
 * one; ProcessAttemptResult decides after each result whether to finish, wait, try again or go on
 * to the next name. Attempts that fall behind are kept, so a late answer can still win. Every
 * outcome leaves through DoCallback, which posts the completion. The session supplies
 * configuration and random numbers, while server choice, timeouts and server statistics come from
 * the lookup context.
 */
#include "net/dns/dns_session.h"

#include <limits>

#include "base/logging.h"
#include "base/strings/string_util.h"
#include "base/task/task_runner.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_attempt.h"
#include "net/dns/dns_names.h"
#include "net/dns/doh_attempt.h"
#include "net/dns/doh_probe_runner.h"
#include "net/dns/lookup_context.h"

namespace net::dns {
namespace {

constexpr char kUnconvertibleName[] = "(unconvertible name)";

const TickClock* DefaultTickClock() {
  // Allocated once and never deleted, so the clock stays usable while other static objects are
  // destroyed.
  static const SystemTickClock* clock = new SystemTickClock;
  return clock;
}

// Steps from length byte to length byte: "\3www\7example\3com\0" is read at offsets 0, 4, 12 and
// 16, where the zero ends the count at 3.
size_t CountLabels(const std::string& wire) {
  size_t labels = 0;
  for (size_t i = 0; i < wire.size() && wire[i] != 0; i += static_cast<uint8_t>(wire[i]) + 1) ++labels;
  return labels;
}

std::span<const uint8_t> WireBytes(const std::string& wire) {
  return {reinterpret_cast<const uint8_t*>(wire.data()), wire.size()};
}

}  // namespace

int RandomInt(int min, int max) {
  CHECK_LE(min, max);
  // Both ends are included, hence the + 1. The 64-bit arithmetic keeps the full int range from
  // overflowing: it gives 2^32 values. A min above max is fatal.
  uint64_t range = static_cast<uint64_t>(static_cast<int64_t>(max) - min) + 1;
  uint64_t value = 0;
  base::RandomBytes({reinterpret_cast<uint8_t*>(&value), sizeof(value)});
  return static_cast<int>(min + static_cast<int64_t>(value % range));
}

DnsClientSession::DnsClientSession(ResolverConfig config, RandomIntCallback random_int, NetLog* net_log)
    : config_(std::move(config)), random_int_(std::move(random_int)), net_log_(net_log) {
  events_.tick_clock = DefaultTickClock();
  if (!random_int_) random_int_ = RandomInt;
}

DnsClientSession::~DnsClientSession() = default;

uint16_t DnsClientSession::NextQueryId() const { return static_cast<uint16_t>(random_int_(0, 65535)); }

// A running counter that is not reduced to the number of servers; the caller has to do that.
size_t DnsClientSession::NextFirstServerIndex() { return next_first_server_++; }

QueryTransaction::QueryTransaction(base::RefPtr<DnsClientSession> session, std::string host_name, uint16_t qtype,
                                   const OptRecordData* opt, const NetLogWithSource& caller_log, bool secure,
                                   SecureDnsMode mode, LookupContext* context, bool fast_timeout)
    : session_(std::move(session)),
      host_name_(std::move(host_name)),
      qtype_(qtype),
      opt_(opt),
      secure_(secure),
      secure_dns_mode_(mode),
      fast_timeout_(fast_timeout),
      net_log_(NetLogWithSource::Make(caller_log.net_log() ? caller_log.net_log() : session_->net_log(),
                                      kNetLogSourceDnsTransaction)),
      context_(context ? context->GetWeakReference() : base::WeakReference<LookupContext>()),
      url_request_context_(context && context->url_request_context()
                               ? context->url_request_context()->GetWeakReference()
                               : base::WeakReference<UrlRequestContext>()) {
  caller_log.AddEventReferencingSource(kNetLogEventDnsTransaction, net_log_.source());
}

QueryTransaction::~QueryTransaction() {
  // RunCompletion takes callback_ away after logging its own end event, so the abort is logged
  // only for a transaction destroyed before its completion ran.
  if (started_ && callback_) net_log_.EndEventWithNetErrorCode(kNetLogEventDnsTransaction, kErrAborted);
  // Attempts hold sockets and watches; they go before the rest.
  attempts_.clear();
}

std::vector<std::string> QueryTransaction::QuestionNamesForTesting() const {
  std::vector<std::string> names;
  for (const std::string& wire : qnames_) names.push_back(WireNameToDotted(WireBytes(wire), false).value_or(""));
  return names;
}

// Failures found at once, such as an invalid name, also go through DoCallback, so the callback
// does not run inside this call.
void QueryTransaction::Start(ResponseCallback callback) {
  CHECK(!started_) << "a transaction starts once";
  started_ = true;
  callback_ = std::move(callback);
  if (net_log_.IsCapturing()) {
    net_log_.BeginEvent(kNetLogEventDnsTransaction, [this] {
      Json::Value params(Json::objectValue);
      params["hostname"] = host_name_;
      params["query_type"] = qtype_;
      return params;
    });
  }
  start_time_ = base::TimeTicks::Now();
  AttemptResult result{PrepareSearch(), nullptr};
  if (result.rv == kOk) {
    qnames_initial_size_ = qnames_.size();
    result = ProcessAttemptResult(StartQuery());
  }
  if (result.rv != kErrPending) DoCallback(result);
}

int QueryTransaction::PrepareSearch() {
  const ResolverConfig& config = session_->config();
  std::optional<std::string> wire = DottedNameToWire(host_name_);
  if (!wire) return kErrInvalidArgument;
  // A trailing dot marks the name as fully qualified, so no suffix is tried.
  if (!host_name_.empty() && host_name_.back() == '.') {
    qnames_.push_back(*wire);
    return kOk;
  }
  size_t labels = CountLabels(*wire);
  if (labels > 1 && !config.append_to_multi_label_name) {
    qnames_.push_back(*wire);
    return kOk;
  }
  // An empty host has no labels; the test keeps the unsigned subtraction from wrapping.
  size_t ndots = labels > 0 ? labels - 1 : 0;
  bool had_hostname = false;
  // Compared as signed values, so a negative configured ndots is not turned into a huge unsigned
  // number.
  if (static_cast<int64_t>(ndots) >= config.ndots) {
    qnames_.push_back(*wire);
    had_hostname = true;
  }
  for (const std::string& suffix : config.search) {
    std::optional<std::string> qname = DottedNameToWire(host_name_ + "." + suffix);
    // A suffix that makes the name invalid or too long is skipped without failing the others.
    if (!qname) continue;
    // Equal size means that the suffix was empty and the result is the host name itself. It goes
    // in only once, whether from here or from the ndots rule above.
    if (qname->size() == wire->size()) {
      if (had_hostname) continue;
      had_hostname = true;
    }
    qnames_.push_back(std::move(*qname));
  }
  if (ndots > 0 && !had_hostname) qnames_.push_back(*wire);
  return qnames_.empty() ? kErrDnsSearchEmpty : kOk;
}

// Begins the attempts for the name at the front of qnames_. Each name gets a new server iterator,
// an empty attempt list and its own TCP retry. The lookup context must still exist here, since it
// supplies the iterator.
QueryTransaction::AttemptResult QueryTransaction::StartQuery() {
  CHECK(!qnames_.empty()) << "no question name left";
  std::string dotted = WireNameToDotted(WireBytes(qnames_.front()), false).value_or(kUnconvertibleName);
  net_log_.AddEvent(kNetLogEventDnsTransactionQuery, NetLogPhase::kNone, [&dotted] {
    Json::Value params(Json::objectValue);
    params["qname"] = dotted;
    return params;
  });
  attempts_.clear();
  had_tcp_retry_ = false;
  LookupContext* context = context_.get();
  CHECK(context) << "the lookup context of a transaction is gone";
  if (secure_) {
    iterator_ = context->GetDohIterator(session_->config(), secure_dns_mode_, session_.get());
  } else {
    iterator_ = context->GetClassicDnsIterator(session_->config(), session_.get());
  }
  // No attempt goes with this error, so ProcessAttemptResult blames no server and passes it on.
  if (!iterator_->AttemptAvailable()) return {kErrNoUsableServer, nullptr};
  return MakeAttempt();
}

// Sends the current name to the next server the iterator offers; callers make sure first that one
// is available. An immediate result is returned to the caller, and only a pending attempt starts
// the fallback timer.
QueryTransaction::AttemptResult QueryTransaction::MakeAttempt() {
  if (secure_) return MakeDohAttempt();
  size_t server_index = iterator_->GetNextAttemptIndex();
  const ResolverConfig& config = session_->config();
  CHECK_LT(server_index, config.nameservers.size());
  auto query = std::make_unique<QueryMessage>(session_->NextQueryId(), WireBytes(qnames_.front()), qtype_, opt_);
  // The number is the attempt's position in attempts_, read before it is added; OnAttemptComplete
  // uses it to find the attempt again.
  size_t attempt_number = attempts_.size();
  attempts_.push_back(CreateUdpAttempt(server_index, config.nameservers[server_index], std::move(query)));
  DnsAttempt* attempt = attempts_.back().get();
  net_log_.AddEvent(kNetLogEventDnsTransactionAttempt, NetLogPhase::kNone, [attempt] {
    Json::Value params(Json::objectValue);
    params["server_index"] = static_cast<Json::UInt64>(attempt->server_index());
    params["protocol"] = "udp";
    return params;
  });
  int rv = attempt->Start(base::BindOnce(&QueryTransaction::OnAttemptComplete, weak_factory_.GetWeakReference(),
                                         attempt_number));
  if (rv == kErrPending) {
    LookupContext* context = context_.get();
    base::TimeDelta timeout = context ? context->NextClassicFallbackPeriod(server_index,
                                                                           static_cast<int>(attempt_number),
                                                                           session_.get())
                                      : config.fallback_period;
    // The timer does not cancel this attempt. When it fires, OnTimeout may start another one
    // beside it.
    StartTimer(timeout);
  }
  return {rv, attempt};
}

QueryTransaction::AttemptResult QueryTransaction::MakeDohAttempt() {
  size_t server_index = iterator_->GetNextAttemptIndex();
  const ResolverConfig& config = session_->config();
  CHECK_LT(server_index, config.doh_servers.size());
  // Read before CreateDohAttempt, which is handed the attempt list: the new attempt must end up at
  // this position for OnAttemptComplete to find it.
  size_t attempt_number = attempts_.size();
  DohAttempt* attempt = CreateDohAttempt(session_.get(), server_index, WireBytes(qnames_.front()), qtype_, opt_,
                                         &attempts_, url_request_context_, request_priority_, /*is_probe=*/false);
  net_log_.AddEvent(kNetLogEventDnsTransactionAttempt, NetLogPhase::kNone, [attempt, &config] {
    Json::Value params(Json::objectValue);
    params["server_index"] = static_cast<Json::UInt64>(attempt->server_index());
    params["protocol"] = "https";
    params["server"] = DohServerForLog(config.doh_servers[attempt->server_index()].server_template());
    return params;
  });
  int rv = attempt->Start(base::BindOnce(&QueryTransaction::OnAttemptComplete, weak_factory_.GetWeakReference(),
                                         attempt_number));
  if (rv == kErrPending) {
    LookupContext* context = context_.get();
    StartTimer(context ? context->NextDohFallbackPeriod(server_index, session_.get()) : config.fallback_period);
  }
  return {rv, attempt};
}

// Repeats a query over TCP with the same server and name but a new query ID, without taking a turn
// from the iterator. The reference to the previous attempt survives the addition to attempts_,
// because the list holds pointers and the attempts themselves do not move.
QueryTransaction::AttemptResult QueryTransaction::MakeTcpAttempt(const DnsAttempt& previous) {
  had_tcp_retry_ = true;
  auto query = std::make_unique<QueryMessage>(session_->NextQueryId(), previous.query().qname(), qtype_, opt_);
  size_t attempt_number = attempts_.size();
  attempts_.push_back(CreateTcpAttempt(previous.server_index(), previous.server(), std::move(query)));
  DnsAttempt* attempt = attempts_.back().get();
  net_log_.AddEvent(kNetLogEventDnsTransactionAttempt, NetLogPhase::kNone, [attempt] {
    Json::Value params(Json::objectValue);
    params["server_index"] = static_cast<Json::UInt64>(attempt->server_index());
    params["protocol"] = "tcp";
    return params;
  });
  int rv = attempt->Start(base::BindOnce(&QueryTransaction::OnAttemptComplete, weak_factory_.GetWeakReference(),
                                         attempt_number));
  if (rv == kErrPending) {
    // A TCP exchange gets the longest wait.
    LookupContext* context = context_.get();
    StartTimer(context ? context->max_fallback_period() : LookupContext::kDefaultMaxFallbackPeriod);
  }
  return {rv, attempt};
}

// False before the first query and after DoCallback, when there is no iterator.
bool QueryTransaction::MoreAttemptsAllowed() const {
  return iterator_ && iterator_->AttemptAvailable();
}

// One timer serves the whole transaction, not each attempt.
void QueryTransaction::StartTimer(base::TimeDelta delay) {
  timer_.Start(base::SourceLocation::Current(), delay,
               base::BindOnce(&QueryTransaction::OnTimeout, weak_factory_.GetWeakReference()));
}

// Loops until a result is pending or final, so a run of attempts that fail at once does not
// recurse. The attempt in the result may be null, in which case no server statistics are touched.
QueryTransaction::AttemptResult QueryTransaction::ProcessAttemptResult(AttemptResult result) {
  for (;;) {
    if (result.rv == kErrPending) return result;
    LookupContext* context = context_.get();
    DnsAttempt* attempt = result.attempt;
    // The wait check at the end of the loop skips attempts marked here.
    if (attempt) attempt->finished = true;
    switch (result.rv) {
      case kOk:
        if (context && attempt) {
          context->RecordServerSuccess(attempt->server_index(), secure_, session_.get());
          context->RecordRtt(attempt->server_index(), secure_, base::TimeTicks::Now() - start_time_, session_.get());
        }
        return result;
      case kErrNameNotResolved:
        // The server did answer, so this counts as a success for it even though the name does not
        // exist. With names left, the search goes on; for the last one the attempt is returned, so
        // the caller can read its response.
        if (attempt && context) context->RecordServerSuccess(attempt->server_index(), secure_, session_.get());
        if (qnames_.size() > 1) {
          qnames_.pop_front();
          result = StartQuery();
          continue;
        }
        return result;
      case kErrDnsServerRequiresTcp:
        // Each question name gets one retry over TCP. A second demand for TCP is turned into a
        // malformed response and handled below like any other failure, so the two cannot alternate
        // forever.
        if (attempt && !had_tcp_retry_) {
          result = MakeTcpAttempt(*attempt);
          continue;
        }
        result.rv = kErrDnsMalformedResponse;
        [[fallthrough]];
      default:
        if (attempt && context) context->RecordServerFailure(attempt->server_index(), secure_, result.rv, session_.get());
        if (MoreAttemptsAllowed()) {
          result = MakeAttempt();
          continue;
        }
        // Earlier attempts that have not answered yet may still do so.
        for (const auto& other : attempts_) {
          if (other->finished) continue;
          // The timer may have fired already, for instance when OnTimeout started a last attempt
          // that failed at once while the first is still open. Without a new timer the transaction
          // could wait forever.
          if (!timer_.IsRunning()) StartTimer(session_->config().fallback_period);
          return {kErrPending, nullptr};
        }
        return result;
    }
  }
}

// The attempt need not be the latest: a slow server's answer is accepted while a later attempt is
// running, and its failure can start another attempt before the timer fires. Once the transaction
// has completed, results are ignored.
void QueryTransaction::OnAttemptComplete(size_t attempt_index, int rv) {
  if (completed_ || attempt_index >= attempts_.size()) return;
  AttemptResult result = ProcessAttemptResult({rv, attempts_[attempt_index].get()});
  if (result.rv != kErrPending) DoCallback(result);
}

void QueryTransaction::OnTimeout() {
  if (completed_) return;
  LookupContext* context = context_.get();
  if (context && !attempts_.empty()) {
    const DnsAttempt& last = *attempts_.back();
    // Only the latest attempt is charged with the timeout, and only if it has no response.
    if (!last.GetResponse())
      context->RecordServerFailure(last.server_index(), secure_, kErrDnsTimedOut, session_.get());
  }
  // Attempts still open are given up here, and the caller gets the timeout without a response.
  if (!MoreAttemptsAllowed()) {
    DoCallback({kErrDnsTimedOut, nullptr});
    return;
  }
  AttemptResult result = ProcessAttemptResult(MakeAttempt());
  if (result.rv != kErrPending) DoCallback(result);
}

// A null argument removes all attempts, as after a timeout.
void QueryTransaction::ClearAttempts(const DnsAttempt* keep) {
  std::erase_if(attempts_, [keep](const std::unique_ptr<DnsAttempt>& attempt) { return attempt.get() != keep; });
}

// Runs once per transaction; the flag set here makes later results and timeouts return early. The
// attempt that gave the result is kept because its response is read only when the posted task
// runs. The task holds a weak reference, so destroying the transaction first drops the completion.
void QueryTransaction::DoCallback(AttemptResult result) {
  CHECK(!completed_);
  completed_ = true;
  timer_.Stop();
  ClearAttempts(result.attempt);
  iterator_.reset();
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(&QueryTransaction::RunCompletion, weak_factory_.GetWeakReference(), result.rv, result.attempt));
}

void QueryTransaction::RunCompletion(int rv, DnsAttempt* attempt) {
  const ResponseMessage* response = attempt ? attempt->GetResponse() : nullptr;
  net_log_.EndEventWithNetErrorCode(kNetLogEventDnsTransaction, rv);
  // The callback may destroy this transaction, as DnsLookupTask does by erasing it from its list.
  // It is therefore moved to a local variable, the end event is logged beforehand, and no member
  // is used after the call.
  ResponseCallback callback = std::move(callback_);
  if (callback) std::move(callback).Run(rv, response);
}

TransactionFactory::TransactionFactory(base::RefPtr<DnsClientSession> session) : session_(std::move(session)) {}

TransactionFactory::~TransactionFactory() = default;

// The factory keeps ownership of the OPT data and hands over a plain pointer, which is null until
// the first AddEdnsOption. A transaction created before that has no OPT data, even if options are
// added later.
std::unique_ptr<QueryTransaction> TransactionFactory::CreateTransaction(std::string host_name, uint16_t qtype,
                                                                        const NetLogWithSource& net_log, bool secure,
                                                                        SecureDnsMode secure_dns_mode,
                                                                        LookupContext* context, bool fast_timeout) {
  return std::unique_ptr<QueryTransaction>(new QueryTransaction(session_, std::move(host_name), qtype, opt_.get(),
                                                                net_log, secure, secure_dns_mode, context,
                                                                fast_timeout));
}

std::unique_ptr<DohProbeRunner> TransactionFactory::CreateDohProbeRunner(LookupContext* context) {
  // Without a context the runner gets an empty weak reference.
  return std::make_unique<DohProbeRunner>(session_, context ? context->GetWeakReference()
                                                            : base::WeakReference<LookupContext>());
}

void TransactionFactory::AddEdnsOption(std::unique_ptr<EdnsOption> option) {
  if (!opt_) opt_ = std::make_unique<OptRecordData>();
  opt_->AddOption(std::move(option));
}

}  // namespace net::dns
