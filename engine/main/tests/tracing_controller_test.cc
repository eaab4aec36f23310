#include "engine/main/tracing_controller.h"

#include <gtest/gtest.h>

#include <json/reader.h>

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

}  // namespace
}  // namespace engine
