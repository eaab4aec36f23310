/*
 * Runs a parsing service on its own thread, over a pipe accepted from an invitation, until that
 * pipe closes. Requests on the main pipe hand over receivers, and each valid one gets a stub and
 * an endpoint of its own, kept in a list until its client disconnects. All stubs lead to two
 * parser objects owned by the service, which parse the input at once and answer through the
 * callback before returning. The service, its stubs and its endpoints are created, used and
 * destroyed on the service thread, while the calling thread only waits.
 */
#include "ipc/bindings/tests/parsing_service_host.h"

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/bindings/tests/tree_value_json.h"
#include "ipc/core/core.h"

namespace ipc::bindings::testing {
namespace {

// Parses with options 0 and drops the error text, so a caller learns of a failure only by the
// missing record. `extra` plays no part in the parse and is copied into the record.
std::optional<ParsedItemRecord> ParseItem(const std::vector<uint8_t>& data, uint32_t extra) {
  base::VariantValue value;
  std::string error;
  if (!ParseTreeValue(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), 0, &value, &error))
    return std::nullopt;
  return ParsedItemRecord{static_cast<uint32_t>(value.type()), extra, TreeValueToJson(value)};
}

// Runs the callback exactly once, with one side filled: the value on success, the error text on
// failure.
void AnswerTree(std::string_view text, uint32_t options, TextParserA::ParseTextCallback callback) {
  base::VariantValue value;
  std::string error;
  if (ParseTreeValue(text, options, &value, &error)) {
    std::move(callback).Run(std::move(value), std::nullopt);
  } else {
    std::move(callback).Run(std::nullopt, std::move(error));
  }
}

// One object implements four interfaces and has no data members, so any number of stubs can point
// to the same instance.
class TextParsers : public TextParserA, public TextParserB, public TextParserC, public TextParserD {
 public:
  void ParseText(std::string text, uint32_t options, TextParserA::ParseTextCallback callback) override {
    AnswerTree(text, options, std::move(callback));
  }
  void ParseTextForm0(std::string text, ParseTextForm0Callback callback) override {
    // This form and the next take no options from the caller: here strict JSON is fixed, below it
    // is 0.
    AnswerTree(text, kStrictJsonOption, std::move(callback));
  }
  void ParseTextForm1(std::string text, ParseTextForm1Callback callback) override {
    AnswerTree(text, 0, std::move(callback));
  }
};

class Items : public ItemParser {
 public:
  void ParseItemA(std::vector<uint8_t> data, ParseItemACallback callback) override {
    std::move(callback).Run(ParseItem(data, 0));
  }
  void ParseItemB(std::vector<uint8_t> data, uint32_t extra, ParseItemBCallback callback) override {
    std::move(callback).Run(ParseItem(data, extra));
  }
  void ParseItemC(std::vector<uint8_t> data, ParseItemCCallback callback) override {
    std::move(callback).Run(ParseItem(data, 0));
  }
  void ParseItemList(std::vector<uint8_t> data, ParseItemListCallback callback) override {
    base::VariantValue value;
    std::string error;
    // The type is looked at only after a successful parse. A list with two elements gives two
    // records and an empty list gives an empty vector, while a failed parse or a top-level value
    // of another type gives no vector at all.
    if (!ParseTreeValue(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), 0, &value,
                        &error) ||
        !value.is_list()) {
      std::move(callback).Run(std::nullopt);
      return;
    }
    std::vector<ParsedItemRecord> items;
    for (const base::VariantValue& item : value.GetList())
      items.push_back({static_cast<uint32_t>(item.type()), 0, TreeValueToJson(item)});
    std::move(callback).Run(std::move(items));
  }
};

// Serves the service and every parser bound through it, on one thread.
class Service : public ParsingService {
 public:
  explicit Service(std::shared_ptr<base::SequencedTaskRunner> runner) : runner_(std::move(runner)) {}

  void BindTextParserA(UnboundReceiver receiver) override {
    // The stub gets a plain pointer to a member of this object, so it must be gone before the
    // service is; the same holds for the other Bind methods.
    Serve(std::move(receiver), TextParserAInfo(), std::make_unique<TextParserAStub>(&parsers_));
  }
  void BindTextParserB(UnboundReceiver receiver) override {
    Serve(std::move(receiver), TextParserBInfo(), std::make_unique<TextParserBStub>(&parsers_));
  }
  void BindTextParserC(UnboundReceiver receiver) override {
    Serve(std::move(receiver), TextParserCInfo(), std::make_unique<TextParserCStub>(&parsers_));
  }
  void BindTextParserD(UnboundReceiver receiver) override {
    Serve(std::move(receiver), TextParserDInfo(), std::make_unique<TextParserDStub>(&parsers_));
  }
  void BindItemParser(UnboundReceiver receiver) override {
    Serve(std::move(receiver), ItemParserInfo(), std::make_unique<ItemParserStub>(&items_));
  }

 private:
  // Members are destroyed in reverse order, so the reference to the endpoint is dropped before the
  // stub it delivers to.
  struct Bound {
    std::unique_ptr<MessageReceiver> stub;
    std::shared_ptr<Endpoint> endpoint;
  };

  void Serve(UnboundReceiver receiver, const InterfaceInfo* info, std::unique_ptr<MessageReceiver> stub) {
    if (!receiver.is_valid()) return;
    bound_.push_back({std::move(stub), Endpoint::Create(receiver.handle, info, runner_)});
    receiver.handle = 0;
    // The iterator is kept for the later erase. This needs std::list, where adding or erasing
    // other entries leaves it valid.
    auto where = std::prev(bound_.end());
    // A parser serves one request: the client closes it once the reply came.
    where->endpoint->set_close_handler([this, where] {
      // The erase is posted because it destroys the entry whose endpoint is running this very
      // handler.
      runner_->PostTask(base::SourceLocation::Current(), base::BindOnce([](Service* self, std::list<Bound>::iterator at) {
                          self->bound_.erase(at);
                        }, this, where));
    });
    where->endpoint->Start(where->stub.get());
  }

  std::shared_ptr<base::SequencedTaskRunner> runner_;
  TextParsers parsers_;
  Items items_;
  // Declared last and so destroyed first, while the parsers that the stubs point to still exist.
  std::list<Bound> bound_;
};

}  // namespace

// Blocks until the client closes the main pipe, then returns 0. A nonzero code from accepting the
// pipe is passed on, and 5 means the thread did not start.
int RunParsingService() {
  IpcHandle pipe = 0;
  if (const int failed = AcceptInvitationPipes(1, &pipe)) return failed;
  base::Thread thread("parsing service");
  if (!thread.Start()) return 5;
  // Declared here but filled and reset only by tasks on the service thread. Those tasks capture
  // the locals by reference, so this function must not return before both have run.
  std::unique_ptr<Service> service;
  std::unique_ptr<ParsingServiceStub> stub;
  std::shared_ptr<Endpoint> endpoint;
  base::WaitableEvent closed;
  thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
    service = std::make_unique<Service>(thread.task_runner());
    stub = std::make_unique<ParsingServiceStub>(service.get());
    endpoint = Endpoint::Create(pipe, ParsingServiceInfo(), thread.task_runner());
    // Set before Start so that a close seen right after starting still wakes the waiting thread.
    endpoint->set_close_handler([&closed] { closed.Signal(); });
    endpoint->Start(stub.get());
  }));
  closed.Wait();
  base::WaitableEvent done;
  thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
    // Torn down from the outside in: the endpoint calls the stub, and the stub calls the service.
    // Resetting the service also drops the parsers still bound.
    endpoint.reset();
    stub.reset();
    service.reset();
    done.Signal();
  }));
  done.Wait();
  return 0;
}

}  // namespace ipc::bindings::testing
