#include "engine/main/tracing_controller.h"

#include <gtest/gtest.h>

#include <json/reader.h>

#include <optional>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/files/file_path.h"
#include "base/json_text.h"

namespace engine {
namespace {

struct ConfigCase {
  const char* what;
  std::vector<std::string> categories;
  bool ring_buffer;
  uint32_t buffer_size_kb;
};

void ExpectConfig(const TraceRecordingConfig& config, const ConfigCase& expected) {
  EXPECT_EQ(config.categories, expected.categories) << expected.what;
  EXPECT_EQ(config.ring_buffer, expected.ring_buffer) << expected.what;
  EXPECT_EQ(config.buffer_size_kb, expected.buffer_size_kb) << expected.what;
}

TEST(TracingControllerTest, ConfigurationFromTwoTexts) {
  const uint32_t standard = TraceRecordingConfig().buffer_size_kb;
  const struct {
    const char* categories;
    const char* options;
    ConfigCase expected;
  } cases[] = {
      {"", "", {"nothing given", {"*"}, false, standard}},
      {"brontile, ipc,,", "record-continuously", {"a list with blanks", {"brontile", "ipc"}, true, standard}},
      {"*", "record-continuously,record-until-full,trace-buffer-size-in-kb=64",
       {"the last mode counts", {"*"}, false, 64}},
      {"a", "trace-buffer-size-in-kb=12x,trace-buffer-size-in-kb=-5,unknown", {"bad sizes", {"a"}, false, standard}},
      {"a", "trace-buffer-size-in-kb=99999999", {"a size past the most", {"a"}, false, 512 * 1024}},
  };
  for (const auto& c : cases) ExpectConfig(TraceConfigFromTexts(c.categories, c.options), c.expected);
}

TEST(TracingControllerTest, ConfigurationFromADictionary) {
  const uint32_t standard = TraceRecordingConfig().buffer_size_kb;
  const struct {
    const char* json;
    ConfigCase expected;
  } cases[] = {
      {R"({})", {"empty", {"*"}, false, standard}},
      {R"({"categoryList": ["brontile", 5, ""], "recordMode": "record-continuously", "traceBufferSizeInKb": 32})",
       {"every key", {"brontile"}, true, 32}},
      // The two-text form's key alone is no list: the dictionary keeps its defaults.
      {R"({"categoryList": "brontile"})", {"a text list", {"*"}, false, standard}},
      {R"({"categoryList": [], "recordMode": 3, "traceBufferSizeInKb": "9"})", {"mistyped keys", {"*"}, false, standard}},
      {R"([1, 2])", {"not an object", {"*"}, false, standard}},
  };
  for (const auto& c : cases) {
    Json::Value dictionary;
    ASSERT_TRUE(base::ParseJsonText(Json::CharReaderBuilder(), c.json, &dictionary)) << c.json;
    ExpectConfig(TraceConfigFromDictionary(dictionary), c.expected);
  }
}

// What a child is told of the recordings it starts into: the payloads as they were, or nothing at
// all when any entry is not hex.
TEST(TracingControllerTest, StartupConfigurationsOfAChild) {
  const struct {
    const char* value;
    std::optional<std::vector<std::string>> payloads;
  } cases[] = {
      {"", std::vector<std::string>{}},
      {"0a012a", std::vector<std::string>{std::string("\x0a\x01\x2a", 3)}},
      {"0a01,0A02", std::vector<std::string>{"\x0a\x01", "\x0a\x02"}},
      {"00", std::vector<std::string>{std::string(1, '\0')}},
      {"0a0", std::nullopt},
      {"0g", std::nullopt},
      {"0a01,", std::nullopt},
      {",0a01", std::nullopt},
      {"0a01,,0a02", std::nullopt},
      {"0a 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTraceStartupConfigs(c.value), c.payloads) << c.value;

  // While nothing records, a child is given its socket alone.
  base::CommandLine child(base::FilePath("/bin/child"));
  AppendChildTraceSwitches(&child);
  EXPECT_EQ(child.GetSwitchValue(kTraceProducerSwitch), "4");
  EXPECT_FALSE(child.HasSwitch(kTraceStartupConfigsSwitch));
}


}  // namespace
}  // namespace engine
