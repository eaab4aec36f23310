// The producer side of the frame batch test: on pipe 0 it sends, raw, the batches and control
// messages of FrameBatchPort (frame_batch_samples.h's batch, one whose submission has a zero
// second sequence number, one with an item of tag 3, a region with a stamp key, the two value
// messages); on pipe 1 it reads the parent's ReportBatch and exits 0 when it holds the sample
// report (8 when it does not, 9 when the message is refused).
#include "base/command_line.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/tests/frame_batch_samples.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/core/core.h"

namespace ipc::bindings {
namespace {

int failures = 0;

void Send(IpcHandle pipe, Message m) {
  if (!m.WriteTo(pipe)) ++failures;
}

Message Batch(BatchEntryArray entries) {
  Message m(kFrameBatchPort_SubmitBatchId, 0);
  SerializeFrameBatchPort_SubmitBatch_Params(&m, entries);
  return m;
}

void SendBatches(IpcHandle pipe) {
  Send(pipe, Batch(testing::SampleBatch()));
  Send(pipe, Batch(testing::SampleBatch(0)));
  // One stamp entry whose item tag becomes 3.
  BatchEntryArray stamp;
  stamp.push_back(testing::Entry(1, std::make_unique<BatchItem>(BatchStamp{{1, 2}, 3, true})));
  Message tagged = Batch(std::move(stamp));
  const uint64_t array = kMessageHeaderSize + 8 + *reinterpret_cast<uint64_t*>(tagged.payload() + 8);
  const uint64_t entry = array + 8 + *reinterpret_cast<uint64_t*>(tagged.data() + array + 8);
  *reinterpret_cast<uint32_t*>(tagged.data() + entry + 16 + 4) = 3;
  Send(pipe, std::move(tagged));

  SharedRegion region = SharedRegion::Create(64);
  if (uint8_t* bytes = region.Map()) {
    bytes[63] = 0x63;
    SharedRegion::Unmap(bytes);
  }
  OptionalStampKey key = StampKey{21, 22};
  Message keyed(kFrameBatchPort_SendValueRegionKeyId, 0);
  SerializeFrameBatchPort_SendValueRegionKey_Params(&keyed, 20, region, key);
  Send(pipe, std::move(keyed));
  Message flag(kFrameBatchPort_SendValueAndFlagId, 0);
  SerializeFrameBatchPort_SendValueAndFlag_Params(&flag, 30, true);
  Send(pipe, std::move(flag));
  Message pair(kFrameBatchPort_SendValuePairId, 0);
  SerializeFrameBatchPort_SendValuePair_Params(&pair, 40, 41);
  Send(pipe, std::move(pair));
}

bool SameEntries(const std::vector<HandleBackedEntry>& a, const std::vector<HandleBackedEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].flag != b[i].flag || a[i].kind != b[i].kind ||
        a[i].first_counter != b[i].first_counter || a[i].second_counter != b[i].second_counter ||
        a[i].count != b[i].count || a[i].second_flag != b[i].second_flag || (a[i].buffer == nullptr) != (b[i].buffer == nullptr)) {
      return false;
    }
  }
  return true;
}

bool SameLists(const SinkEntryLists& a, const SinkEntryLists& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((a[i] == nullptr) != (b[i] == nullptr)) return false;
    if (a[i] && (a[i]->id != b[i]->id || !SameEntries(a[i]->entries, b[i]->entries))) return false;
  }
  return true;
}

class ChildClient : public FrameBatchPortClient {
 public:
  void ReportBatch(SinkEntryLists returned, SinkReportRecords reports, SinkEntryLists released) override {
    const testing::SampleReport expected = testing::MakeSampleReport();
    matches = SameLists(returned, expected.returned) && SameLists(released, expected.released) &&
              reports.size() == 1 && reports[0] != nullptr && reports[0]->id == 2 && reports[0]->flag &&
              reports[0]->timing == expected.reports[0]->timing &&
              reports[0]->timings == expected.reports[0]->timings &&
              SameEntries(reports[0]->entries, expected.reports[0]->entries);
  }
  bool matches = false;
};

}  // namespace
}  // namespace ipc::bindings

int main(int argc, char** argv) {
  using namespace ipc::bindings;
  base::CommandLine::Init(argc, argv);
  if (!ipc::core::InitializeIpcCore()) return 2;
  ipc::core::IpcSupport support;
  IpcHandle pipes[2] = {0, 0};
  if (const int failed = ipc::bindings::testing::AcceptInvitationPipes(2, pipes)) return failed;
  SendBatches(pipes[0]);
  if (failures != 0) return 5;
  Message report = ipc::bindings::testing::ReadWhenThere(pipes[1]);
  ChildClient client;
  FrameBatchPortClientStub stub(&client);
  if (!FrameBatchPortClientMessageValidator(&report) || !stub.Accept(&report)) return 9;
  return client.matches ? 0 : 8;
}
