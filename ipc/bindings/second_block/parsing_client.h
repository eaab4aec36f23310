// The in-process client of the parsing service (defs/second_block/parsing_service.toml). The
// client owns the connection to the service; each request asks the service for a parser of its own,
// sends one text on it, and turns the reply into one result: the value, or an error text
// ("unknown error" when the reply carries neither). The parser connection is closed before the
// result callback runs, so a parser serves one request.
//
// Every request holds a reference to its client's cancel flag. Once Cancel() has set it, replies
// that arrive later run no callback; the values they carry are still destroyed. The flag is
// atomic, so a request may be completed on another sequence than the one that cancels it.
//
// The client, its requests and their completions run on the client's task runner: it must be the
// runner of the sequence that calls Start*. A client given a connector connects on its first
// request and lets the connection go once it has been idle (no request pending and none started)
// for its idle timeout; the next request connects again.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_PARSING_CLIENT_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_PARSING_CLIENT_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/task/timer.h"
#include "base/task/task_runner.h"
#include "base/values/variant_value.h"
#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/second_block/bindings.h"

namespace ipc::bindings {

inline constexpr char kUnknownParseError[] = "unknown error";
inline constexpr int64_t kDefaultParsingIdleTimeoutMicroseconds = 5'000'000;

// Shared by a client and all its requests.
class RequestCancelFlag : public base::RefCountedThreadSafe<RequestCancelFlag> {
 public:
  RequestCancelFlag() = default;
  void Cancel() { cancelled_.store(true, std::memory_order_release); }
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  friend class base::RefCountedThreadSafe<RequestCancelFlag>;
  ~RequestCancelFlag() = default;
  std::atomic<bool> cancelled_{false};
};

// Either the value (index 0) or an error text (index 1).
template <typename T>
using ParseResult = std::variant<T, std::string>;
using TreeParseResult = ParseResult<base::VariantValue>;
using ItemParseResult = ParseResult<ParsedItemRecord>;
using ListParseResult = ParseResult<std::vector<ParsedItemRecord>>;
using TreeParseCallback = base::BoundCallback<void(TreeParseResult)>;
using ItemParseCallback = base::BoundCallback<void(ItemParseResult)>;
using ListParseCallback = base::BoundCallback<void(ListParseResult)>;

// One pending request: its parser connection, its result callback (empty once run) and a
// reference to the client's cancel flag.
template <typename Callback>
class ParseRequest : public base::RefCountedThreadSafe<ParseRequest<Callback>> {
 public:
  ParseRequest(Callback callback, base::RefPtr<RequestCancelFlag> flag)
      : callback_(std::move(callback)), flag_(std::move(flag)) {}

  std::shared_ptr<Endpoint>& connection() { return connection_; }
  // The callback, taken out, with the connection closed first; an empty callback when it already
  // ran or the flag is set.
  Callback TakeCallbackForResult() {
    if (callback_.is_null() || flag_->cancelled()) return Callback();
    Callback callback = std::move(callback_);
    callback_ = Callback();
    connection_.reset();
    return callback;
  }

 private:
  friend class base::RefCountedThreadSafe<ParseRequest<Callback>>;
  ~ParseRequest() = default;
  std::shared_ptr<Endpoint> connection_;
  Callback callback_;
  base::RefPtr<RequestCancelFlag> flag_;
};
using TreeParseRequest = ParseRequest<TreeParseCallback>;
using ItemParseRequest = ParseRequest<ItemParseCallback>;
using ListParseRequest = ParseRequest<ListParseCallback>;

class ParsingServiceClient {
 public:
  ParsingServiceClient(std::shared_ptr<base::SequencedTaskRunner> runner, int64_t idle_timeout_microseconds);
  ~ParsingServiceClient();
  ParsingServiceClient(const ParsingServiceClient&) = delete;
  ParsingServiceClient& operator=(const ParsingServiceClient&) = delete;

  // Binds the connection to the service (on the client's sequence); false for an empty remote.
  bool Connect(UnboundRemote service);
  // How the client reaches the service when it has no connection.
  void SetConnector(base::RepeatingCallback<UnboundRemote()> connector) { connector_ = std::move(connector); }
  bool connected() const { return service_ != nullptr; }
  int64_t idle_timeout_microseconds() const { return idle_timeout_microseconds_; }
  // Silences every reply that arrives from now on.
  void Cancel() { cancel_flag_->Cancel(); }
  const base::RefPtr<RequestCancelFlag>& cancel_flag() const { return cancel_flag_; }

  // The service's proxy, connected through the connector when there is none; null without either.
  ParsingServiceProxy* service();
  // Called for each request started: the idle timer starts again.
  void NoteRequestStarted();
  const std::shared_ptr<base::SequencedTaskRunner>& runner() const { return runner_; }

 private:
  void OnIdleTimeout();

  int64_t idle_timeout_microseconds_;
  std::shared_ptr<base::SequencedTaskRunner> runner_;
  base::RepeatingCallback<UnboundRemote()> connector_;
  base::OneShotTimer idle_timer_;
  std::shared_ptr<Endpoint> service_endpoint_;
  std::unique_ptr<ParsingServiceProxy> service_;
  base::RefPtr<RequestCancelFlag> cancel_flag_;
};

std::unique_ptr<ParsingServiceClient> CreateParsingServiceClient(std::shared_ptr<base::SequencedTaskRunner> runner);
std::unique_ptr<ParsingServiceClient> CreateParsingServiceClient(std::shared_ptr<base::SequencedTaskRunner> runner,
                                                                 int64_t idle_timeout_microseconds);

// Start one request each. The item parses use the item parser's three operations (B passes `extra`
// through unchanged); the tree parse sends `text` to a TextParserA with `options`. Without a
// connection the callback runs at once with "unknown error".
void StartItemParseA(ParsingServiceClient* client, std::span<const uint8_t> bytes, ItemParseCallback callback);
void StartItemParseB(ParsingServiceClient* client, std::span<const uint8_t> bytes, uint32_t extra,
                     ItemParseCallback callback);
void StartItemParseC(ParsingServiceClient* client, std::span<const uint8_t> bytes, ItemParseCallback callback);
void StartListParse(ParsingServiceClient* client, std::span<const uint8_t> bytes, ListParseCallback callback);
void StartTreeParse(ParsingServiceClient* client, const std::string& text, uint32_t options,
                    TreeParseCallback callback);

// The reply handlers the requests bind; a second reply finds the callback empty and is dropped.
void CompleteListParse(const base::RefPtr<ListParseRequest>& request,
                       std::optional<std::vector<ParsedItemRecord>> items);
void CompleteTreeParse(const base::RefPtr<TreeParseRequest>& request, std::optional<base::VariantValue> value,
                       std::optional<std::string> error);
void CompleteItemParse(const base::RefPtr<ItemParseRequest>& request, std::optional<ParsedItemRecord> item);

// A fresh pipe: `endpoint` is bound to its calling end as `info`'s interface on `runner` (started
// for replies) and the other end returned as `receiver`. False when no pipe could be made.
bool BindNewPipeForReceiver(std::shared_ptr<Endpoint>* endpoint, UnboundReceiver* receiver, const InterfaceInfo* info,
                            const std::shared_ptr<base::SequencedTaskRunner>& runner);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_PARSING_CLIENT_H_
