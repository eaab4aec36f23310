/*
 * Runs each parse over a pipe of its own. A Start function has NewRequest obtain the service
 * proxy, make the pipe and pass its receiving end to the service, then sends the input on the end
 * the request keeps. The reply handler is bound with a reference to the request and ends in
 * Complete, which takes the callback out and runs it with a value or an error text. The cancel
 * flag has a second use here: its reference count tells the idle timer whether requests are still
 * alive.
 */
#include "ipc/bindings/second_block/parsing_client.h"

#include <utility>

namespace ipc::bindings {

ParsingServiceClient::ParsingServiceClient(std::shared_ptr<base::SequencedTaskRunner> runner,
                                           int64_t idle_timeout_microseconds)
    : idle_timeout_microseconds_(idle_timeout_microseconds),
      runner_(std::move(runner)),
      cancel_flag_(base::MakeRefCounted<RequestCancelFlag>()) {}

ParsingServiceClient::~ParsingServiceClient() = default;

bool ParsingServiceClient::Connect(UnboundRemote service) {
  if (!service.is_valid()) return false;
  service_endpoint_ = Endpoint::Create(service.handle, ParsingServiceInfo(), runner_);
  // The endpoint has the handle now, so the local remote must stop naming it.
  service.handle = 0;
  service_ = std::make_unique<ParsingServiceProxy>(service_endpoint_);
  return true;
}

// The result of Connect is not checked: if the connector yields an empty remote, service_ stays
// null and the next call runs the connector again.
ParsingServiceProxy* ParsingServiceClient::service() {
  if (!service_ && !connector_.is_null()) Connect(connector_.Run());
  return service_.get();
}

void ParsingServiceClient::NoteRequestStarted() {
  // Without a connector no timer is started, so a connection made by Connect alone is not dropped
  // for being idle.
  if (connector_.is_null()) return;  // nothing could connect again
  idle_timer_.SetTaskRunner(runner_);
  // The default of 5'000'000 microseconds is five seconds, counted from the latest request
  // started, not from its reply.
  idle_timer_.Start(base::SourceLocation::Current(), base::TimeDelta::FromMicroseconds(idle_timeout_microseconds_),
                    base::BindOnce(&ParsingServiceClient::OnIdleTimeout, this));
}

void ParsingServiceClient::OnIdleTimeout() {
  // Every pending request holds a reference to the flag beside the client's own.
  if (!cancel_flag_->HasOneRef()) {
    // Waits another full timeout instead of closing under a live request. With five seconds, a
    // request started at 0 and released at 6 is seen pending at 5, and the connection goes at 10.
    NoteRequestStarted();
    return;
  }
  // The proxy goes before the endpoint it was built on. A null service_ is also what makes
  // service() connect again.
  service_.reset();
  service_endpoint_.reset();
}

std::unique_ptr<ParsingServiceClient> CreateParsingServiceClient(std::shared_ptr<base::SequencedTaskRunner> runner) {
  return CreateParsingServiceClient(std::move(runner), kDefaultParsingIdleTimeoutMicroseconds);
}

std::unique_ptr<ParsingServiceClient> CreateParsingServiceClient(std::shared_ptr<base::SequencedTaskRunner> runner,
                                                                 int64_t idle_timeout_microseconds) {
  return std::make_unique<ParsingServiceClient>(std::move(runner), idle_timeout_microseconds);
}

bool BindNewPipeForReceiver(std::shared_ptr<Endpoint>* endpoint, UnboundReceiver* receiver, const InterfaceInfo* info,
                            const std::shared_ptr<base::SequencedTaskRunner>& runner) {
  UnboundRemote remote;
  // `endpoint` is assigned only after this succeeds, so a failure leaves it unchanged.
  if (!CreateMessagePipe(&remote, receiver)) return false;
  *endpoint = Endpoint::Create(remote.handle, info, runner);
  remote.handle = 0;
  (*endpoint)->Start(nullptr);
  return true;
}

namespace {

// The request, its parser bound through the service's Bind method `bind`; null (the callback run
// with "unknown error") without a connection or a pipe.
template <typename Request, typename Callback, typename Bind>
base::RefPtr<Request> NewRequest(ParsingServiceClient* client, Callback callback, const InterfaceInfo* info, Bind bind) {
  // Created before anything can fail, so the request owns the callback on the error path too.
  auto request = base::MakeRefCounted<Request>(std::move(callback), client->cancel_flag());
  UnboundReceiver receiver;
  // The service is tried first, so no pipe is made when there is nobody to send the receiver to.
  if (!client->service() || !BindNewPipeForReceiver(&request->connection(), &receiver, info, client->runner())) {
    // Taking the callback through the request applies the cancel check here as well: a cancelled
    // client gets no error call.
    if (Callback pending = request->TakeCallbackForResult()) std::move(pending).Run(std::string(kUnknownParseError));
    return nullptr;
  }
  (client->service()->*bind)(std::move(receiver));
  client->NoteRequestStarted();
  return request;
}

// Copies the input, so the caller's span has to stay valid only until the Start function returns.
std::vector<uint8_t> ToBytes(std::span<const uint8_t> bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

template <typename Value, typename Callback, typename Request>
void Complete(const base::RefPtr<Request>& request, std::optional<Value> value, std::optional<std::string> error) {
  // This also closes the parser connection, before the callback can start another request.
  Callback callback = request->TakeCallbackForResult();
  if (callback.is_null()) return;  // the value goes with this frame
  // A value wins over an error text if both are given. Naming the variant index keeps implicit
  // conversions from choosing between value and text.
  ParseResult<Value> result = value ? ParseResult<Value>(std::in_place_index<0>, std::move(*value))
                                    : ParseResult<Value>(std::in_place_index<1>,
                                                         error ? std::move(*error) : std::string(kUnknownParseError));
  std::move(callback).Run(std::move(result));
}

// The item parser's proxy over the request's connection.
template <typename Request>
ItemParserProxy ItemProxy(const base::RefPtr<Request>& request) {
  return ItemParserProxy(request->connection());
}

}  // namespace

void CompleteListParse(const base::RefPtr<ListParseRequest>& request,
                       std::optional<std::vector<ParsedItemRecord>> items) {
  // List and item replies have no error text of their own, so a missing value is reported as
  // "unknown error".
  Complete<std::vector<ParsedItemRecord>, ListParseCallback>(request, std::move(items), std::nullopt);
}

void CompleteTreeParse(const base::RefPtr<TreeParseRequest>& request, std::optional<base::VariantValue> value,
                       std::optional<std::string> error) {
  // Here the service's own text is passed on when there is no value.
  Complete<base::VariantValue, TreeParseCallback>(request, std::move(value), std::move(error));
}

void CompleteItemParse(const base::RefPtr<ItemParseRequest>& request, std::optional<ParsedItemRecord> item) {
  Complete<ParsedItemRecord, ItemParseCallback>(request, std::move(item), std::nullopt);
}

void StartItemParseA(ParsingServiceClient* client, std::span<const uint8_t> bytes, ItemParseCallback callback) {
  auto request = NewRequest<ItemParseRequest>(client, std::move(callback), ItemParserInfo(),
                                              &ParsingServiceProxy::BindItemParser);
  // Null means NewRequest has already dealt with the callback, so nothing may be reported again.
  if (!request) return;
  // The bound handler carries a reference to the request. Without it the request, and the
  // connection it holds, would end with this function's local pointer before a reply could arrive.
  ItemProxy(request).ParseItemA(ToBytes(bytes), base::BindOnce(&CompleteItemParse, request));
}

void StartItemParseB(ParsingServiceClient* client, std::span<const uint8_t> bytes, uint32_t extra,
                     ItemParseCallback callback) {
  auto request = NewRequest<ItemParseRequest>(client, std::move(callback), ItemParserInfo(),
                                              &ParsingServiceProxy::BindItemParser);
  if (!request) return;
  ItemProxy(request).ParseItemB(ToBytes(bytes), extra, base::BindOnce(&CompleteItemParse, request));
}

void StartItemParseC(ParsingServiceClient* client, std::span<const uint8_t> bytes, ItemParseCallback callback) {
  auto request = NewRequest<ItemParseRequest>(client, std::move(callback), ItemParserInfo(),
                                              &ParsingServiceProxy::BindItemParser);
  if (!request) return;
  ItemProxy(request).ParseItemC(ToBytes(bytes), base::BindOnce(&CompleteItemParse, request));
}

void StartListParse(ParsingServiceClient* client, std::span<const uint8_t> bytes, ListParseCallback callback) {
  // Lists go through the item parser interface too; only the operation and the request type
  // differ.
  auto request = NewRequest<ListParseRequest>(client, std::move(callback), ItemParserInfo(),
                                              &ParsingServiceProxy::BindItemParser);
  if (!request) return;
  ItemProxy(request).ParseItemList(ToBytes(bytes), base::BindOnce(&CompleteListParse, request));
}

void StartTreeParse(ParsingServiceClient* client, const std::string& text, uint32_t options,
                    TreeParseCallback callback) {
  // The interface info and the Bind method must name the same interface: one sets up the calling
  // end of the pipe, the other tells the service what to bind at the far end.
  auto request = NewRequest<TreeParseRequest>(client, std::move(callback), TextParserAInfo(),
                                              &ParsingServiceProxy::BindTextParserA);
  if (!request) return;
  TextParserAProxy(request->connection()).ParseText(text, options, base::BindOnce(&CompleteTreeParse, request));
}

}  // namespace ipc::bindings
