// The far process of the cross-process tests: accepts the invitation on the socket named on its
// command line and answers on slot 0 until the pipe closes.
//   echo: every message comes back; a wrapped descriptor in it is written to first.
//   relay: the first message carries a pipe end; everything after it is forwarded there.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/command_line.h"
#include "ipc/core/core.h"
#include "ipc/tests/core_test_util.h"

using namespace ipc::core;

namespace {

bool WaitReadable(IpcHandle pipe) {
  for (;;) {
    if (ipc::core::testing::WaitForSignals(pipe, kSignalReadable,
                                           std::chrono::hours(1))) {
      return true;
    }
    HandleSignalsState state{};
    if (QueryHandleSignals(pipe, &state) != kOk) return false;
    if (!(state.satisfiable & kSignalReadable)) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  const int fd = std::atoi(command_line.GetSwitchValue(kEndpointSwitch).c_str());
  const std::string mode = command_line.GetSwitchValue("mode");
  if (!InitializeIpcCore()) return 2;
  IpcSupport support;
  PlatformHandleRecord handle{sizeof(PlatformHandleRecord), kPlatformHandleFd,
                              static_cast<uint64_t>(fd)};
  TransportEndpointRecord endpoint{sizeof(TransportEndpointRecord), 0, 1, 0, &handle};
  IpcHandle invitation = 0;
  if (AcceptInvitation(&endpoint, nullptr, &invitation) != kOk) return 3;
  IpcHandle pipe = 0;
  const uint32_t slot = 0;
  if (ExtractMessagePipeFromInvitation(invitation, &slot, 4, nullptr, &pipe) != kOk) return 4;
  Close(invitation);
  IpcHandle forward_to = 0;
  while (WaitReadable(pipe)) {
    std::string text;
    std::vector<IpcHandle> handles;
    if (ipc::core::testing::ReadText(pipe, &text, &handles) != kOk) break;
    if (mode == "pipe-echo" && handles.size() == 2) {
      // Copies everything from the consumer it was sent to the producer it was sent.
      const IpcHandle in = handles[0];
      const IpcHandle out = handles[1];
      std::vector<uint8_t> chunk(65536);
      for (;;) {
        uint32_t n = static_cast<uint32_t>(chunk.size());
        const uint32_t r = ReadData(in, nullptr, chunk.data(), &n);
        if (r == kShouldWait) {
          if (!ipc::core::testing::WaitForSignals(in, kSignalReadable)) break;
          continue;
        }
        if (r != kOk) break;
        uint32_t at = 0;
        while (at < n) {
          uint32_t m = n - at;
          const uint32_t w = WriteData(out, chunk.data() + at, &m, nullptr);
          if (w == kShouldWait) {
            if (!ipc::core::testing::WaitForSignals(out, kSignalWritable)) return 7;
            continue;
          }
          if (w != kOk) return 8;
          at += m;
        }
      }
      Close(in);
      Close(out);
      continue;
    }
    if (mode == "relay") {
      if (!forward_to && handles.size() == 1) {
        forward_to = handles[0];
        continue;
      }
      ipc::core::testing::WriteText(forward_to, text, handles);
      continue;
    }
    for (IpcHandle& h : handles) {
      PlatformHandleRecord record{sizeof(PlatformHandleRecord), 0, 0};
      if (UnwrapPlatformHandle(h, nullptr, &record) != kOk) continue;
      const std::string note = "child saw it\n";
      if (::write(static_cast<int>(record.value), note.data(), note.size()) < 0) return 5;
      if (WrapPlatformHandle(&record, nullptr, &h) != kOk) return 6;
    }
    if (ipc::core::testing::WriteText(pipe, text, handles) != kOk) break;
  }
  if (forward_to) Close(forward_to);
  Close(pipe);
  return 0;
}
