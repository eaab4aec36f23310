/*
 * Records header entries through a log exporter and parses the JSON file it leaves behind. The
 * fixture holds the log, a temporary folder and the one file path used throughout; an exporter
 * attaches to the log at Start, writes what AddHeaders adds, and completes the file when it is
 * stopped or destroyed. Reading has to wait for that point, because until then the JSON need not
 * be whole.
 */
#include "engine/browser/net_log_exporter.h"

#include <gtest/gtest.h>

#include <json/reader.h>

#include <cstdio>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/json_text.h"

namespace engine {
namespace {

class NetLogExporterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }

  // Mode "w" empties the file, so each case of a loop reads its own events and none of the last
  // one's.
  FILE* NewFile() { return std::fopen(path().value().c_str(), "w"); }
  base::FilePath path() const { return temp_.GetPath().Append("log.json"); }
  // A file that can't be read counts as empty text, which then fails the parse expectation.
  Json::Value Read() {
    Json::Value log;
    const std::string text = base::ReadFileToString(path()).value_or("");
    EXPECT_TRUE(base::ParseJsonText(Json::CharReaderBuilder(), text, &log)) << text;
    return log;
  }
  void AddHeaders(int n) {
    for (int i = 0; i < n; ++i)
      log_.AddEntry(kNetLogEventSendRequestHeaders, {kNetLogSourceUrlRequest, 7}, net::NetLogPhase::kNone, [] {
        // Two headers with credentials, in different letter case and spacing, and one harmless
        // header that must pass unchanged.
        Json::Value params(Json::objectValue);
        params["headers"].append("Cookie: a=secret");
        params["headers"].append("authorization:  Basic xyz");
        params["headers"].append("Accept: */*");
        return params;
      });
  }

  base::ScopedTempDir temp_;
  net::NetLog log_;
};

// The stripped size counts the value without leading spaces: "a=secret" is 8 bytes, "Basic xyz" is
// 9 although two spaces precede it.
TEST_F(NetLogExporterTest, LevelsDecideWhatHeadersKeep) {
  const struct {
    NetLogCaptureMode mode;
    std::vector<std::string> headers;
  } cases[] = {
      {NetLogCaptureMode::kDefault,
       {"Cookie: [8 bytes were stripped]", "authorization: [9 bytes were stripped]", "Accept: */*"}},
      {NetLogCaptureMode::kIncludeSensitive, {"Cookie: a=secret", "authorization:  Basic xyz", "Accept: */*"}},
  };
  for (const auto& c : cases) {
    NetLogFileExporter exporter(&log_);
    // Starting at 1 lets the 0 below prove that the callback ran, and that it ran before the call
    // returned.
    int32_t started = 1, stopped = 1;
    exporter.Start(NewFile(), MakeNetLogConstants({"/bin/app", "--token=hunter2", "--flag", "file"}, kNetLogBuildLabel),
                   c.mode, -1, base::BindOnce([](int32_t* out, int32_t code) { *out = code; }, &started));
    EXPECT_EQ(started, 0);
    AddHeaders(1);
    exporter.Stop(Json::Value(), base::BindOnce([](int32_t* out, int32_t code) { *out = code; }, &stopped));
    EXPECT_EQ(stopped, 0);
    AddHeaders(1);  // after the stop: not written
    Json::Value read = Read();
    ASSERT_EQ(read["events"].size(), 1u);
    std::vector<std::string> headers;
    for (const Json::Value& line : read["events"][0]["params"]["headers"]) headers.push_back(line.asString());
    EXPECT_EQ(headers, c.headers);
    EXPECT_EQ(read["events"][0]["source"]["id"].asInt(), 7);
    // Switches keep their names but lose their values, and the plain argument "file" is dropped.
    EXPECT_EQ(read["constants"]["clientInfo"]["command_line"].asString(), "/bin/app --token --flag");
    // Stop was given a null value, yet the file must still hold an object here.
    EXPECT_TRUE(read["polledData"].isObject());
  }
}

TEST_F(NetLogExporterTest, CapLeavesEntriesOutAndAnOwnerThatGoesCompletesTheFile) {
  {
    // No Stop is called: the end of this scope destroys the exporter, which must close the JSON by
    // itself.
    NetLogFileExporter exporter(&log_);
    exporter.Start(NewFile(), Json::Value(Json::objectValue), NetLogCaptureMode::kDefault, 600,
                   base::BindOnce([](int32_t) {}));
    AddHeaders(20);
  }
  // The cap covers the whole file, closing brackets included, and what is left must still parse.
  EXPECT_LE(base::ReadFileToString(path()).value_or("").size(), 600u);
  Json::Value read = Read();
  EXPECT_GT(read["events"].size(), 0u);
  EXPECT_LT(read["events"].size(), 20u);
  // The destroyed exporter has also let go of the log, which outlives it.
  EXPECT_FALSE(log_.IsCapturing());
  // A stop before any start only answers.
  NetLogFileExporter idle(&log_);
  int32_t stopped = 1;
  idle.Stop(Json::Value(), base::BindOnce([](int32_t* out, int32_t code) { *out = code; }, &stopped));
  EXPECT_EQ(stopped, 0);
}

}  // namespace
}  // namespace engine
