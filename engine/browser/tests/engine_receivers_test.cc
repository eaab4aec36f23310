// The engine's process-level receivers over renderer bytes: what each takes and refuses, and the
// bounds they keep.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files/file_util.h"
#include "base/metrics/histogram.h"
#include "engine/browser/engine_receivers.h"
#include "engine/browser/network_hints.h"
#include "engine/browser/testing/process_receiver_input.h"
#include "engine/common/channel_message.h"
#include "engine/common/plugin_container_messages.h"
#include "engine/common/print_messages.h"

namespace engine {
namespace {

// The first byte picks the receiver, the second the method, and the rest is the message itself.
// The corpus files below are delivered through the same entry point, so they have this layout too.
std::string Input(uint8_t receiver, uint8_t method, PayloadWriter payload) {
  return std::string{static_cast<char>(receiver), static_cast<char>(method)} + payload.TakeBytes();
}

// A settings request of document `id` asking for `copies` copies on the default printer.
PayloadWriter PrintSettingsPayload(int32_t id, int32_t copies) {
  PayloadWriter payload;
  // The document's id travels twice, ahead of the record and inside it; both carry the same value
  // here, so a refusal comes from the id's sign or the number of copies.
  payload.I32(id);
  PrintSettingsRecord record;
  record.document_id = id;
  record.copies = copies;
  record.Write(&payload);
  return payload;
}

TEST(EngineReceiversTest, ProcessReceiversTakeWellFormedReportsOnly) {
  // Reports are kept by process id. The corpus test uses 99, so the two tests do not touch each
  // other's reports.
  constexpr int32_t kProcess = 41;
  base::HistogramTester histograms;
  // Most refused rows differ from an accepted one in a single value, often one step past a limit:
  // 21 objects in a space of 20, or one copy more than kMaxPrintCopies. The rows run in order
  // against the same process, so the checks after the loop see what all of them left behind.
  const struct {
    const char* name;
    std::string input;
    bool accepted;
  } kCases[] = {
      {"heap", Input(0, kReportHeapMethod, std::move(PayloadWriter().U64(10).U64(20))), true},
      {"heap, more objects than space", Input(0, kReportHeapMethod, std::move(PayloadWriter().U64(21).U64(20))), false},
      {"heap, another method", Input(0, 2, std::move(PayloadWriter().U64(10).U64(20))), false},
      {"sample", Input(1, kAddHistogramSampleMethod, std::move(PayloadWriter().String("Renderer.A").I32(4))), true},
      {"sample, spaced name", Input(1, kAddHistogramSampleMethod, std::move(PayloadWriter().String("A B").I32(4))), false},
      {"sample, long name",
       Input(1, kAddHistogramSampleMethod, std::move(PayloadWriter().String(std::string(65, 'a')).I32(4))), false},
      {"crash key", Input(2, kSetCrashKeyMethod, std::move(PayloadWriter().String("url").String("a"))), true},
      {"crash key, long value",
       Input(2, kSetCrashKeyMethod, std::move(PayloadWriter().String("url").String(std::string(257, 'a')))), false},
      {"log", Input(3, kRendererLogMethod, std::move(PayloadWriter().I32(2).String("boom"))), true},
      {"log, unknown severity", Input(3, kRendererLogMethod, std::move(PayloadWriter().I32(-1).String("boom"))), false},
      // A frame the process does not have is answered (no), not refused.
      {"plugin type",
       Input(4, kShowsPluginTypeMethod, std::move(PayloadWriter().U32(3).String("file:///a.pdf").String("application/pdf"))),
       true},
      {"plugin type, too long",
       Input(4, kShowsPluginTypeMethod,
             std::move(PayloadWriter().U32(3).String("file:///a.pdf").String(std::string(kMaxPluginTypeLength + 1, 'a')))),
       false},
      // A print host whose page has gone still refuses what is malformed.
      {"print settings", Input(5, kGetDefaultPrintSettingsMethod, PayloadWriter()), true},
      {"print settings of a document", Input(5, kUpdatePrintSettingsMethod, PrintSettingsPayload(1, 2)), true},
      {"print settings, no copies", Input(5, kUpdatePrintSettingsMethod, PrintSettingsPayload(1, 0)), false},
      {"print settings, too many copies",
       Input(5, kUpdatePrintSettingsMethod, PrintSettingsPayload(1, kMaxPrintCopies + 1)), false},
      {"print settings, a negative document", Input(5, kUpdatePrintSettingsMethod, PrintSettingsPayload(-1, 1)), false},
      {"printed", Input(5, kDidPrintDocumentMethod, std::move(PayloadWriter().I32(1).String("title").String("file:///"))),
       true},
      {"printed, long title",
       Input(5, kDidPrintDocumentMethod,
             std::move(PayloadWriter().I32(1).String(std::string(kMaxPrintTitleLength + 1, 'a')).String("file:///"))),
       false},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(testing::DeliverProcessReceiverInput(c.input, kProcess), c.accepted) << c.name;
  // The later report of 21 in 20 was refused and must not have replaced this one.
  EXPECT_EQ(GetRendererHeapReport(kProcess), (RendererHeapReport{10, 20}));
  EXPECT_EQ(histograms.GetBucketCount("Renderer.A", 4), 1);
  // The 257-letter value was sent for the same key, so finding "a" shows that a refused value
  // leaves the old one in place.
  EXPECT_THAT(GetRendererCrashKeys(kProcess), ::testing::ElementsAre(::testing::Pair("url", "a")));

  // At most 64 keys: a new one beyond is refused, an existing one may still change or go.
  for (int i = 0; GetRendererCrashKeys(kProcess).size() < 64; ++i)
    ASSERT_TRUE(testing::DeliverProcessReceiverInput(
        Input(2, kSetCrashKeyMethod, std::move(PayloadWriter().String("k" + std::to_string(i)).String("v"))), kProcess));
  // The loop above filled up with k0 to k62 next to "url", which makes 64; this would be the 65th.
  EXPECT_EQ(testing::DeliverProcessReceiverInput(
                Input(2, kSetCrashKeyMethod, std::move(PayloadWriter().String("one-more").String("v"))), kProcess),
            false);
  // An empty value removes the key. It is taken although the table is full, because it adds
  // nothing.
  EXPECT_EQ(testing::DeliverProcessReceiverInput(
                Input(2, kSetCrashKeyMethod, std::move(PayloadWriter().String("url").String(""))), kProcess),
            true);
  EXPECT_EQ(GetRendererCrashKeys(kProcess).count("url"), 0u);
  // The reports outlive the single messages and are dropped only when asked, for heap and crash
  // keys together.
  ForgetRendererReports(kProcess);
  EXPECT_FALSE(GetRendererHeapReport(kProcess).has_value());
  EXPECT_TRUE(GetRendererCrashKeys(kProcess).empty());
}

// A connection hint names an http or https URL and the credentials flag, nothing more; the hint
// reaches the handler as a parsed URL. (Its frame does not exist, so no connection is opened.)
TEST(EngineReceiversTest, NetworkHintsTakeWellFormedHintsOnly) {
  class Recorder : public NetworkHintsReceiver {
   public:
    using NetworkHintsReceiver::NetworkHintsReceiver;
    void OnConnectionHint(const PageUrl& target, bool allow_credentials) override {
      // The base handler still runs, so the real handling is exercised as well, and the hint is
      // noted only after it returns.
      NetworkHintsReceiver::OnConnectionHint(target, allow_credentials);
      hints.push_back(target.spec() + (allow_credentials ? " credentials" : " anonymous"));
    }
    std::vector<std::string> hints;
  };
  Recorder receiver(7, 9);
  // The payload has to be used up exactly: a missing flag and four bytes too many are both
  // refused, even though the URL in front of them is good.
  const struct {
    const char* name;
    uint32_t method;
    std::string payload;
    bool accepted;
  } kCases[] = {
      {"http", kConnectionHintMethod, PayloadWriter().String("http://a.test:81/x").Bool(true).TakeBytes(), true},
      {"https", kConnectionHintMethod, PayloadWriter().String("https://b.test/").Bool(false).TakeBytes(), true},
      {"another scheme", kConnectionHintMethod, PayloadWriter().String("ftp://a.test/").Bool(true).TakeBytes(), false},
      {"no URL", kConnectionHintMethod, PayloadWriter().String("not a url").Bool(true).TakeBytes(), false},
      {"no flag", kConnectionHintMethod, PayloadWriter().String("http://a.test/").TakeBytes(), false},
      {"trailing bytes", kConnectionHintMethod, PayloadWriter().String("http://a.test/").Bool(true).U32(1).TakeBytes(),
       false},
      {"another method", 2, PayloadWriter().String("http://a.test/").Bool(true).TakeBytes(), false},
  };
  for (const auto& c : kCases) {
    // Each message gets a new reader, since reading moves it forward. The responder is empty
    // because a hint expects no answer.
    PayloadReader reader(c.payload);
    EXPECT_EQ(receiver.OnChannelMessage(c.method, reader, ChannelResponder()), c.accepted) << c.name;
  }
  // Only the two accepted rows show up, so a refused message never reaches the handler. The port,
  // 81, survives the parsing.
  EXPECT_THAT(receiver.hints, ::testing::ElementsAre("http://a.test:81/x credentials", "https://b.test/ anonymous"));
}

// Every *.bin file of the corpus is a message its receiver takes, every *.bad one it refuses.
TEST(EngineReceiversTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_ENGINE_RECEIVERS_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_ENGINE_RECEIVERS_CORPUS is not set";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string extension = entry.path().extension().string();
    std::optional<std::string> bytes = base::ReadFileToString(base::FilePath(entry.path().string()));
    // Files with another extension and files that cannot be read are passed over and not counted.
    if (!bytes || (extension != ".bad" && extension != ".bin")) continue;
    // All files go to one process, so crash keys add up from file to file; past 64 different keys,
    // a well-formed message with a new one would be refused.
    EXPECT_EQ(testing::DeliverProcessReceiverInput(*bytes, 99), extension == ".bin") << entry.path();
    ++files;
  }
  // An empty directory must fail rather than pass with nothing delivered.
  EXPECT_GT(files, 0u);
  ForgetRendererReports(99);
}

}  // namespace
}  // namespace engine
