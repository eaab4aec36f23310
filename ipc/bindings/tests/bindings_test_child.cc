// The far process of the cross-process binding test: accepts the invitation on the socket named
// on its command line, then, as a caller of TestEcho on slot 0:
//   1. sends a file it wrote and a string, and checks the answer (the string and the file's size);
//   2. sends a Ping whose text pointer is null (refused by the parent's validator);
//   3. makes a synchronous Echo, which the parent answers only after it dealt with (2).
// Exit code 0 when every answer was as expected.
//
// With --loader-factory it is the receiving side of LoaderFactory on slot 0 instead: the one
// create-loader request must equal FullRequest(), carry working loader, client and body pipes
// (it writes a message into the loader and client pipes), and then the pipe must close.
//
// With --record-echo it serves TestRecordEcho on slot 0: every record it is sent comes back as
// it arrived, until the pipe closes.
//
// With --frame it calls TestFrame on slot 0: Sends whose wire values are patched (an extensible
// enum at 210 and at -1 with the nullable token null, a closed enum outside its set), a plain
// Send with every optional absent and one with all present, a Drop whose reply must never come,
// and a synchronous Sum behind them (answered only after all of them were dealt with); then two
// Chooses carrying inline unions.
//
// With --sync-query it serves SyncQuery on slot 0: GetValue answers 42, GetValueAndTokens 7 and
// the tokens {1, 2}, {3, 4}, {5, 6}; after answering ThirdQuery it closes the pipe and exits.
//
// With --generic-binder it serves GenericBinder on slot 0 until the pipe closes: it answers every
// Ping and expects exactly one BindGenericReceiver, whose receiver arrives empty.
//
// With --ordinal it serves TestOrdinal on slot 0: Share maps the region it is sent and checks the
// parent's text at its start, writes its own at byte 100, appends to the file it is sent, and
// sends region, file, endpoint and pending receiver back; until the pipe closes.
//
// With --pixel-producer it calls PixelBufferUpdaterInterface on slot 0 as a compositor does: a
// 4 x 3 buffer over a region one byte short of its pixels, a damaged rect, then a 4 x 3 buffer over
// a memfd region whose pixel (x, y) is 0xFF000000 | y << 8 | x, and rects {1, 1, 2, 1} and
// {0x7fffff00, 0, 0x200, 1}. Every damaged rect must be answered; then it closes the pipe.
//
// With --pixel-dropped-reply it sends a 2 x 2 buffer, an empty rect and a drawn one, and fails
// when the empty rect, whose answer the parent drops, is answered before the drawn one.
//
// With --gpu-service it serves GpuServiceInterface on slot 0 until the pipe closes: each
// EstablishChannel is answered with one end of a new message pipe whose other end already holds a
// message of id 0x2000 + the client value, the sample graphics records (the renderer text names the
// client value) and the capability flags {1, 0, 1, 1, 0, 1} (all clear when the request's flag is);
// ConfigureSized is accepted when its word is the size's area and its value absent or 1.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/render/bindings.h"
#include "ipc/bindings/render_gpu/bindings.h"
#include "ipc/bindings/service_block.h"
#include "ipc/bindings/setup_handles.h"
#include "ipc/bindings/test_validators.h"
#include "ipc/bindings/tests/full_request.h"
#include "ipc/bindings/tests/gpu_samples.h"
#include "ipc/bindings/tests/network_setup_samples.h"
#include "ipc/bindings/tests/response_samples.h"
#include "ipc/bindings/validation/rows.h"
#include "ipc/core/core.h"

using namespace ipc;
using namespace ipc::bindings;

namespace {

class ChildFactory : public LoaderFactory {
 public:
  void CreateLoader(InterfaceEndpoint loader, int32_t request_id, uint32_t options,
                    UrlRequestRecord request, InterfaceEndpoint client,
                    LoaderRequestTag tag) override {
    ++calls;
    std::vector<IpcHandle> ends;
    const UrlRequestRecord expected = testing::FullRequest(&ends);
    for (IpcHandle h : ends) core::Close(h);
    if (!(request == expected)) ++failures;
    if (request_id != 11 || options != 0x40000000u || tag.value != -5) ++failures;
    if (!request.body || !request.body->elements[1].received ||
        !request.body->elements[1].received->valid()) {
      ++failures;
    }
    if (!request.trusted || !request.trusted->e0.valid() || !request.trusted->e5.valid()) {
      ++failures;
    }
    for (const InterfaceEndpoint* end : {&loader, &client}) {
      Message hello(0x1001, 0);
      if (!end->valid() || !hello.WriteTo(end->handle())) ++failures;
    }
  }
  void Clone(InterfaceEndpoint) override { ++failures; }
  int calls = 0;
  int failures = 0;
};

class ChildRecordEcho : public TestRecordEcho {
 public:
  void Echo(LoadTimingRecord timing, LoadCompletionStatus status, ObservedResponseRecord observed,
            RequestInfoRecord info, EchoCallback callback) override {
    ++calls;
    std::move(callback).Run(std::move(timing), std::move(status), std::move(observed),
                            std::move(info));
  }
  void Complete(LoadCompletionStatus) override {}
  void Lists(KeyedListsRecord) override {}
  int calls = 0;
};

class ChildOrdinal : public TestOrdinal {
 public:
  void Submit(FenceToken, std::optional<FenceToken>, std::optional<Rect>, std::vector<Size>,
              std::vector<int32_t>, std::map<std::string, std::string>, int32_t,
              PictureTransform, TimeDelta, Token128, std::optional<TestChoiceVariant>) override {
    ++failures;
  }
  void Share(SharedRegion region, PlatformFile file, InterfaceEndpoint peer,
             InterfaceEndpoint pending, SharedRegion spare, PlatformFile spare_file,
             ShareCallback callback) override {
    ++calls;
    if (spare.valid() || spare_file.valid() || !peer.valid() || !pending.valid()) ++failures;
    uint8_t* bytes = region.Map();
    if (bytes == nullptr || region.size() != 4096 ||
        std::memcmp(bytes, "from the parent", 15) != 0) {
      ++failures;
    } else {
      std::memcpy(bytes + 100, "from the child", 14);
    }
    SharedRegion::Unmap(bytes);
    if (!file.valid() || ::lseek(file.get(), 0, SEEK_END) < 0 ||
        ::write(file.get(), "+child", 6) != 6) {
      ++failures;
    }
    std::move(callback).Run(std::move(region), std::move(file), std::move(peer),
                            std::move(pending));
  }
  void Measure(Rect, MeasureCallback callback) override { ++failures; }
  void Forget(uint32_t) override { ++failures; }
  void Probe(std::optional<Size>, ProbeCallback) override { ++failures; }
  int calls = 0;
  int failures = 0;
};

// Serves `Stub` over `pipe` on a thread of its own until the pipe closes.
template <typename Stub, typename Impl>
void ServeUntilClosed(IpcHandle pipe, const InterfaceInfo* info, Impl* impl) {
  base::Thread thread("child server");
  thread.Start();
  Stub stub(impl);
  base::WaitableEvent closed;
  std::shared_ptr<Endpoint> endpoint;
  thread.task_runner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](IpcHandle pipe, const InterfaceInfo* info, base::Thread* thread, Stub* stub,
             std::shared_ptr<Endpoint>* endpoint, base::WaitableEvent* closed) {
            *endpoint = Endpoint::Create(pipe, info, thread->task_runner());
            (*endpoint)->set_close_handler([closed] { closed->Signal(); });
            (*endpoint)->Start(stub);
          },
          pipe, info, &thread, &stub, &endpoint, &closed));
  closed.Wait();
  thread.Stop();
  endpoint.reset();
}

int ServeRecordEcho(IpcHandle pipe) {
  ChildRecordEcho echo;
  ServeUntilClosed<TestRecordEchoStub>(pipe, TestRecordEchoInfo(), &echo);
  return echo.calls == 1 ? 0 : 40 + echo.calls;
}

class ChildSyncQuery : public SyncQueryInterface {
 public:
  void GetValue(GetValueCallback callback) override { std::move(callback).Run(42); }
  void GetValueAndTokens(GetValueAndTokensCallback callback) override {
    ++calls;
    std::move(callback).Run(7, Token{1, 2}, Token{3, 4}, Token{5, 6});
  }
  void ThirdQuery(ThirdQueryCallback callback) override {
    std::move(callback).Run(true);
    done->Signal();
  }
  int calls = 0;
  base::WaitableEvent* done = nullptr;
};

// Runs `task` on `thread` and waits for it.
void RunOnThread(base::Thread& thread, std::function<void()> task) {
  base::WaitableEvent ran;
  thread.task_runner()->PostTask(base::SourceLocation::Current(),
                                 base::BindOnce(
                                     [](std::function<void()>* task, base::WaitableEvent* ran) {
                                       (*task)();
                                       ran->Signal();
                                     },
                                     &task, &ran));
  ran.Wait();
}

int ServeSyncQuery(IpcHandle pipe) {
  base::Thread thread("child server");
  thread.Start();
  ChildSyncQuery query;
  base::WaitableEvent done;
  query.done = &done;
  SyncQueryInterfaceStub stub(&query);
  std::shared_ptr<Endpoint> endpoint;
  RunOnThread(thread, [&] {
    endpoint = Endpoint::Create(pipe, SyncQueryInterfaceInfo(), thread.task_runner());
    endpoint->set_close_handler([&done] { done.Signal(); });
    endpoint->Start(&stub);
  });
  done.Wait();
  RunOnThread(thread, [&] {
    endpoint->Close();
    endpoint.reset();
  });
  thread.Stop();
  return query.calls == 1 ? 0 : 80 + query.calls;
}

class ChildGenericBinder : public GenericBinderInterface {
 public:
  void Ping(PingCallback callback) override {
    ++pings;
    std::move(callback).Run();
  }
  void BindGenericReceiver(std::optional<GenericReceiverWire> receiver) override {
    ++binds;
    if (receiver) ++non_empty;
  }
  int pings = 0, binds = 0, non_empty = 0;
};

int ServeGenericBinder(IpcHandle pipe) {
  ChildGenericBinder binder;
  ServeUntilClosed<GenericBinderInterfaceStub>(pipe, GenericBinderInterfaceInfo(), &binder);
  if (binder.binds != 1 || binder.non_empty != 0) return 90 + binder.binds + 5 * binder.non_empty;
  return binder.pings == 2 ? 0 : 100 + binder.pings;
}

int ServeOrdinal(IpcHandle pipe) {
  ChildOrdinal ordinal;
  ServeUntilClosed<TestOrdinalStub>(pipe, TestOrdinalInfo(), &ordinal);
  if (ordinal.calls != 1) return 60 + ordinal.calls;
  return ordinal.failures == 0 ? 0 : 70 + ordinal.failures;
}

// The network service's side of one create-context call: its setup is compared with the
// sample, member by member.
class ChildNetworkService : public NetworkServiceControlDefaults {
 public:
  void CreateNetworkContext(InterfaceEndpoint context, std::optional<NetworkContextSetup> setup) override {
    ++calls;
    if (!context.valid() || !setup) {
      differences = 100;
      return;
    }
    std::vector<IpcHandle> far;
    NetworkContextSetup expected = testing::FullSetup(&far);
    for (const std::string& name : testing::SetupDifferences(*setup, expected)) {
      std::fprintf(stderr, "setup member %s differs\n", name.c_str());
      ++differences;
    }
    CloseSetupHandles(&expected);
    for (IpcHandle h : far) core::Close(h);
    CloseSetupHandles(&*setup);
  }
  int calls = 0;
  int differences = 0;
};

int ServeNetworkService(IpcHandle pipe) {
  ChildNetworkService service;
  ServeUntilClosed<NetworkServiceControlStub>(pipe, NetworkServiceControlInfo(), &service);
  if (service.calls != 1) return 90 + service.calls;
  return service.differences == 0 ? 0 : 80 + service.differences;
}

int ServeLoaderFactory(IpcHandle pipe) {
  ChildFactory factory;
  ServeUntilClosed<LoaderFactoryStub>(pipe, LoaderFactoryInfo(), &factory);
  if (factory.calls != 1) return 20;
  return factory.failures == 0 ? 0 : 30 + factory.failures;
}

// One TestFrame Send as the proxy writes it, then `patch` on the bytes, sent as it stands.
void SendPatched(Endpoint* caller, bool all_present, const std::function<void(uint8_t*)>& patch) {
  std::vector<HostAndPort> hosts;
  if (all_present) hosts = {{"a.example", 80}, {"b.example", 443}};
  Message message(kTestFrame_SendId, 0);
  SerializeTestFrame_Send_Params(
      &message, -5, 250, -3000, 65000, 1.5f, all_present ? 3 : 0, all_present ? 7 : 1, true,
      all_present, all_present ? std::optional<int32_t>(-7) : std::nullopt,
      all_present ? std::optional<bool>(true) : std::nullopt, Token{11, 12}, Token{21, 22}, hosts);
  if (patch) patch(message.payload());
  caller->Send(std::move(message));
}

// Runs `start` on a caller thread of its own; `start` (or what it leaves behind) counts failures
// and signals `done` when it is finished. The number of failures.
using CallerStart = void (*)(IpcHandle pipe, base::Thread* thread, int* failures,
                             base::WaitableEvent* done);
class ChildGpuService : public GpuServiceInterfaceDefaults {
 public:
  void EstablishChannel(int32_t client, bool flag, uint64_t, EstablishChannelCallback callback) override {
    ++calls;
    IpcHandle near_end = 0, far_end = 0;
    if (core::CreateMessagePipe(nullptr, &near_end, &far_end) != core::kOk) ++failures;
    Message hello(0x2000 + static_cast<uint32_t>(client), 0);
    if (!hello.WriteTo(far_end)) ++failures;
    core::Close(far_end);
    render::GpuChannelCapabilityFlags flags{};
    if (flag) flags = {true, false, true, true, false, true};
    std::move(callback).Run(near_end, testing::SampleGpuInfo("client " + std::to_string(client)),
                            testing::SampleGpuFeatures(), flags);
  }
  // Accepted when the word is the area of the size and the value is absent or 1.
  void ConfigureSized(int32_t value, Size size, int32_t, int32_t, uint32_t word, std::optional<uint64_t>,
                      ConfigureSizedCallback callback) override {
    ++calls;
    std::move(callback).Run((value == -1 || value == 1) && word == uint32_t(size.width) * uint32_t(size.height));
  }
  void OnDefault(uint32_t) override { ++failures; }
  int calls = 0;
  int failures = 0;
};

int ServeGpuService(IpcHandle pipe) {
  ChildGpuService service;
  ServeUntilClosed<GpuServiceInterfaceStub>(pipe, GpuServiceInterfaceInfo(), &service);
  return service.calls >= 1 && service.failures == 0 ? 0 : 90 + service.failures;
}

int RunCaller(IpcHandle pipe, CallerStart start) {
  base::Thread thread("child caller");
  thread.Start();
  int failures = 0;
  base::WaitableEvent done;
  thread.task_runner()->PostTask(base::SourceLocation::Current(),
                                 base::BindOnce(start, pipe, &thread, &failures, &done));
  done.Wait();
  thread.Stop();
  return failures;
}

int CallFrame(IpcHandle pipe) {
  const int failures = RunCaller(
      pipe, [](IpcHandle pipe, base::Thread* thread, int* failures, base::WaitableEvent* done) {
        auto caller = Endpoint::Create(pipe, TestFrameInfo(), thread->task_runner());
        caller->Start(nullptr);
        TestFrameProxy proxy(caller);
        const auto set32 = [](uint8_t* payload, int at, int32_t v) {
          std::memcpy(payload + at, &v, 4);
        };
        // The extensible enum beyond its set and negative; the nullable token null.
        SendPatched(caller.get(), false, [&](uint8_t* p) {
          set32(p, 20, 210);
          std::memset(p + 48, 0, 8);
        });
        SendPatched(caller.get(), false, [&](uint8_t* p) {
          set32(p, 20, -1);
          std::memset(p + 48, 0, 8);
        });
        // The closed enum outside its set: refused, never called.
        SendPatched(caller.get(), false, [&](uint8_t* p) { set32(p, 24, 5); });
        SendPatched(caller.get(), false, nullptr);
        SendPatched(caller.get(), true, nullptr);
        // The far side drops this reply callback: nothing may come back.
        auto dropped_answered = std::make_shared<bool>(false);
        proxy.Drop(9, base::BindOnce([](std::shared_ptr<bool> answered,
                                        int32_t) { *answered = true; },
                                     dropped_answered));
        int32_t sum = 0;
        if (!proxy.Sum(2, 40, &sum) || sum != 42) ++*failures;
        if (*dropped_answered) ++*failures;
        // Inline unions: required and nullable, a text and a record, absent and a number.
        TestChoiceVariant text = std::string("hi");
        std::optional<TestChoiceVariant> none;
        proxy.Choose(text, none);
        TestChoiceVariant host = HostAndPort{"c.example", 8080};
        std::optional<TestChoiceVariant> five = TestChoiceVariant(uint64_t{5});
        proxy.Choose(host, five);
        proxy.Last(1);
        caller->Close();
        done->Signal();
      });
  return failures == 0 ? 0 : 50 + failures;
}

}  // namespace

int CallPixelBuffer(IpcHandle pipe) {
  const int failures = RunCaller(
      pipe, [](IpcHandle pipe, base::Thread* thread, int* failures, base::WaitableEvent* done) {
        auto caller = Endpoint::Create(pipe, PixelBufferUpdaterInterfaceInfo(), thread->task_runner());
        caller->Start(nullptr);
        PixelBufferUpdaterProxy proxy(caller);
        constexpr int32_t kWidth = 4, kHeight = 3;
        Size size{kWidth, kHeight};
        proxy.SetPixelBuffer(size, SharedRegion::Create(kWidth * kHeight * 4 - 1));
        SharedRegion region = SharedRegion::Create(kWidth * kHeight * 4);
        uint8_t* bytes = region.Map();
        if (!bytes) ++*failures;
        for (int32_t y = 0; bytes && y < kHeight; ++y) {
          for (int32_t x = 0; x < kWidth; ++x) {
            const uint32_t pixel = 0xFF000000u | uint32_t(y) << 8 | uint32_t(x);
            std::memcpy(bytes + (y * kWidth + x) * 4, &pixel, 4);
          }
        }
        if (bytes) SharedRegion::Unmap(bytes);
        auto answers = std::make_shared<int>(0);
        const std::vector<Rect> rects = {{1, 1, 2, 1}, {1, 1, 2, 1}, {0x7fffff00, 0, 0x200, 1}};
        for (size_t i = 0; i < rects.size(); ++i) {
          // The short region goes before the first rect, the good one before the second.
          if (i == 1) proxy.SetPixelBuffer(size, std::move(region));
          Rect rect = rects[i];
          proxy.DrawDamage(rect, base::BindOnce(
                                     [](std::shared_ptr<int> answers, size_t expected, std::shared_ptr<Endpoint> caller,
                                        base::WaitableEvent* done) {
                                       if (++*answers != int(expected)) return;
                                       caller->Close();
                                       done->Signal();
                                     },
                                     answers, rects.size(), caller, done));
        }
      });
  return failures == 0 ? 0 : 10 + failures;
}

// A 2 x 2 buffer, an empty rect whose answer the far side drops, then a rect it answers: replies
// keep the order of their requests, so the first would have come before the second.
int CallPixelBufferWithDroppedReply(IpcHandle pipe) {
  const int failures = RunCaller(
      pipe, [](IpcHandle pipe, base::Thread* thread, int* failures, base::WaitableEvent* done) {
        auto caller = Endpoint::Create(pipe, PixelBufferUpdaterInterfaceInfo(), thread->task_runner());
        caller->Start(nullptr);
        PixelBufferUpdaterProxy proxy(caller);
        Size size{2, 2};
        proxy.SetPixelBuffer(size, SharedRegion::Create(2 * 2 * 4));
        auto dropped_answered = std::make_shared<bool>(false);
        Rect empty{0, 0, 0, 0}, drawn{0, 0, 1, 1};
        proxy.DrawDamage(empty, base::BindOnce([](std::shared_ptr<bool> answered) { *answered = true; },
                                               dropped_answered));
        proxy.DrawDamage(drawn, base::BindOnce(
                                    [](std::shared_ptr<bool> dropped_answered, int* failures,
                                       std::shared_ptr<Endpoint> caller, base::WaitableEvent* done) {
                                      if (*dropped_answered) ++*failures;
                                      caller->Close();
                                      done->Signal();
                                    },
                                    dropped_answered, failures, caller, done));
      });
  return failures == 0 ? 0 : 10 + failures;
}

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  const int fd = std::atoi(command_line.GetSwitchValue(core::kEndpointSwitch).c_str());
  if (!core::InitializeIpcCore()) return 2;
  RegisterRowTable(TestValidatorTable());
  core::IpcSupport support;
  core::PlatformHandleRecord socket{sizeof(core::PlatformHandleRecord), core::kPlatformHandleFd,
                                    static_cast<uint64_t>(fd)};
  core::TransportEndpointRecord endpoint{sizeof(core::TransportEndpointRecord), 0, 1, 0, &socket};
  IpcHandle invitation = 0;
  if (core::AcceptInvitation(&endpoint, nullptr, &invitation) != core::kOk) return 3;
  IpcHandle pipe = 0;
  const uint32_t slot = 0;
  if (core::ExtractMessagePipeFromInvitation(invitation, &slot, 4, nullptr, &pipe) != core::kOk) {
    return 4;
  }
  core::Close(invitation);
  if (command_line.HasSwitch("loader-factory")) return ServeLoaderFactory(pipe);
  if (command_line.HasSwitch("record-echo")) return ServeRecordEcho(pipe);
  if (command_line.HasSwitch("frame")) return CallFrame(pipe);
  if (command_line.HasSwitch("ordinal")) return ServeOrdinal(pipe);
  if (command_line.HasSwitch("sync-query")) return ServeSyncQuery(pipe);
  if (command_line.HasSwitch("generic-binder")) return ServeGenericBinder(pipe);
  if (command_line.HasSwitch("network-service")) return ServeNetworkService(pipe);
  if (command_line.HasSwitch("pixel-producer")) return CallPixelBuffer(pipe);
  if (command_line.HasSwitch("pixel-dropped-reply")) return CallPixelBufferWithDroppedReply(pipe);
  if (command_line.HasSwitch("gpu-service")) return ServeGpuService(pipe);

  const int failures = RunCaller(
      pipe, [](IpcHandle pipe, base::Thread* thread, int* failures, base::WaitableEvent* done) {
        auto caller = Endpoint::Create(pipe, TestEchoInfo(), thread->task_runner());
        caller->Start(nullptr);
        auto proxy = std::make_shared<TestEchoProxy>(caller);
        // 1. A file of 17 bytes and a string.
        char path[] = "/tmp/brontile-bindings-XXXXXX";
        const int file = ::mkstemp(path);
        ::unlink(path);
        const char text[] = "from the child\n!!";
        if (file < 0 || ::write(file, text, 17) != 17) ++*failures;
        ::lseek(file, 0, SEEK_SET);
        core::PlatformHandleRecord record{sizeof(record), core::kPlatformHandleFd,
                                          static_cast<uint64_t>(file)};
        IpcHandle wrapped = 0;
        if (core::WrapPlatformHandle(&record, nullptr, &wrapped) != core::kOk) ++*failures;
        proxy->SendFile(
            wrapped, "child",
            base::BindOnce(
                [](std::shared_ptr<TestEchoProxy> proxy, std::shared_ptr<Endpoint> caller,
                   int* failures, base::WaitableEvent* done, std::string text, int64_t size) {
                  if (text != "child read 17" || size != 17) ++*failures;
                  // 2. A Ping whose text pointer is null.
                  Message bad(kTestEcho_PingId, kMessageExpectsResponse);
                  SerializeTestEcho_Ping_Params(&bad, 1, "x");
                  std::memset(bad.payload() + 16, 0, 8);
                  bad.set_request_id(1000);
                  if (!caller->Send(std::move(bad))) ++*failures;
                  // 3. A synchronous call behind it.
                  std::string echoed;
                  if (!proxy->Echo("after", true, &echoed) || echoed != "AFTER") ++*failures;
                  caller->Close();
                  done->Signal();
                },
                proxy, caller, failures, done));
      });
  return failures == 0 ? 0 : 10 + failures;
}
