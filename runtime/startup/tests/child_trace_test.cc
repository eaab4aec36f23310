// The executable's roles as children of a process that records: started with a tracing socket
// while a recording runs, a child's events reach the recording from its first steps, under its
// own pid and the name of its role.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/command_line.h"
#include "base/files/file_path.h"
#include "base/process/process.h"
#include "engine/main/process_types.h"
#include "engine/main/tracing_controller.h"
#include "tracing/proto/field_decoder.h"
#include "tracing/testing/trace_session.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <typename F>
void EachField(std::string_view bytes, const F& each) {
  tracing::proto::ProtoDecoder decoder(bytes);
  for (auto f = tracing::proto::ReadNextProtoField(decoder); f; f = tracing::proto::ReadNextProtoField(decoder)) each(f);
}

// The names of the processes the packets describe, by pid.
std::vector<std::pair<uint64_t, std::string>> ProcessNames(const std::vector<Bytes>& packets) {
  std::vector<std::pair<uint64_t, std::string>> names;
  for (const Bytes& packet : packets) {
    EachField(std::string_view(reinterpret_cast<const char*>(packet.data()), packet.size()), [&](const auto& f) {
      if (f.id() != 60) return;
      EachField(f.as_string_view(), [&](const auto& g) {
        if (g.id() != 3) return;
        std::pair<uint64_t, std::string> name;
        EachField(g.as_string_view(), [&](const auto& h) {
          if (h.id() == 1) name.first = h.as_uint64();
          if (h.id() == 6) name.second = h.as_std_string();
        });
        names.push_back(name);
      });
    });
  }
  return names;
}

TEST(ChildTraceTest, AGpuProcessStartedDuringARecordingRecordsFromItsStart) {
  tracing::testing::StartInProcessTracing();
  tracing::testing::RecordingTraceSession session({"brontile.startup"});
  base::CommandLine command_line(base::FilePath(BRONTILE_EXECUTABLE));
  command_line.AppendSwitch(engine::kProcessTypeSwitch, engine::kGpuProcessType);
  int hub_end = -1, child_end = -1;
  ASSERT_TRUE(engine::MakeChildTraceSockets(&hub_end, &child_end));
  engine::AppendChildTraceSwitches(&command_line);
  ASSERT_TRUE(command_line.HasSwitch(engine::kTraceStartupConfigsSwitch));
  base::LaunchOptions options;
  options.fds_to_remap.emplace_back(child_end, engine::kTraceProducerFd);
  base::Process child = base::LaunchProcess(command_line, options);
  ::close(child_end);
  ASSERT_TRUE(child.IsValid());
  const uint64_t pid = static_cast<uint64_t>(child.Pid());
  engine::ServeChildTraceProducer(hub_end, child.Pid());
  int code = -1;
  ASSERT_TRUE(child.WaitForExit(&code));
  EXPECT_EQ(code, 0);

  const std::vector<Bytes> packets = session.StopAndReadPackets();
  const std::vector<std::pair<uint64_t, std::string>> names = ProcessNames(packets);
  EXPECT_NE(std::find(names.begin(), names.end(), std::make_pair(pid, std::string("GPU"))), names.end());
  bool initialized = false;
  for (const tracing::testing::RecordedEvent& event : tracing::testing::ParseEvents(packets))
    initialized |= event.name == "EngineMainRunner::Initialize";
  EXPECT_TRUE(initialized) << "the child's first event";
}

}  // namespace
