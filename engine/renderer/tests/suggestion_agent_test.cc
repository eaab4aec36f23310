// A frame's suggestion agent on the page harness: which user actions ask the browser for the
// popup, and which do not.
#include "engine/renderer/suggestion_agent.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/task/message_loop.h"
#include "engine/common/input_events.h"
#include "engine/renderer/testing/page_harness.h"

namespace engine {
namespace {

class AgentClient : public RendererClient {
 public:
  void OnFrameCreated(RenderFrame* frame) override { agents[frame] = SuggestionAgent::Create(frame); }
  std::map<RenderFrame*, SuggestionAgent*> agents;
};

class SuggestionAgentTest : public ::testing::Test {
 protected:
  SuggestionAgentTest()
      : harness_(testing::PageHarnessOptions{&client_}),
        path_(std::filesystem::temp_directory_path() / ("suggestion-agent-" + std::to_string(::getpid()) + ".html")) {
    std::ofstream(path_) << "<input id=f list=l><input id=ro list=l readonly><datalist id=l><option value=a>"
                            "<option value=b></datalist>";
    harness_.LoadUrl("file://" + path_.string());
    EXPECT_TRUE(harness_.RunUntilLogged("loaded:file://" + path_.string()));
  }
  ~SuggestionAgentTest() override { std::filesystem::remove(path_); }

  RenderFrame* frame() { return harness_.main_frame(); }
  SuggestionAgent* agent() { return client_.agents[frame()]; }
  void Focus(const char* id) {
    v8::HandleScope handles(frame()->isolate());
    (void)frame()->RunScriptInMainWorld(std::string("document.getElementById('") + id + "').focus()");
  }
  void SetValueByScript(const std::string& value) {
    v8::HandleScope handles(frame()->isolate());
    (void)frame()->RunScriptInMainWorld("document.activeElement.value = '" + value + "'");
  }
  // Input of the page's widget, from the browser.
  void Type(char16_t c) {
    KeyboardInputEvent event;
    event.type = kChar;
    event.text[0] = c;
    harness_.OnBrowser([&] { harness_.page()->ForwardWidgetInputEvent(event); });
  }
  void KeyDown(int32_t key_code) {
    KeyboardInputEvent event;
    event.type = kRawKeyDown;
    event.key_value_a = key_code;
    harness_.OnBrowser([&] { harness_.page()->ForwardWidgetInputEvent(event); });
  }
  bool WaitForRequests(int32_t shows, int32_t hides = 0) {
    return testing::RunUntil([&] { return agent()->show_requests() == shows && agent()->hide_requests() == hides; });
  }
  // Runs what the paste posted.
  void Settle() { base::RunLoop().RunUntilIdle(); }

  AgentClient client_;
  testing::PageHarness harness_;
  std::filesystem::path path_;
};

TEST_F(SuggestionAgentTest, TypingAsksOnceForQuickChangesAndScriptChangesAskNothing) {
  Focus("f");
  ASSERT_TRUE(agent());
  SetValueByScript("x");
  Settle();
  EXPECT_EQ(agent()->show_requests(), 0);
  // Typing asks.
  Type(u'a');
  ASSERT_TRUE(WaitForRequests(1));
  // Two changes before the posted offer runs (two pastes here): one request.
  frame()->RunEditCommand(EditCommand::kPaste, u"b", 0, 0);
  frame()->RunEditCommand(EditCommand::kPaste, u"c", 0, 0);
  Settle();
  EXPECT_EQ(agent()->show_requests(), 2);
  EXPECT_EQ(frame()->EditableText(*frame()->focused_element()), "xabc");
}

TEST_F(SuggestionAgentTest, OnlyTheUpAndDownArrowsAsk) {
  Focus("f");
  for (int32_t key : {37, 39, 65, 13}) KeyDown(key);
  // The arrows ask even for an empty field; the keys before them asked nothing.
  KeyDown(40);
  ASSERT_TRUE(WaitForRequests(1));
  KeyDown(38);
  ASSERT_TRUE(WaitForRequests(2));
  // A read-only field gets nothing.
  agent()->OfferSuggestions(*frame()->document()->GetElementById("ro"), {true, false});
  EXPECT_EQ(agent()->show_requests(), 2);
}

TEST_F(SuggestionAgentTest, TypingThatEmptiesOrPassesTheLimitHides) {
  Focus("f");
  SetValueByScript(std::string(1024, 'x'));
  Type(u'y');
  ASSERT_TRUE(WaitForRequests(0, 1));
  // The browser's choice becomes the focused field's value.
  agent()->AcceptDataListSuggestion(u"chosen");
  EXPECT_EQ(frame()->EditableText(*frame()->focused_element()), "chosen");
}

}  // namespace
}  // namespace engine
