// Request-body pipes over real data pipes: the request converter shows a data-pipe element as a
// holder with an id, and the session's readHeldData reads the body its getter writes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/memory/weak_reference.h"
#include "base/path_service.h"
#include "base/task/message_loop.h"
#include "engine/common/data_pipe_getter.h"
#include "ipc/core/core.h"
#include "ipc/core/data_pipe.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/net_converters.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/common/upload_body_pipe.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

// Answers each read with `status` and `announced` bytes, then writes its chunks into the pipe one
// task after another and closes it.
class ChunkedGetter : public engine::DataPipeGetter {
 public:
  ChunkedGetter(std::vector<std::string> chunks, int32_t status = 0, std::optional<uint64_t> announced = {})
      : engine::DataPipeGetter(base::GetCurrentSequencedTaskRunner()), chunks_(std::move(chunks)), status_(status) {
    size_ = 0;
    for (const std::string& chunk : chunks_) size_ += chunk.size();
    if (announced) size_ = *announced;
  }
  ~ChunkedGetter() override {
    weak_factory_.InvalidateWeakReferences();
    if (producer_) ipc::core::Close(producer_);
  }
  int reads() const { return reads_; }

  void ReadIntoPipe(ipc::core::IpcHandle pipe, ReadIntoPipeCallback callback) override {
    ++reads_;
    producer_ = pipe;
    std::move(callback).Run(status_, size_);
    WriteNext();
  }

 private:
  void WriteNext() {
    if (next_ == chunks_.size()) {
      ipc::core::Close(std::exchange(producer_, 0));
      return;
    }
    const std::string& chunk = chunks_[next_++];
    uint32_t count = static_cast<uint32_t>(chunk.size());
    const ipc::core::DataPipeCallOptions options{sizeof(ipc::core::DataPipeCallOptions), 0};
    EXPECT_EQ(ipc::core::WriteData(producer_, chunk.data(), &count, &options), ipc::core::kOk);
    EXPECT_EQ(count, chunk.size());
    runner()->PostTask(base::SourceLocation::Current(),
                       base::BindOnce(&ChunkedGetter::WriteNext, weak_factory_.GetWeakReference()));
  }

  std::vector<std::string> chunks_;
  int32_t status_;
  uint64_t size_;
  size_t next_ = 0;
  int reads_ = 0;
  ipc::core::IpcHandle producer_ = 0;
  base::WeakReferenceFactory<ChunkedGetter> weak_factory_{this};
};

class UploadBodyPipeTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    ipc::core::IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    ipc::core::InitializeIpcCore(configuration);  // once per process; later calls change nothing
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, dir_.GetPath()));
    SessionHandle session = SessionFromPartition(isolate(), "bodies");
    ASSERT_TRUE(session.session);
    SetGlobal("session", session.wrapper);
    Run("globalThis.describe = (v) => v instanceof Uint8Array ? 'bytes ' + v.length + ' ' + "
        "  Buffer.from(v).toString('latin1') : String(v);");
  }
  void TearDown() override {
    ScriptTest::TearDown();
    GetSessionContextRegistry().clear();
    base::PathService::RemoveOverride(DIR_SESSION_BASE);
  }

  // Shows a request whose body has one data-pipe element per getter as the global `request`.
  void ShowRequest(const std::vector<std::shared_ptr<engine::DataPipeGetter>>& getters) {
    engine::ResourceRequest request;
    request.method = "POST";
    request.url = *engine::PageUrl::Parse("https://example.com/upload");
    request.body = base::MakeRefCounted<engine::UploadBody>();
    for (const auto& getter : getters) request.body->AppendDataPipe("element", getter);
    SetGlobal("request", RequestToScript(isolate(), request));
  }

  // What the promise `expression` settles with: "resolved <describe(value)>" or "rejected <message>".
  // The main thread's tasks run in short turns, each followed by the microtasks, until it settles
  // (for ten seconds at most).
  std::string Settle(const std::string& expression) {
    if (Run("globalThis.outcomes = []; (" + expression + ").then("
            "(v) => outcomes.push('resolved ' + describe(v)), (e) => outcomes.push('rejected ' + e.message)); 0")
            .IsEmpty())
      return "threw " + last_error();
    for (int turn = 0; turn < 2000; ++turn) {
      isolate()->PerformMicrotaskCheckpoint();
      if (RunAs<bool>("outcomes.length > 0")) break;
      base::RunLoop loop;
      base::GetCurrentTaskRunner()->PostDelayedTask(base::SourceLocation::Current(), loop.QuitClosure(),
                                                    base::TimeDelta::FromMilliseconds(5));
      loop.Run();
    }
    return RunAs<std::string>("outcomes.join(' / ')");
  }

  base::ScopedTempDir dir_;
};

TEST_F(UploadBodyPipeTest, ABodyInChunksIsReadOnceWithItsExactBytes) {
  std::string big(40 * 1024, 'x');  // each chunk fits the pipe
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  auto getter = std::make_shared<ChunkedGetter>(std::vector<std::string>{"first-", big, "-last"});
  auto empty = std::make_shared<ChunkedGetter>(std::vector<std::string>{});
  ShowRequest({getter, empty, std::make_shared<ChunkedGetter>(std::vector<std::string>{"z"})});
  // Consecutive decimal ids, one per element.
  EXPECT_EQ(RunAs<std::string>("const ids = request.uploadData.map((e) => Number(e.blobUUID));"
                               "JSON.stringify([ids[1] - ids[0], ids[2] - ids[1], request.uploadData.map((e) => e.type),"
                               "  request.uploadData.every((e) => /^[1-9][0-9]*$/.test(e.blobUUID))])"),
            R"([1,1,["blob","blob","blob"],true])");
  EXPECT_EQ(Settle("session.readHeldData(request.uploadData[0].blobUUID)"),
            "resolved bytes " + std::to_string(big.size() + 11) + " first-" + big + "-last");
  EXPECT_EQ(getter->reads(), 1);
  // Read once: the holder has given up its getter.
  EXPECT_EQ(Settle("session.readHeldData(request.uploadData[0].blobUUID)"), "rejected Could not read the body");
  EXPECT_EQ(getter->reads(), 1);
  EXPECT_EQ(Settle("session.readHeldData(request.uploadData[1].blobUUID)"), "resolved bytes 0 ");
}

TEST_F(UploadBodyPipeTest, FailuresRejectWithTheReadMessage) {
  const struct {
    const char* name;
    std::shared_ptr<engine::DataPipeGetter> getter;
  } cases[] = {
      {"getter status", std::make_shared<ChunkedGetter>(std::vector<std::string>{"abc"}, -2)},
      // The pipe closes after 3 of the 10 bytes announced.
      {"short body", std::make_shared<ChunkedGetter>(std::vector<std::string>{"abc"}, 0, 10)},
      // More than any script byte buffer holds: refused before anything is kept for it.
      {"huge size", std::make_shared<ChunkedGetter>(std::vector<std::string>{"abc"}, 0, uint64_t{1} << 62)},
      {"no getter", nullptr},
  };
  for (const auto& c : cases) {
    ShowRequest({c.getter});
    EXPECT_EQ(Settle("session.readHeldData(request.uploadData[0].blobUUID)"), "rejected Could not read the body")
        << c.name;
  }
}

TEST_F(UploadBodyPipeTest, UnknownAndCollectedIdsAreNotFound) {
  EXPECT_EQ(Settle("session.readHeldData('no such id')"), "rejected No held data found for this id");
  {
    v8::HandleScope handles(isolate());
    ShowRequest({std::make_shared<ChunkedGetter>(std::vector<std::string>{"abc"})});
    Run("globalThis.lostId = request.uploadData[0].blobUUID; delete globalThis.request;");
  }
  CollectGarbage();
  EXPECT_EQ(FindUploadBodyPipe(isolate(), RunAs<std::string>("lostId")).holder, nullptr);
  EXPECT_EQ(Settle("session.readHeldData(lostId)"), "rejected No held data found for this id");
}

}  // namespace
}  // namespace runtime
