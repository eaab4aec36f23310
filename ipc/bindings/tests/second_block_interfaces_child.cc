// The far process of the second block's interface test (second_block_interfaces_test.cc). It
// accepts the invitation on the socket its command line names and takes three pipes:
// Slot 0: serves TextLookupInterface. LookUpText answers the text's length, CurrentValue 41,
//   HandlesFor(0) an empty list and HandlesFor(n) n items of which the odd ones hold a handle,
//   HandleFor a handle and status 3, Resolve a record without its optional value when the packed
//   value was absent (status -1 in `first` when it was present). CountFor(99) ends the process
//   without an answer (exit code 0 when everything before went as expected).
// Slot 1: writes raw requests for the parent's stubs, in this order: OriginKeyedInterface id 4
//   without expecting a reply; id 6 with a null origin and the key "k"; UrlLaunchInterface with its
//   client remote only; NumberedRecordInterface's PutRecord with a null record, then with a record whose
//   text points past the message (which the parent's reader alone refuses); UrlEntryInterface id 9 with an 8-byte struct expecting a reply.
// Slot 2: serves OriginKeyedInterface; GetCount answers the value plus one.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/command_line.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/bindings/validation/initializers.h"
#include "ipc/core/core.h"

using namespace ipc;
using namespace ipc::bindings;

namespace {

int failures = 0;

class ChildLookup : public TextLookupInterface {
 public:
  void LookUpText(Text16Field text, LookUpTextCallback callback) override {
    std::move(callback).Run(static_cast<int32_t>(text.size()));
  }
  void CurrentValue(CurrentValueCallback callback) override { std::move(callback).Run(41); }
  void CountFor(uint32_t key, CountForCallback callback) override {
    if (key == 99) ::_exit(failures == 0 ? 0 : 20 + failures);
    std::move(callback).Run(key);
  }
  void HandlesFor(uint32_t key, HandlesForCallback callback) override {
    HandleItemList items;
    for (uint32_t i = 0; i < key; ++i) items.push_back(i % 2 ? NewHandle() : HandleItem());
    std::move(callback).Run(std::move(items));
  }
  void HandleFor(Text16Field, HandleForCallback callback) override { std::move(callback).Run(NewHandle(), 3); }
  void Resolve(Text16Field text, PackedValue packed, Text16Field, uint32_t flags, Text16Field,
               ResolveCallback callback) override {
    auto record = std::make_unique<LookupResultRecord>();
    record->first = packed ? -1 : 5;
    record->text = text;
    record->second = static_cast<int32_t>(flags);
    record->third = 9;
    std::move(callback).Run(std::move(record));
  }

 private:
  // One end of a fresh pipe; the other is closed.
  static HandleItem NewHandle() {
    IpcHandle a = 0, b = 0;
    if (core::CreateMessagePipe(nullptr, &a, &b) != core::kOk) ++failures;
    core::Close(b);
    return HandleItem(a);
  }
};

class ChildOrigins : public OriginKeyedInterface {
 public:
  void GetCount(Text16Field, uint32_t value, GetCountCallback callback) override {
    std::move(callback).Run(static_cast<int32_t>(value) + 1);
  }
  void GetFlag(Text16Field, bool, GetFlagCallback callback) override { std::move(callback).Run(0); }
  void GetEntry(Text16Field, GetEntryCallback callback) override { std::move(callback).Run(0); }
  void GetSize(Text16Field, uint64_t, GetSizeCallback callback) override { std::move(callback).Run(0); }
  void GetForOrigin(OriginField, GetForOriginCallback callback) override { std::move(callback).Run(0); }
  void SetPair(OriginField, Text16Field, Text16Field) override {}
  void Remove(OriginField, Text16Field) override {}
  void Touch(OriginField, Text16Field) override {}
  void SetValue(OriginField, Text16Field, uint32_t) override {}
};

Message Request(uint32_t id, uint32_t size, uint32_t flags = 0) {
  Message m(id, flags);
  const uint32_t at = m.Allocate(size);
  InitStructHeader(m.data() + at, size);
  return m;
}

void Send(IpcHandle pipe, Message m) {
  if (!m.WriteTo(pipe)) ++failures;
}

void WriteRawRequests(IpcHandle pipe) {
  Send(pipe, Request(kOriginKeyedInterface_GetForOriginId, 16));
  {
    Message m = Request(kOriginKeyedInterface_RemoveId, 24);
    Text16Field key = u"k";
    WriteText16Field(key, &m, 32 + 16);
    Send(pipe, std::move(m));
  }
  {
    // Only the client remote is set.
    Message m = Request(kUrlLaunchInterface_LaunchId, 64);
    IpcHandle client = 0, other = 0;
    if (core::CreateMessagePipe(nullptr, &client, &other) != core::kOk) ++failures;
    core::Close(other);
    const uint32_t index = m.AppendHandle(client);
    std::memcpy(m.data() + 32 + 44, &index, 4);
    Send(pipe, std::move(m));
  }
  Send(pipe, Request(kNumberedRecordInterface_PutRecordId, 24));
  {
    Message m = Request(kNumberedRecordInterface_PutRecordId, 24);
    const uint32_t record = m.Allocate(24);
    InitStructHeader(m.data() + record, 24);
    LinkPointer(&m, 32 + 16, PayloadFragment{&m, record});
    const uint64_t past = 0x1000;
    std::memcpy(m.data() + record + 16, &past, 8);
    Send(pipe, std::move(m));
  }
  Send(pipe, Request(kUrlEntryInterface_ClearId, 8, kMessageExpectsResponse));
}

}  // namespace

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  if (!core::InitializeIpcCore()) return 2;
  core::IpcSupport support;
  IpcHandle pipes[3] = {0, 0, 0};
  if (const int failed = testing::AcceptInvitationPipes(3, pipes)) return failed;

  base::Thread thread("child server");
  if (!thread.Start()) return 5;
  ChildLookup lookup;
  ChildOrigins origins;
  TextLookupInterfaceStub lookup_stub(&lookup);
  OriginKeyedInterfaceStub origin_stub(&origins);
  std::shared_ptr<Endpoint> endpoints[2];
  base::WaitableEvent started;
  thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
    endpoints[0] = Endpoint::Create(pipes[0], TextLookupInterfaceInfo(), thread.task_runner());
    // A parent that closes the pipe before CountFor(99) ends this process too.
    endpoints[0]->set_close_handler([] { ::_exit(7); });
    endpoints[0]->Start(&lookup_stub);
    endpoints[1] = Endpoint::Create(pipes[2], OriginKeyedInterfaceInfo(), thread.task_runner());
    endpoints[1]->Start(&origin_stub);
    started.Signal();
  }));
  started.Wait();
  WriteRawRequests(pipes[1]);
  // CountFor(99) ends the process; the parent closing first is a failure.
  base::WaitableEvent never;
  never.Wait();
  return 6;
}
