// The developer-tools host without pages: its calls of the front end recorded, its preferences in
// memory, its resource loads through a factory of the test's and the real URL loader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <json/reader.h>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "base/testing/command_output.h"
#include "engine/browser/extension_registry.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/manifest_keys.h"
#include "engine/browser/prefs/pref_service.h"
#include "engine/browser/process_security_policy.h"
#include "engine/browser/url_loader.h"
#include "fuzz/corpus_files.h"
#include "fuzz/developer_tools/embedder_message_input.h"
#include "platform/window/display_model.h"
#include "render_common/zoom_level.h"
#include "runtime/api/page/frontend_resource_loader.h"
#include "runtime/api/page/frontend_workspace.h"
#include "runtime/api/page/inspectable_frontend_host.h"
#include "runtime/browser/frontend_page.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/inspectable_prefs.h"
#include "runtime/browser/session_names.h"

namespace runtime {
namespace {

// Exercises InspectableContents with its resource loads and workspace by feeding it protocol
// messages, embedder messages and requests, and comparing the calls it makes of the front end.
// OpenHost installs a sink that appends each call to calls_, opens a session and attaches a
// delegate that logs its notifications. That list belongs to the fixture and keeps growing across
// hosts, so tests clear it where earlier calls would get in the way. The preferences belong to the
// fixture too, so what one host stores the next one reads. Loads, indexing and searches need the
// message loop to be pumped before their results are checked.
struct Call {
  std::string method;
  base::VariantValue::List arguments;
};

// Logs the notifications in order of arrival, so a test can check their order as well as their
// number.
class RecordingDelegate : public InspectableDelegate {
 public:
  void OnDeveloperToolsOpened() override { events.push_back("opened"); }
  void OnDeveloperToolsActionRequested() override { events.push_back("action"); }
  void OnDeveloperToolsReloadRequested() override { events.push_back("reload"); }
  std::vector<std::string> events;
};

class InspectableContentsTest : public ::testing::Test {
 protected:
  InspectableContentsTest() {
    auto registry = base::MakeRefCounted<engine::PrefRegistry>();
    RegisterInspectablePreferences(registry.get());
    registry->RegisterDictionaryPref(kDevToolsFileSystemPathsPref);
    // The registry is moved into the service here, so each preference the tests use has to be
    // registered above.
    prefs_ = engine::PrefServiceFactory().Create(std::move(registry));
    platform::DisplayInfo display;
    display.id = 1;
    display.bounds = {0, 0, 1920, 1080};
    // The work area is the whole 1920 by 1080 display; the centred positions expected in
    // StoredBoundsAreCheckedAndCentred are computed from these numbers.
    display.work_area = display.bounds;
    EXPECT_TRUE(platform::DisplayModel::Get().SetDisplays({display}));
  }

  // A host whose front end is open and records its calls.
  std::unique_ptr<InspectableContents> OpenHost() {
    auto host = std::make_unique<InspectableContents>(&context_, prefs_.get(), false);
    // The sink captures the fixture and appends to its list, so a host must not make calls after
    // the fixture is gone.
    host->SetFrontendCallSinkForTesting([this](const std::string& method, base::VariantValue::List arguments) {
      calls_.push_back({method, std::move(arguments)});
    });
    host->OpenFrontendSessionForTesting();
    host->SetInspectableDelegate(&delegate_);
    return host;
  }

  // Declared first, so the loop exists before the other members are built and is destroyed after
  // them.
  base::MessageLoop loop_;
  engine::BrowserContext context_;
  std::unique_ptr<engine::PrefService> prefs_;
  RecordingDelegate delegate_;
  std::vector<Call> calls_;
};

using base::testing::CommandOutput;

// Renders arguments through AppendScriptValue, so expected texts are compact, without spaces, and
// have their dictionary keys sorted.
std::string Text(const base::VariantValue::List& arguments) {
  std::string text;
  AppendScriptValue(base::VariantValue(arguments), &text);
  return text;
}

TEST_F(InspectableContentsTest, ProtocolMessagesReachTheFrontEndWholeOrInChunks) {
  std::unique_ptr<InspectableContents> host = OpenHost();
  // Not loaded yet: dropped.
  host->OnProtocolMessage(nullptr, "{}");
  // A message that comes before OnFrontendLoaded is not kept for later either: nothing of it shows
  // up in the checks below.
  EXPECT_TRUE(calls_.empty());
  host->OnFrontendLoaded();
  calls_.clear();

  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    std::string message;
    // The first piece carries the length of the whole message in bytes as text and later pieces
    // carry "0". A message of exactly kProtocolChunkSize bytes, 33554432, is already sent as a
    // chunk, while one byte less goes whole. In the last case a cut at the limit would fall after
    // the first of the euro sign's three bytes, so the first piece ends one byte early and the
    // second holds three bytes; the total is 33554431 + 3 = 33554434.
    std::vector<std::pair<size_t, std::string>> chunks;  // (piece length, size text); none: whole
  } cases[] = {
      {std::string(kProtocolChunkSize - 1, 'a'), {}},
      {std::string(kProtocolChunkSize, 'a'), {{kProtocolChunkSize, "33554432"}}},
      {std::string(kProtocolChunkSize + 1, 'a'), {{kProtocolChunkSize, "33554433"}, {1, "0"}}},
      // A character across the cut goes whole into the next piece.
      {std::string(kProtocolChunkSize - 1, 'a') + euro, {{kProtocolChunkSize - 1, "33554434"}, {3, "0"}}},
  };
  for (const Case& c : cases) {
    calls_.clear();
    host->OnProtocolMessage(nullptr, c.message);
    if (c.chunks.empty()) {
      ASSERT_EQ(calls_.size(), 1u);
      EXPECT_EQ(calls_[0].method, kFrontendDispatchMethod);
      EXPECT_EQ(calls_[0].arguments[0].GetString().size(), c.message.size());
      continue;
    }
    ASSERT_EQ(calls_.size(), c.chunks.size()) << c.message.size();
    std::string joined;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(calls_[i].method, kFrontendChunkMethod);
      EXPECT_EQ(calls_[i].arguments[0].GetString().size(), c.chunks[i].first);
      EXPECT_EQ(calls_[i].arguments[1].GetString(), c.chunks[i].second);
      joined += calls_[i].arguments[0].GetString();
    }
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, more than 32 MiB
    // each, on a mismatch.
    EXPECT_TRUE(joined == c.message);
  }
}

// The pieces' buffers are kept between long messages while the front end stays loaded; a call that
// closes the front end in the middle of a message leaves the rest of the message whole.
TEST_F(InspectableContentsTest, AFrontEndClosedDuringALongMessageLeavesItsPiecesWhole) {
  std::unique_ptr<InspectableContents> host = OpenHost();
  host->OnFrontendLoaded();
  std::vector<std::string> pieces;
  bool close_on_first = true;
  // This sink replaces the recording one of OpenHost, so calls_ stays out of this test.
  host->SetFrontendCallSinkForTesting([&](const std::string& method, const base::VariantValue::List& arguments) {
    if (method != kFrontendChunkMethod) return;
    pieces.push_back(arguments[0].GetString());
    // The close happens inside the first chunk call, while OnProtocolMessage is still working
    // through the message and has two pieces to go.
    if (close_on_first && pieces.size() == 1) host->CloseFrontend();
  });
  // Two full pieces and a rest of 5 bytes. The y is the first byte of the second piece and the z
  // the last byte of the third, so a piece that is shifted, repeated or overwritten no longer
  // matches.
  std::string message(2 * kProtocolChunkSize + 5, 'x');
  message[kProtocolChunkSize] = 'y';
  message.back() = 'z';
  host->OnProtocolMessage(nullptr, message);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_TRUE(pieces[0] + pieces[1] + pieces[2] == message);
  // Opened and loaded again, a shorter long message after the longer one comes out exactly.
  close_on_first = false;
  pieces.clear();
  // After CloseFrontend both steps are needed again: a session has to be open and the front end
  // reported as loaded before messages pass.
  host->OpenFrontendSessionForTesting();
  host->OnFrontendLoaded();
  // The rests are 7 and 2 bytes long and the letters differ, so anything left in a buffer from the
  // longer message would show in the shorter one.
  const std::string longer(kProtocolChunkSize + 7, 'l'), shorter(kProtocolChunkSize + 2, 's');
  host->OnProtocolMessage(nullptr, longer);
  host->OnProtocolMessage(nullptr, shorter);
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_TRUE(pieces[0] + pieces[1] == longer);
  EXPECT_TRUE(pieces[2] + pieces[3] == shorter);
}

// A long message's pieces written straight into the chunk calls' script text come out as the text of
// the same calls made from their arguments, escapes across the cut included.
TEST_F(InspectableContentsTest, ChunkCallScriptsAreTheTextOfTheirCalls) {
  const std::string euro = "\xE2\x82\xAC", separator = "\xE2\x80\xA8";
  // Each message is cut once. In the second, the quotes fill all but two bytes of the first piece,
  // so the three-byte line separator would straddle the cut and moves to the next piece; each of
  // those quotes also needs a backslash, which makes the script text almost twice as long as the
  // piece. In the third, the euro sign straddles the cut in the same way.
  const std::string messages[] = {
      std::string(kProtocolChunkSize + 3, 'a'),
      std::string(kProtocolChunkSize - 2, '"') + separator + "\n\\" + std::string(40, '\x01'),
      std::string(kProtocolChunkSize - 1, 'b') + euro + "\t" + separator,
  };
  for (const std::string& message : messages) {
    calls_.clear();
    std::unique_ptr<InspectableContents> host = OpenHost();
    host->OnFrontendLoaded();
    calls_.clear();
    host->OnProtocolMessage(nullptr, message);
    std::vector<std::string> expected;
    for (const Call& call : calls_) {
      expected.emplace_back();
      // The expected text comes from the recorded method and arguments, by the general way of
      // writing a call.
      AppendFrontendCallScript(kFrontendApiObject, call.method, call.arguments, &expected.back());
    }
    std::vector<std::string> scripts;
    // With the call sink removed, the same message sent again comes out as script text at the
    // second sink.
    host->SetFrontendCallSinkForTesting(nullptr);
    host->SetFrontendScriptSinkForTesting([&](const std::string& code) { scripts.push_back(code); });
    host->OnProtocolMessage(nullptr, message);
    // Makes sure that the message really was cut in two, so the comparison below has pieces to
    // compare.
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_EQ(scripts.size(), expected.size());
    for (size_t i = 0; i < scripts.size(); ++i) EXPECT_TRUE(scripts[i] == expected[i]) << i;
  }
}

TEST_F(InspectableContentsTest, EmbedderMessagesAreCheckedDispatchedAndAcknowledged) {
  std::unique_ptr<InspectableContents> host = OpenHost();
  // The rows without an acknowledgement are malformed: params that are no list, no method, no
  // object at all, or an argument of the wrong type. A method nobody knows is still acknowledged,
  // and a message without an id is acknowledged with 0. The setting "missing" has no value, so its
  // acknowledgement holds the id alone.
  struct Case {
    const char* text;
    const char* acknowledgement;  // the arguments of the acknowledgement call; null: none
  } cases[] = {
      {R"({"id": 4, "method": "getInactiveStatus", "params": {"a": 1}})", nullptr},
      {R"({"id": 4, "params": []})", nullptr},
      {R"([1, 2])", nullptr},
      {R"({"id": 5, "method": "getInactiveStatus"})", R"([5,{"featureInUse":false}])"},
      {R"({"method": "answerNothing", "params": []})", "[0]"},
      {R"({"id": 6, "method": "getSetting", "params": ["missing"]})", "[6]"},
      {R"({"id": 7, "method": "setSetting", "params": ["colour", "\"blue\""]})", "[7]"},
      {R"({"id": 8, "method": "getSetting", "params": ["colour"]})", R"([8,"\"blue\""])"},
      {R"({"id": 9, "method": "getSetting", "params": [3]})", nullptr},
  };
  // The rows share one host and depend on their order: the colour that id 7 stores is what id 8
  // reads back.
  for (const Case& c : cases) {
    calls_.clear();
    host->HandleEmbedderMessageText(c.text);
    if (!c.acknowledgement) {
      EXPECT_TRUE(calls_.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(calls_.size(), 1u) << c.text;
    EXPECT_EQ(calls_[0].method, kFrontendAckMethod);
    EXPECT_EQ(Text(calls_[0].arguments), c.acknowledgement) << c.text;
  }

  // The action message is the page's, not dispatched; a reload request goes to the page too.
  calls_.clear();
  host->HandleEmbedderMessageText(kFrontendActionMessage);
  // The protocol message is itself JSON inside a string parameter, and the reload is recognised by
  // the method named in that inner text.
  host->HandleEmbedderMessageText(
      R"({"id": 2, "method": "sendProtocolMessage", "params": ["{\"id\":1,\"method\":\"Page.reload\"}"]})");
  EXPECT_THAT(delegate_.events, ::testing::ElementsAre("action", "reload"));
  // The action message causes no call of the front end, so the one recorded here comes from the
  // message with id 2.
  EXPECT_EQ(calls_.size(), 1u);

  // Closed: nothing is dispatched.
  host->CloseFrontend();
  // Cleared after closing, so that calls made by the close itself would not be counted.
  calls_.clear();
  host->HandleEmbedderMessageText(R"({"id": 5, "method": "getInactiveStatus"})");
  EXPECT_TRUE(calls_.empty());
}

TEST_F(InspectableContentsTest, CallsSendTheLeadingRunOfValues) {
  std::unique_ptr<InspectableContents> host = OpenHost();
  // The arguments end at the first empty value: 1, empty, 3 is sent as [1], and the 3 is dropped
  // although it has a value. A leading empty value, as in the next call, therefore leaves no
  // arguments at all.
  host->CallFrontendFunction("API", "m", base::VariantValue(1), base::VariantValue(), base::VariantValue(3));
  host->CallFrontendFunction("API", "m", base::VariantValue(), base::VariantValue(2));
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(Text(calls_[0].arguments), "[1]");
  EXPECT_EQ(Text(calls_[1].arguments), "[]");
}

TEST(FrontendScriptTextTest, ValuesBecomeScriptText) {
  // Paddings around the scan's 16- and 32-byte steps put the characters to escape at every kind of
  // position in a step.
  for (size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 47, 64, 70}) {
    SCOPED_TRACE(length);
    // The padding stands before, between and after the special characters. With length 15 the
    // first quote is at index 15, the last byte of the first 16-byte step; with 16 it is the first
    // byte of the second step, and with 0 there is no plain text around it.
    const std::string padding(length, 'p');
    struct Case {
      // Besides strings, the table covers values that have no direct script form: an empty value
      // and infinity both become null, and a blob becomes its base64 text, so the byte 0xFF gives
      // /w==. Dictionary keys come out sorted, whatever order they were given in.
      base::VariantValue value;
      std::string text;
    } cases[] = {
        {base::VariantValue(padding + "\"q\\" + padding + "\x01\n\t" + padding),
         "\"" + padding + "\\\"q\\\\" + padding + "\\u0001\\n\\t" + padding + "\""},
        // The last control character is escaped, the space after it is not.
        {base::VariantValue(padding + "\x1F " + padding), "\"" + padding + "\\u001f " + padding + "\""},
        // Other characters of that lead byte stay; the two line separators are escaped.
        {base::VariantValue(padding + "\xE2\x82\xAC\xE2\x80\xA9" + padding + "\xE2\x80\xA8"),
         "\"" + padding + "\xE2\x82\xAC\\u2029" + padding + "\\u2028\""},
        {base::VariantValue(base::VariantValue::List{base::VariantValue(1.5), base::VariantValue(),
                                                     base::VariantValue(std::numeric_limits<double>::infinity()),
                                                     base::VariantValue(base::VariantValue::Blob{0xFF})}),
         R"([1.5,null,null,"/w=="])"},
        {base::VariantValue(base::VariantValue::Dict{{"b", base::VariantValue(true)}, {"a", base::VariantValue("x")}}),
         R"({"a":"x","b":true})"},
    };
    for (const Case& c : cases) {
      std::string text;
      AppendScriptValue(c.value, &text);
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST_F(InspectableContentsTest, StoredBoundsAreCheckedAndCentred) {
  // A width of 50 is too small, and then both sizes fall back to 800 by 600, even the height of
  // 700. A position of 5000, 5000 lies off the display, so the window is centred: (1920 - 400) / 2
  // = 760 and (1080 - 300) / 2 = 390. Missing sizes take the defaults too, and a width of 1e12 is
  // cut to the largest int32_t. A value that is no dictionary, or no value, gives an empty
  // rectangle.
  struct Case {
    const char* stored;  // JSON; null: no value
    WindowRect expected;
  } cases[] = {
      {R"({"x": 10, "y": 10, "width": 50, "height": 700})", {10, 10, 800, 600}},
      {R"({"x": 5000, "y": 5000, "width": 400, "height": 300})", {760, 390, 400, 300}},
      {R"({"x": 100, "y": 200})", {100, 200, 800, 600}},
      {R"({"x": 1, "y": 2, "width": 1e12, "height": 500})", {1, 2, 2147483647, 500}},
      {R"("not a dictionary")", {0, 0, 0, 0}},
      {nullptr, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Json::Value value;
    if (c.stored) {
      Json::CharReaderBuilder builder;
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      ASSERT_TRUE(reader->parse(c.stored, c.stored + strlen(c.stored), &value, nullptr));
    }
    // A null pointer stands for a preference without a value, which differs from a stored value of
    // the wrong kind, though both end in an empty rectangle.
    EXPECT_EQ(FrontendBoundsFromPreference(c.stored ? &value : nullptr), c.expected) << (c.stored ? c.stored : "none");
  }

  // Saved bounds are what the next host starts with.
  std::unique_ptr<InspectableContents> host = OpenHost();
  // With nothing saved yet, a host starts at 800 by 600 and not with the empty rectangle that a
  // missing value gives above.
  EXPECT_EQ(host->GetSavedFrontendBounds(), (WindowRect{0, 0, 800, 600}));
  host->SaveFrontendBounds({30, 40, 500, 400});
  // This is a second host; it knows the bounds only through the preferences the two share.
  EXPECT_EQ(OpenHost()->GetSavedFrontendBounds(), (WindowRect{30, 40, 500, 400}));
}

TEST_F(InspectableContentsTest, LoadedFrontEndGetsItsDockStateAsText) {
  struct Case {
    const char* mode;     // ChooseDockMode; null: not called
    // The setting is stored as JSON text. A complete string such as "right" in quotes loses its
    // quotes on the way to the call, while the first row, with an opening quote and no closing
    // one, is passed on as it stands.
    const char* setting;  // the front end's stored dock setting
    const char* call;     // the setDockSide argument; null: no call
  } cases[] = {
      {nullptr, "\"</script>", "\"</script>"},
      {nullptr, "\"right\"", "right"},
      {"bottom", "\"right\"", "bottom"},
      {kDetachedDockMode, "\"right\"", nullptr},
  };
  for (const Case& c : cases) {
    calls_.clear();
    std::unique_ptr<InspectableContents> host = OpenHost();
    host->SetFrontendSetting(kFrontendDockSetting, c.setting);
    // A mode chosen before the load wins over the stored setting: bottom is sent although right is
    // stored.
    if (c.mode) host->ChooseDockMode(c.mode);
    host->OnFrontendLoaded();
    std::vector<std::string> methods;
    std::string dock;
    for (const Call& call : calls_) {
      methods.push_back(call.method);
      if (call.method == kFrontendDockMethod) dock = call.arguments[0].GetString();
    }
    if (c.call) {
      // Loading makes this one call and no other.
      EXPECT_THAT(methods, ::testing::ElementsAre(kFrontendDockMethod)) << c.setting;
      EXPECT_EQ(dock, c.call);
    } else {
      EXPECT_TRUE(methods.empty());
      // When detached, the dock side is left out of the front end's address as well as out of the
      // calls.
      EXPECT_EQ(host->FrontendAddress().find("&dock="), std::string::npos);
    }
    EXPECT_TRUE(host->frontend_loaded());
  }
  // The delegate is shared by the hosts of all four rows, and each load reports once.
  EXPECT_EQ(delegate_.events.size(), 4u);
  // The script text of the call keeps the setting a string.
  std::string script;
  AppendScriptValue(base::VariantValue("\"</script>\xE2\x80\xA8"), &script);
  EXPECT_EQ(script, R"("\"</script>\u2028")");
}

TEST_F(InspectableContentsTest, ZoomStepsThroughThePresets) {
  std::unique_ptr<InspectableContents> host = OpenHost();
  // Zoom is stored as a level on a logarithmic scale, so the checks convert it to a factor and
  // allow for rounding.
  auto factor = [&] { return render_common::ZoomLevelToFactor(host->stored_zoom_level()); };
  host->StepZoomUp();
  EXPECT_NEAR(factor(), 1.1, 1e-9);
  // Two steps down from 1.1 pass through 1.0 and end at 0.9.
  host->StepZoomDown();
  host->StepZoomDown();
  EXPECT_NEAR(factor(), 0.9, 1e-9);
  // Twenty steps are more than there are presets above 0.9, so the last ones have nowhere to go.
  for (int i = 0; i < 20; ++i) host->StepZoomUp();
  EXPECT_NEAR(factor(), 4.0, 1e-9);  // the largest preset keeps its level
  prefs_->SetDouble(kFrontendZoomPref, render_common::ZoomFactorToLevel(1.05));
  host->StepZoomUp();
  EXPECT_NEAR(factor(), 1.05, 1e-9);  // no preset: kept
  host->ResetFrontendZoom();
  // Level 0 is a factor of 1.
  EXPECT_EQ(host->stored_zoom_level(), 0.0);
}

TEST_F(InspectableContentsTest, ExtensionScriptsOnlyForEnabledExtensions) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  std::string error;
  std::shared_ptr<const engine::extensions::Extension> extension = engine::extensions::Extension::Create(
      dir.GetPath(), engine::extensions::kUnpackedLocation,
      base::VariantValue::Dict{{"manifest_version", base::VariantValue(2)},
                               {"name", base::VariantValue("tools")},
                               {"version", base::VariantValue("1")}},
      0, &error);
  ASSERT_TRUE(extension) << error;
  std::unique_ptr<InspectableContents> host = OpenHost();
  // The same arguments are accepted further down, so the extension not being enabled yet is the
  // only reason why nothing is stored here.
  host->RegisterExtensionScript(extension->origin(), "one");
  EXPECT_TRUE(host->extension_scripts().empty());
  engine::ExtensionRegistry::CreateForContext(&context_)->AddEnabledExtension(extension);
  host->RegisterExtensionScript(extension->origin(), "one");
  // A second script for the same origin replaces the first.
  host->RegisterExtensionScript(extension->origin(), "two");
  host->RegisterExtensionScript("brontile-add-ons://someoneelse", "three");
  ASSERT_EQ(host->extension_scripts().size(), 1u);
  // Scripts are kept under the origin with a slash added, so a lookup by the bare origin would
  // find nothing.
  EXPECT_EQ(host->extension_scripts().at(extension->origin() + "/"), "two");
}

// Answers every load with its table entry (UrlLoadResult: an error, or the body of a 200).
class TableFactory : public engine::UrlLoaderFactory {
 public:
  explicit TableFactory(std::vector<engine::UrlLoadResult> answers) : answers_(std::move(answers)) {}
  engine::UrlLoadResult Load(std::string_view) override {
    ++loads;
    // The count was raised just above, so the first load takes entry 0, and loads beyond the end
    // of the table repeat the last entry. With one entry, the first and the twelfth load get the
    // same answer. The table needs at least one entry, since the index is the count less one.
    return answers_[std::min(loads, answers_.size()) - 1];
  }
  size_t loads = 0;

 private:
  std::vector<engine::UrlLoadResult> answers_;
};

engine::ResourceRequest RequestFor(const std::string& url) {
  engine::ResourceRequest request;
  // Only for addresses that parse, since the result is dereferenced at once.
  request.url = *engine::PageUrl::Parse(url);
  return request;
}

TEST_F(InspectableContentsTest, LoadsStreamTextOrBase64AndAnswerWithTheirStatus) {
  std::unique_ptr<InspectableContents> host = OpenHost();
  struct Case {
    engine::UrlLoadResult result;
    // A body that is not valid text is written as base64 with the flag true, so the byte 0xFF
    // becomes /w==; plain text goes as it is with false. A failed load writes nothing, and its
    // answer carries the error in place of the 200.
    const char* writes;  // the streamWrite calls' arguments, joined
    const char* answer;
  } cases[] = {
      {{0, "\xFF"}, R"([3,"/w==",true])", R"({"headers":{},"statusCode":200})"},
      {{0, "plain"}, R"([3,"plain",false])", R"({"headers":{},"statusCode":200})"},
      {{-6, ""}, "", R"({"headers":{},"statusCode":-6})"},
  };
  for (const Case& c : cases) {
    calls_.clear();
    std::string answer;
    // The host takes ownership of the loader. The 3 is the stream's id and comes back as the first
    // argument of each write.
    host->AddFrontendLoader(std::make_unique<FrontendResourceLoader>(
        3, host.get(), RequestFor("test://host/a"), FrontendLoadAnnotationHash(),
        base::MakeRefCounted<TableFactory>(std::vector<engine::UrlLoadResult>{c.result}),
        base::BindOnce([](std::string* out, base::VariantValue value) { AppendScriptValue(value, out); }, &answer),
        0));
    // A load may need several turns of the loop. The limit makes a load that never answers fail
    // the checks below where it would otherwise hang the test.
    for (int turns = 0; answer.empty() && turns < 1000; ++turns) base::RunLoop().RunUntilIdle();
    std::string writes;
    for (const Call& call : calls_) writes += Text(call.arguments);
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(answer, c.answer);
    // Once it has answered, the loader is gone from the host's list.
    EXPECT_TRUE(host->frontend_loaders().empty());
  }

  // Addresses answered at once: an invalid one, and local files the front end may not read.
  for (const auto& [url, status] : {std::pair{"not a url", 404}, std::pair{"file:///etc/passwd", -10}}) {
    calls_.clear();
    // The answer goes into calls_ next to the front-end calls. A count of one, with no turn of the
    // loop in between, shows that the answer came at once and that no stream was written.
    host->FetchResourceForFrontend(
        base::BindOnce([](std::vector<Call>* calls, base::VariantValue value) { calls->push_back({"answer", {value}}); },
                       &calls_),
        url, "", 1);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].arguments[0].Find(kFrontendLoadStatusKey)->GetInt(), status);
  }
}

TEST_F(InspectableContentsTest, ExhaustedLoadsRetryWithGrowingDelaysThenAnswer) {
  std::unique_ptr<InspectableContents> host = OpenHost();
  // One entry is enough, because the factory repeats it for each further load.
  auto factory = base::MakeRefCounted<TableFactory>(std::vector<engine::UrlLoadResult>{{-12, ""}});
  std::string answer;
  host->AddFrontendLoader(std::make_unique<FrontendResourceLoader>(
      5, host.get(), RequestFor("test://host/a"), FrontendLoadAnnotationHash(), factory,
      base::BindOnce([](std::string* out, base::VariantValue value) { AppendScriptValue(value, out); }, &answer), 0));
  std::vector<int64_t> delays;
  for (int turns = 0; answer.empty() && turns < 10000; ++turns) {
    base::RunLoop().RunUntilIdle();
    if (!answer.empty()) break;
    ASSERT_EQ(host->frontend_loaders().size(), 1u);
    // Looked up again in each turn and not kept, because the list may hold another loader after a
    // retry.
    FrontendResourceLoader* retry = host->frontend_loaders().front().get();
    // Each retry waits longer than the one before, so a delay that differs from the last one
    // recorded marks a new retry. One that has been started already is not started twice.
    if (delays.empty() || delays.back() != retry->retry_delay_us()) {
      delays.push_back(retry->retry_delay_us());
      // Skips the wait, which would add up to more than 40 seconds over the whole series.
      retry->StartNowForTesting();
    }
  }
  // Each delay is one and a half times the last, cut to whole microseconds: 1265625 gives
  // 1898437.5 and so 1898437. The last one, 14416251, is above the limit of 10000000, so no
  // further retry follows it.
  EXPECT_THAT(delays, ::testing::ElementsAre(250000, 375000, 562500, 843750, 1265625, 1898437, 2847655, 4271482,
                                             6407223, 9610834, 14416251));
  // The first load has no delay, so eleven delays mean twelve loads.
  EXPECT_EQ(factory->loads, delays.size() + 1);
  EXPECT_EQ(answer, R"({"headers":{},"statusCode":-12})");
  EXPECT_TRUE(host->frontend_loaders().empty());

  EXPECT_EQ(NextFrontendRetryDelay(0, -12), 250000);
  // The limit applies to the delay just used, not to the new one: 9999999 is still below it and
  // gives 14999998, while 10000000 ends the retries.
  EXPECT_EQ(NextFrontendRetryDelay(9999999, -12), 14999998);
  EXPECT_EQ(NextFrontendRetryDelay(10000000, -12), std::nullopt);
  // Whether to retry depends on the error too: -6 ends the load at once, even with no delay used
  // so far.
  EXPECT_EQ(NextFrontendRetryDelay(0, -6), std::nullopt);
  EXPECT_EQ(NextFrontendRetryDelay(int64_t{1} << 62, -12), std::nullopt);
}

TEST_F(InspectableContentsTest, ClosingTheHostDropsRunningLoads) {
  std::unique_ptr<InspectableContents> host = OpenHost();
  bool answered = false;
  // The last argument is a delay of 1000000 microseconds, so the load is still waiting when the
  // host goes.
  host->AddFrontendLoader(std::make_unique<FrontendResourceLoader>(
      1, host.get(), RequestFor("test://host/a"), FrontendLoadAnnotationHash(),
      base::MakeRefCounted<TableFactory>(std::vector<engine::UrlLoadResult>{{0, "x"}}),
      base::BindOnce([](bool* answered, base::VariantValue) { *answered = true; }, &answered), 1000000));
  host.reset();
  // Gives a task that survived the host the chance to run; the answer callback must be dropped,
  // not called.
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(answered);
}

TEST_F(InspectableContentsTest, WorkspaceFoldersAreStoredOnceAndListedInByteOrder) {
  std::unique_ptr<InspectableContents> host = OpenHost();
  FrontendWorkspace* workspace = host->workspace();
  // Out of five additions three are announced: the second /a is already stored, and a relative
  // path is refused. The calls follow the order of adding, and /a/z/ loses its trailing slash.
  for (const char* path : {"/b", "/a/z/", "/a", "/a", "relative"}) workspace->AddFileSystem("kind", path);
  std::vector<std::string> added;
  for (const Call& call : calls_) {
    EXPECT_EQ(call.method, kFileSystemAddedMethod);
    EXPECT_EQ(call.arguments[0].GetString(), "");
    added.push_back(call.arguments[1].Find("fileSystemPath")->GetString());
  }
  EXPECT_THAT(added, ::testing::ElementsAre("/b", "/a/z", "/a"));
  // A stored value that is no string reads as an empty type.
  Json::Value stored = prefs_->GetDict(kDevToolsFileSystemPathsPref);
  stored["/c d"] = 5;
  // Written straight to the preferences, past the workspace, so the listing below has to read them
  // anew to show this folder.
  prefs_->Set(kDevToolsFileSystemPathsPref, stored);
  calls_.clear();
  host->HandleEmbedderMessageText(R"({"id": 3, "method": "listFileSystems"})");
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].method, kFileSystemsListedMethod);
  // The listing is sorted by path, unlike the order of adding. Only the root address is
  // percent-encoded and ends with a slash; the name and the path keep the space.
  EXPECT_EQ(Text(calls_[0].arguments),
            R"([[{"fileSystemName":"workspace:/a","fileSystemPath":"/a","rootUrl":"file:///a/","type":"kind"},)"
            R"({"fileSystemName":"workspace:/a/z","fileSystemPath":"/a/z","rootUrl":"file:///a/z/","type":"kind"},)"
            R"({"fileSystemName":"workspace:/b","fileSystemPath":"/b","rootUrl":"file:///b/","type":"kind"},)"
            R"({"fileSystemName":"workspace:/c d","fileSystemPath":"/c d","rootUrl":"file:///c%20d/","type":""}]])");
  EXPECT_EQ(calls_[1].method, kFrontendAckMethod);
  calls_.clear();
  workspace->RemoveFileSystem("/a/z");
  workspace->RemoveFileSystem("/never");
  // Removing a folder that was never stored is announced all the same.
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(Text(calls_[1].arguments), R"(["/never"])");
  // Four folders were stored, counting the one written directly, and just /a/z is gone.
  EXPECT_EQ(workspace->StoredFolders().size(), 3u);

}

TEST_F(InspectableContentsTest, FolderGrantsReachOnlyBelowTheFolder) {
  engine::ProcessSecurityPolicy* policy = engine::ProcessSecurityPolicy::GetInstance();
  // The policy is one object for the whole process, so this grant stays in place after the test.
  // The folder is given as a plain path, while the requests below carry %20 for the space.
  policy->GrantReadFolder(4242, "/work space/");
  for (const auto& [url, allowed] : std::vector<std::pair<std::string, bool>>{
           {"file:///work%20space/a.txt", true}, {"file:///work%20space", true},
           {"file:///work%20space/sub/../b", true}, {"file:///work%20space/../etc/passwd", false},
           {"file:///work%20spacex/a", false}, {"file:///etc/passwd", false}}) {
    // Addresses are decoded and their dot segments resolved before the comparison: sub/../b stays
    // inside the folder, while ../etc/passwd leaves it. The match ends at a folder boundary, so
    // "work spacex" is outside although its name starts the same.
    EXPECT_EQ(policy->CanRequestUrl(4242, url), allowed) << url;
    // A grant holds for the one process id only.
    EXPECT_FALSE(policy->CanRequestUrl(4243, url)) << url;
  }
}

TEST_F(InspectableContentsTest, IndexingAndSearchOfStoredFolders) {
  std::unique_ptr<InspectableContents> host = OpenHost();
  FrontendWorkspace* workspace = host->workspace();
  // Folders not stored answer at once, once.
  workspace->IndexPath(1, "/nowhere", "[]");
  workspace->SearchInPath(2, "/nowhere", "x");
  workspace->StopIndexing(99);
  base::RunLoop().RunUntilIdle();
  // Stopping a job that does not exist makes no call, so the two calls belong to the index and the
  // search.
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].method, kIndexingDoneMethod);
  EXPECT_EQ(Text(calls_[0].arguments), R"([1,"/nowhere"])");
  EXPECT_EQ(Text(calls_[1].arguments), R"([2,"/nowhere",[]])");
  EXPECT_EQ(workspace->running_jobs(), 0u);

  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string root = dir.GetPath().value();
  std::filesystem::create_directories(root + "/sub/deeper");
  std::filesystem::create_directories(root + "/skipped");
  // Six files, one of them empty and one with a zero byte ahead of the word. That one needs its
  // explicit length of 8, two bytes and the six of the word, because a string built from the
  // literal alone would stop at the zero.
  const std::map<std::string, std::string> files = {
      {"a.txt", "one needle here"}, {"b.txt", "nothing"}, {"sub/c.js", "needle\nneedle"},
      {"sub/deeper/d.bin", std::string("\xFF\x00needle", 8)}, {"skipped/e.txt", "needle"}, {"empty", ""}};
  for (const auto& [name, text] : files) ASSERT_TRUE(base::WriteFile(dir.GetPath().Append(name), text));
  // The folder has to be stored first; otherwise the jobs below would be answered at once, as for
  // /nowhere.
  ASSERT_TRUE(workspace->AddFileSystem("", root));

  // Swaps the host's sink for one that records calls and ends the loop at the named method. The
  // sink refers to this call's own loop, so each job needs a run_until of its own before its
  // results can arrive.
  auto run_until = [&](const char* method) {
    base::RunLoop loop;
    host->SetFrontendCallSinkForTesting([&](const std::string& name, base::VariantValue::List arguments) {
      calls_.push_back({name, std::move(arguments)});
      if (name == method) loop.Quit();
    });
    loop.Run();
  };
  calls_.clear();
  // The excluded folders come as JSON text with names relative to the root; entries that are no
  // strings are passed over.
  workspace->IndexPath(7, root, R"(["skipped", 5, {"x": 1}])");
  workspace->IndexPath(7, root, "[]");  // the same id again: ignored
  run_until(kIndexingDoneMethod);
  // The -1 tells a total that was never reported from a total of zero.
  int32_t total = -1, worked = 0;
  for (const Call& call : calls_) {
    if (call.method == kIndexingTotalWorkMethod) total = call.arguments[2].GetInt();
    // Each of these calls reports only the files done since the last one, so they are added up.
    if (call.method == kIndexingWorkedMethod) worked += call.arguments[2].GetInt();
  }
  // Out of the six files only skipped/e.txt is missing; the empty file counts as well.
  EXPECT_EQ(total, 5);  // skipped/ left out
  EXPECT_EQ(worked, 5);
  EXPECT_EQ(calls_.back().method, kIndexingDoneMethod);
  EXPECT_EQ(workspace->running_jobs(), 0u);

  // A search finds what grep finds.
  calls_.clear();
  workspace->SearchInPath(8, root, "needle");
  run_until(kSearchCompletedMethod);
  std::vector<std::string> found;
  // The third argument holds the paths of the files found. A file is listed once however often it
  // matches, as sub/c.js does with its two lines.
  for (const base::VariantValue& file : calls_.back().arguments[2].GetList()) found.push_back(file.GetString());
  // Sorting in the C locale gives byte order, which the search's own list has to match. The folder
  // excluded from indexing above is searched too.
  const std::string grep = CommandOutput("grep -rlF needle '" + root + "' | LC_ALL=C sort");
  std::string listed;
  for (const std::string& file : found) listed += file + "\n";
  EXPECT_EQ(listed, grep);
  // Keeps the comparison from passing on two empty lists; the four are a.txt, sub/c.js,
  // sub/deeper/d.bin and skipped/e.txt.
  EXPECT_EQ(found.size(), 4u);

  // An excluded-folders text that is no list excludes nothing.
  calls_.clear();
  workspace->IndexPath(9, root, "not json");
  run_until(kIndexingDoneMethod);
  for (const Call& call : calls_) {
    if (call.method == kIndexingTotalWorkMethod) {
      // Nothing is excluded now, so skipped/e.txt is counted again.
      EXPECT_EQ(call.arguments[2].GetInt(), 6);
    }
  }
}

// Every file of BRONTILE_EMBEDDER_MESSAGE_CORPUS (the fuzzer's seeds in CI) through the fuzzer's
// checks.
TEST(EmbedderMessageCorpusTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_EMBEDDER_MESSAGE_CORPUS");
  // Without the variable the test is reported as skipped, not as passed.
  if (!directory) GTEST_SKIP() << "BRONTILE_EMBEDDER_MESSAGE_CORPUS is not set";
  // A directory without files fails, so a wrong path does not go unnoticed.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedEmbedderMessage), 0u);
}

TEST(FrontendLoadTest, AnnotationHash) {
  // The hash starts at 0, and each character adds its value after a multiplication by 31: "a" is
  // 97 and "ab" is 97 * 31 + 98 = 3105.
  EXPECT_EQ(TrafficAnnotationHash("a"), 97);
  EXPECT_EQ(TrafficAnnotationHash("ab"), 97 * 31 + 98);
  // Characters above 127 count as negative bytes.
  EXPECT_EQ(TrafficAnnotationHash("a\xFF"), 97 * 31 - 1);
  EXPECT_EQ(EncodeBase64(""), "");
  // Two bytes fill three base64 characters and one padding sign; three bytes, as below, need no
  // padding.
  EXPECT_EQ(EncodeBase64("ab"), "YWI=");
  EXPECT_EQ(EncodeBase64("abc"), "YWJj");
}

}  // namespace
}  // namespace runtime
