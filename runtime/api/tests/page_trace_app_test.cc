// An application run with a trace recorded from start-up: a page's messages to the main script are
// recorded in the framework's category with their channels.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

// Runs an application with tracing on from its start and reads the finished trace back as text.
// DecodeRaw pipes the file through protoc, whose raw mode needs no schema and prints field numbers
// with quoted strings, so the test can look for names as substrings. Error output is folded into
// the same text, so a failed decode shows its reason in the expectation's message.
std::string DecodeRaw(const std::string& file) {
  std::string text;
  FILE* pipe = popen((std::string(BRONTILE_PROTOC) + " --decode_raw < '" + file + "' 2>&1").c_str(), "r");
  char chunk[4096];
  // A line longer than the buffer arrives in several chunks, and appending joins them again.
  while (pipe && fgets(chunk, sizeof(chunk), pipe))
    text += chunk;
  // A pipe that never opened counts as -1, so it fails here just as a non-zero exit of the decoder
  // does.
  EXPECT_EQ(pipe ? pclose(pipe) : -1, 0) << text;
  return text;
}

TEST(PageTraceAppTest, PageMessagesRecordTheirChannels) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("index.html"), R"HTML(<script>
pageIpc.send('traced-channel', 1);
pageIpc.invoke('traced-invoke', 2);
</script>)HTML"));
  const std::string trace = temp.GetPath().Append("page.trace").value();
  // Only the listener for 'traced-channel' ends the run; its 50 ms delay leaves time for the
  // invoke sent right after it to be handled and recorded.
  testing::AppOutcome run = testing::RunAppScript(temp.GetPath(), R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
pageMessages.handle('traced-invoke', () => 'ok');
pageMessages.on('traced-channel', () => setTimeout(() => app.exit(0), 50));
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS", "--record-trace='" + trace + "' --record-trace-categories=brontile");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string text = DecodeRaw(trace);
  // The searched text includes the quotes, so a longer string that merely contains the name does
  // not match.
  EXPECT_NE(text.find("\"PageMessage\""), std::string::npos);
  EXPECT_NE(text.find("\"traced-channel\""), std::string::npos);
  EXPECT_NE(text.find("\"PageInvoke\""), std::string::npos);
  EXPECT_NE(text.find("\"traced-invoke\""), std::string::npos);
  EXPECT_NE(text.find("\"channel\""), std::string::npos) << "the argument's name";
  EXPECT_EQ(text.find("22: \"v8"), std::string::npos) << "only the framework's category";
}

}  // namespace
}  // namespace runtime
