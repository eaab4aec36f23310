#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "engine/common/clipboard.h"
#include "ipc/core/core.h"
#include "runtime/common/menu_converters.h"
#include "runtime/common/net_converters.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/common/upload_stream_reader.h"

namespace runtime {
namespace {

using test::ScriptTest;

class RequestConvertersTest : public ScriptTest {
 protected:
  std::string Json(v8::Local<v8::Value> value) {
    SetGlobal("converted", value);
    return RunAs<std::string>("JSON.stringify(converted)");
  }
};

TEST_F(RequestConvertersTest, ResponseHeaders) {
  auto headers = base::MakeRefCounted<engine::HttpResponseHeaders>();
  headers->AddHeader("Set-Cookie", "a=1");
  headers->AddHeader("Content-Type", "text/plain");
  headers->AddHeader("set-cookie", "b=2");
  EXPECT_EQ(Json(ResponseHeadersToScript(isolate(), headers.get())),
            R"({"content-type":["text/plain"],"set-cookie":["a=1","b=2"]})");
  EXPECT_EQ(Json(ResponseHeadersToScript(isolate(), nullptr)), "{}");

  const struct {
    const char* script;
    bool ok;
    const char* lines;  // name: value; ...
  } kCases[] = {
      {"({X: [1, 'a'], y: true})", true, "X: 1; X: a; y: true; "},
      {"({'x-empty': []})", true, ""},
      {"({a: 'ok', b: 'bad\\r\\nInjected: 1', c: 'never'})", false, "a: ok; "},
      {"({a: 'nul\\0'})", false, ""},
      {"({a: ['ok', 'bad\\n']})", false, "a: ok; "},
      {"({'bad name': 'v'})", false, ""},
      {"({'x\\r\\ny': 'v'})", false, ""},
      {"({a: {toString() { throw new Error('no'); }}})", false, ""},
      {"7", false, ""},
      {"'text'", false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    v8::TryCatch try_catch(isolate());
    auto block = base::MakeRefCounted<engine::HttpResponseHeaders>();
    EXPECT_EQ(ScriptToResponseHeaders(isolate(), Run(c.script), block.get()), c.ok);
    std::string lines;
    for (const auto& [name, value] : block->lines()) lines += name + ": " + value + "; ";
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(RequestConvertersTest, RequestHeadersAndRequests) {
  engine::HttpRequestHeaders headers;
  headers.SetHeader("Accept", "old");
  ASSERT_TRUE(ScriptToHeaderMap(isolate(), Run("({accept: 'text/html', 'X-Count': 3, 'X-Name': 'n'})"), &headers));
  EXPECT_EQ(Json(HeaderPairsToScript(isolate(), headers)), R"({"Accept":"text/html","X-Name":"n"})");
  EXPECT_FALSE(ScriptToHeaderMap(isolate(), Run("'x'"), &headers));

  engine::ResourceRequest request;
  request.method = "POST";
  request.url = *engine::PageUrl::Parse("https://example.com:8443/a?b=1");
  request.referrer = *engine::PageUrl::Parse("https://example.com/");
  request.headers = headers;
  EXPECT_EQ(Json(RequestToScript(isolate(), request)),
            R"({"method":"POST","url":"https://example.com:8443/a?b=1","referrer":"https://example.com/",)"
            R"("headers":{"Accept":"text/html","X-Name":"n"}})");
  request.body = base::MakeRefCounted<engine::UploadBody>();
  request.body->AppendDataPipe("blob-1");
  SetGlobal("request", RequestToScript(isolate(), request));
  // The holder's own id, a decimal counter text, stands for the element.
  EXPECT_EQ(RunAs<std::string>("JSON.stringify([request.uploadData[0].type, /^[1-9][0-9]*$/.test(request.uploadData[0].blobUUID), "
                               "typeof request.uploadData[0].dataPipe])"),
            R"(["blob",true,"object"])");

  EXPECT_EQ(Json(HttpVersionToScript(isolate(), {1, 1})), R"({"major":1,"minor":1})");
  EXPECT_EQ(Json(HttpVersionToScript(isolate(), {0, 2})), R"({"major":2,"minor":0})");

  engine::RedirectInfo redirect;
  redirect.status_code = 307;
  redirect.new_method = "GET";
  redirect.new_url = *engine::PageUrl::Parse("https://b.example/next");
  redirect.new_site_for_cookies = *engine::PageUrl::Parse("https://b.example/");
  redirect.new_referrer = "https://a.example/";
  redirect.insecure_scheme_was_upgraded = true;
  EXPECT_EQ(Json(RedirectInfoToScript(isolate(), redirect)),
            R"({"statusCode":307,"newMethod":"GET","newUrl":"https://b.example/next",)"
            R"("newSiteForCookies":"https://b.example/","newReferrer":"https://a.example/",)"
            R"("insecureSchemeWasUpgraded":true,"isSignedExchangeFallbackRedirect":false})");
}

TEST_F(RequestConvertersTest, Referrers) {
  engine::Referrer referrer;
  ASSERT_TRUE(ScriptToReferrer(isolate(), Run("({url: 'https://a.example/p', policy: 'Strict-Origin'})"), &referrer));
  EXPECT_EQ(referrer.url.spec(), "https://a.example/p");
  EXPECT_EQ(referrer.policy, engine::kReferrerPolicyStrictOrigin);
  EXPECT_EQ(Json(ReferrerToScript(isolate(), referrer)), R"({"url":"https://a.example/p","policy":"strict-origin"})");
  for (const char* script : {"({url: 'https://a.example/'})", "({url: 'https://a.example/', policy: 'sometimes'})",
                             "({url: 'not a url', policy: 'origin'})", "({policy: 'origin'})", "'origin'"}) {
    engine::Referrer kept;
    kept.policy = 5;
    EXPECT_FALSE(ScriptToReferrer(isolate(), Run(script), &kept)) << script;
    EXPECT_EQ(kept.policy, 5);
  }
  // Every value reads back, except the default, which has no name to read.
  for (int32_t policy = 0; policy <= engine::kReferrerPolicyLast; ++policy) {
    SetGlobal("policy", ReferrerPolicyToScript(isolate(), policy));
    int32_t back = -1;
    bool read = ScriptToReferrer(isolate(), Run("({url: 'https://a.example/', policy})"), &referrer);
    if (read) back = referrer.policy;
    EXPECT_EQ(back, policy == engine::kReferrerPolicyDefault ? -1 : policy);
  }
  EXPECT_EQ(ReferrerPolicyText(-1), ReferrerPolicyText(9));
  EXPECT_EQ(ReferrerPolicyText(9), ReferrerPolicyText(engine::kReferrerPolicyDefault));
}

TEST_F(RequestConvertersTest, UploadBodies) {
  auto body = base::MakeRefCounted<engine::UploadBody>();
  body->AppendBytes({'h', 'i'});
  const uint64_t kOffset = (uint64_t{1} << 32) + 5;
  // 2000-01-01 in microseconds since 1601.
  const int64_t kTime = 946684800LL * 1000000 + 11644473600000000;
  body->AppendFile(base::FilePath("/tmp/caf\xC3\xA9.bin"), kOffset, engine::UploadElement::kToTheEnd, kTime);
  SetGlobal("body", RequestBodyToScript(isolate(), body));
  EXPECT_EQ(RunAs<std::string>("JSON.stringify([body[0].type, Buffer.from(body[0].bytes).toString(), body[1]])"),
            R"(["rawData","hi",{"type":"file","file":"/tmp/café.bin","filePath":"/tmp/café.bin",)"
            R"("offset":4294967301,"length":-1,"modificationTime":946684800}])");
  EXPECT_TRUE(RequestBodyToScript(isolate(), nullptr)->IsNull());

  // Back again: the offset and the to-the-end length survive.
  base::RefPtr<engine::UploadBody> back;
  ASSERT_TRUE(ScriptToUploadData(isolate(), Run("body"), &back));
  ASSERT_EQ(back->elements().size(), 2u);
  EXPECT_EQ(back->elements()[0].bytes, (std::vector<uint8_t>{'h', 'i'}));
  const engine::UploadElement& file = back->elements()[1];
  EXPECT_EQ(file.path.value(), "/tmp/caf\xC3\xA9.bin");
  EXPECT_EQ(file.offset, kOffset);
  EXPECT_EQ(file.length, engine::UploadElement::kToTheEnd);
  EXPECT_EQ(file.modification_time, kTime);

  const struct {
    const char* script;
    bool ok;
    size_t elements;
  } kCases[] = {
      {"[{type: 'file', filePath: '/a'}]", true, 1},
      {"[{type: 'blob', blobUUID: 'x'}, {type: 'something'}]", true, 0},
      {"[]", true, 0},
      {"[{type: 'rawData', bytes: new Uint8Array([1])}, {type: 'file'}]", false, 1},
      {"[{type: 'rawData'}]", false, 0},
      {"[{type: 'rawData', bytes: 'text'}]", false, 0},
      {"[{type: 7}]", false, 0},
      {"['file']", false, 0},
      {"({type: 'file', filePath: '/a'})", false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    base::RefPtr<engine::UploadBody> out;
    EXPECT_EQ(ScriptToUploadData(isolate(), Run(c.script), &out), c.ok);
    EXPECT_EQ(out ? out->elements().size() : 0u, c.elements);
  }
  base::RefPtr<engine::UploadBody> defaults;
  ASSERT_TRUE(ScriptToUploadData(isolate(), Run("[{type: 'file', filePath: '/a', length: 10, offset: -1, "
                                                "modificationTime: 1e300}]"),
                                 &defaults));
  const engine::UploadElement& element = defaults->elements()[0];
  EXPECT_EQ(element.length, 10u);
  EXPECT_EQ(element.offset, ~uint64_t{0});  // sign-extended
  EXPECT_EQ(element.modification_time, std::numeric_limits<int64_t>::max());
}

TEST_F(RequestConvertersTest, MenuSourcesAndPermissions) {
  const struct {
    const char* script;
    int32_t type;  // -1: refused
  } kCases[] = {
      {"'none'", 0},       {"'mouse'", 1},     {"'touch'", 3},         {"'touchMenu'", 4},
      {"'longPress'", 5},  {"'stylus'", 8},    {"'adjustSelection'", 9}, {"'adjustSelectionReset'", 10},
      {"'Mouse'", -1},     {"'mouse '", -1},   {"''", -1},             {"1", -1},
      {"({})", -1},        {"'touchmenu'", -1},
  };
  for (const auto& c : kCases) {
    int32_t type = -1;
    EXPECT_EQ(ScriptToMenuSourceType(isolate(), Run(c.script), &type), c.type >= 0) << c.script;
    EXPECT_EQ(type, c.type) << c.script;
    if (c.type >= 0) {
      int32_t back = -1;
      EXPECT_TRUE(ScriptToMenuSourceType(isolate(), MenuSourceTypeToScript(isolate(), c.type), &back));
      EXPECT_EQ(back, c.type);
    }
  }
  EXPECT_EQ(PermissionTypeText(0), "unknown");
  EXPECT_EQ(PermissionTypeText(42), "unknown");
  // What pages ask for, by the types the runtime asks with.
  for (const auto& [type, name] : std::initializer_list<std::pair<int32_t, std::string_view>>{
           {3, "notifications"}, {8, "media"}, {9, "media"}, {35, "pointerLock"}, {36, "fullscreen"},
           {37, "openExternal"}, {41, "keyboardLock"}})
    EXPECT_EQ(PermissionTypeText(type), name) << type;
  EXPECT_EQ(PermissionTypeText(38), "unknown");
  EXPECT_NE(PermissionTypeText(1), PermissionTypeText(2));
  int32_t status = 7;
  EXPECT_TRUE(ScriptToPermissionStatus(isolate(), Run("true"), &status));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(ScriptToPermissionStatus(isolate(), Run("false"), &status));
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(ScriptToPermissionStatus(isolate(), Run("'yes'"), &status));
  EXPECT_EQ(status, 1);

  engine::MediaRequestRecord request;
  request.security_origin = *engine::PageUrl::Parse("https://a.example");
  request.is_main_frame = true;
  request.video_type = 2;
  EXPECT_EQ(Json(FramePermissionDetailsToScript(isolate(), request)),
            R"({"frame":null,"securityOrigin":"https://a.example/","isMainFrame":true,"requestedVideo":true,"requestedAudio":false})");
}

TEST_F(RequestConvertersTest, ContextMenus) {
  engine::Clipboard* clipboard = engine::Clipboard::Get();
  clipboard->Clear(engine::ClipboardBuffer::kCopyPaste);
  uint64_t reads = clipboard->available_types_reads();
  SetGlobal("flags", EditFlagsToScript(isolate(), engine::kCanCopy | engine::kCanPaste | engine::kCanTranslate));
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(flags)"),
            R"({"canUndo":false,"canRedo":false,"canCut":false,"canCopy":true,"canPaste":false,)"
            R"("canDelete":false,"canSelectAll":false,"canEditRichly":false})");
  EXPECT_EQ(clipboard->available_types_reads(), reads + 1);
  // Without the flag the clipboard is not asked.
  EditFlagsToScript(isolate(), engine::kCanCopy);
  EXPECT_EQ(clipboard->available_types_reads(), reads + 1);
  clipboard->Write(engine::ClipboardBuffer::kCopyPaste, u"text/plain", "x");
  SetGlobal("flags", EditFlagsToScript(isolate(), engine::kCanPaste));
  EXPECT_TRUE(RunAs<bool>("flags.canPaste"));
  clipboard->Clear(engine::ClipboardBuffer::kCopyPaste);

  engine::ContextMenuParams params;
  params.x = 3;
  params.y = 4;
  params.link_url = *engine::PageUrl::Parse("https://a.example/link");
  params.link_text = u"caf\u00e9";
  params.media_type = engine::kMediaTypeVideo;
  params.has_image_contents = true;
  params.media_flags = engine::kMediaPaused | engine::kMediaLoop;
  params.dictionary_suggestions = {"one", "two"};
  params.source_type = engine::kMenuSourceKeyboard;
  params.referrer_policy = engine::kReferrerPolicyOrigin;
  params.selection_rect = {1, 2, 3, 4};
  SetGlobal("menu", ContextMenuParamsToScript(isolate(), params));
  EXPECT_EQ(RunAs<std::string>("Object.keys(menu).join()"),
            "x,y,linkURL,linkText,pageURL,frameURL,srcURL,mediaType,mediaFlags,hasImageContents,isEditable,"
            "editFlags,selectionText,titleText,altText,suggestedFilename,misspelledWord,selectionRect,"
            "dictionarySuggestions,spellcheckEnabled,frameCharset,referrerPolicy,formControlType,inputFieldType,"
            "menuSourceType");
  EXPECT_EQ(RunAs<std::string>("JSON.stringify([menu.linkURL, menu.linkText, menu.mediaType, menu.hasImageContents, "
                               "menu.mediaFlags.isPaused, menu.mediaFlags.isLooping, menu.mediaFlags.inError, "
                               "menu.dictionarySuggestions, menu.referrerPolicy, menu.formControlType, "
                               "menu.inputFieldType, menu.menuSourceType, menu.selectionRect])"),
            R"(["https://a.example/link","café","video",false,true,true,false,["one","two"],"origin","none",)"
            R"("none","keyboard",{"x":1,"y":2,"width":3,"height":4}])");
  EXPECT_EQ(RunAs<std::string>("JSON.stringify([menu.pageURL, menu.srcURL, menu.titleText])"), R"(["","",""])");
  params.media_type = engine::kMediaTypeImage;
  params.form_control_type = engine::kInputPassword;
  SetGlobal("menu", ContextMenuParamsToScript(isolate(), params));
  EXPECT_EQ(RunAs<std::string>("JSON.stringify([menu.mediaType, menu.hasImageContents, menu.formControlType, "
                               "menu.inputFieldType])"),
            R"(["image",true,"password","password"])");

  const struct {
    std::optional<int32_t> type;
    const char* field;
  } kFields[] = {{std::nullopt, "none"}, {engine::kInputText, "plain"},   {engine::kInputButton, "plain"},
                 {engine::kTextArea, "multiline"}, {engine::kButtonButton, "none"}, {engine::kSelectOne, "none"},
                 {engine::kInputPassword, "password"}, {99, "none"}};
  for (const auto& c : kFields) EXPECT_EQ(InputFieldKindText(c.type), c.field);
  for (int32_t media = -1; media <= 8; ++media) {
    SetGlobal("media", ContextMenuMediaTypeToScript(isolate(), media));
    EXPECT_EQ(RunAs<std::string>("media") == "none", media < 1 || media > 6) << media;
  }
}

// A stream source driven by the test: the reader's data pipe is real, the size and the
// disconnection come when the test says.
class TestStreamSource : public engine::UploadStreamSource {
 public:
  struct Shared {
    ipc::core::IpcHandle producer = 0;
    SizeCallback size_callback;
    base::OnceClosure disconnect;
    bool destroyed = false;
  };
  explicit TestStreamSource(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~TestStreamSource() override { shared_->destroyed = true; }
  void GetSize(SizeCallback callback) override { shared_->size_callback = std::move(callback); }
  void StartReading(ipc::core::IpcHandle producer) override { shared_->producer = producer; }
  void SetDisconnectHandler(base::OnceClosure handler) override { shared_->disconnect = std::move(handler); }

 private:
  std::shared_ptr<Shared> shared_;
};

class UploadStreamReaderTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    if (with_ipc_core_) {
      ipc::core::IpcCoreConfiguration configuration;
      configuration.is_broker = true;
      ipc::core::InitializeIpcCore(configuration);  // once per process; later calls change nothing
    }
    auto body = base::MakeRefCounted<engine::UploadBody>();
    body->AppendStream(std::make_unique<TestStreamSource>(source_));
    SetGlobal("body", RequestBodyToScript(isolate(), body));
    ASSERT_EQ(RunAs<std::string>("body[0].type"), "stream");
    Run("globalThis.reader = body[0].body; globalThis.view = new Uint8Array(8); globalThis.results = [];"
        "globalThis.read = (v = view) => reader.read(v).then((n) => results.push(n), "
        "(e) => results.push(e.message));");
  }
  void TearDown() override {
    if (source_->producer) ipc::core::Close(source_->producer);
    ScriptTest::TearDown();
  }

  void Write(const std::string& bytes) {
    uint32_t count = static_cast<uint32_t>(bytes.size());
    ASSERT_EQ(ipc::core::WriteData(source_->producer, bytes.data(), &count, nullptr), ipc::core::kOk);
    ASSERT_EQ(count, bytes.size());
  }
  void ReportSize(int32_t status, uint64_t size) {
    ASSERT_TRUE(source_->size_callback);
    std::move(source_->size_callback).Run(status, size);
  }
  // Runs the main thread's tasks until `results` has `count` entries (the pipe's readiness may
  // arrive from the IPC thread).
  std::string Results(size_t count) {
    for (int i = 0; i < 400; ++i) {
      RunMainThreadTasks();
      isolate()->PerformMicrotaskCheckpoint();
      if (RunAs<double>("results.length") >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return RunAs<std::string>("JSON.stringify(results)");
  }

  bool with_ipc_core_ = true;
  std::shared_ptr<TestStreamSource::Shared> source_ = std::make_shared<TestStreamSource::Shared>();
};

// Before the process has its IPC node no data pipe can be made: every read fails alike.
class UploadStreamReaderWithoutCoreTest : public UploadStreamReaderTest {
 protected:
  void SetUp() override {
    with_ipc_core_ = false;
    UploadStreamReaderTest::SetUp();
  }
};

TEST_F(UploadStreamReaderWithoutCoreTest, APipeThatCannotBeMadeFailsEveryRead) {
  ipc::core::IpcHandle producer = 0, consumer = 0;
  if (ipc::core::CreateDataPipe(nullptr, &producer, &consumer) == ipc::core::kOk) {
    ipc::core::Close(producer);
    ipc::core::Close(consumer);
    GTEST_SKIP() << "this process already has its IPC node";
  }
  Run("read(); read()");
  EXPECT_EQ(Results(2), R"(["net::ERR_INSUFFICIENT_RESOURCES","net::ERR_INSUFFICIENT_RESOURCES"])");
}

TEST_F(UploadStreamReaderTest, AReadWaitsForBytesThenTheSizeEndsTheStream) {
  Run("read()");
  EXPECT_EQ(Results(0), "[]");  // pending: nothing in the pipe yet
  ASSERT_NE(source_->producer, 0u);
  Write("hello");
  EXPECT_EQ(Results(1), "[5]");
  EXPECT_EQ(RunAs<std::string>("Buffer.from(view.subarray(0, 5)).toString()"), "hello");

  // A second read while the first waits is refused at once; the first still completes.
  Run("read(); read()");
  EXPECT_EQ(Results(2), R"([5,"A read of this upload stream is already pending"])");
  Write("abcdef");
  EXPECT_EQ(Results(3), R"([5,"A read of this upload stream is already pending",6])");

  // With the size known, a read takes no more than what is left, then the stream has ended.
  ReportSize(0, 14);
  Write("xyz!");
  Run("read(new Uint8Array(16))");
  EXPECT_EQ(Results(4), R"([5,"A read of this upload stream is already pending",6,3])");
  Run("read()");
  EXPECT_EQ(Results(5), R"([5,"A read of this upload stream is already pending",6,3,0])");
}

TEST_F(UploadStreamReaderTest, SizeZeroEndsAPendingRead) {
  Run("read()");
  ReportSize(0, 0);
  EXPECT_EQ(Results(1), "[0]");
  EXPECT_TRUE(source_->destroyed);  // the source is let go once the stream has ended
  Run("read()");
  EXPECT_EQ(Results(2), "[0,0]");
}

TEST_F(UploadStreamReaderTest, ASourceGoneBeforeItsSizeFailsTheStream) {
  Run("read()");
  Write("ab");
  EXPECT_EQ(Results(1), "[2]");
  Run("read()");
  std::move(source_->disconnect).Run();
  EXPECT_EQ(Results(2), R"([2,"net::ERR_FAILED"])");
  Run("read()");
  EXPECT_EQ(Results(3), R"([2,"net::ERR_FAILED","net::ERR_FAILED"])");
}

TEST_F(UploadStreamReaderTest, ASizeBelowWhatWasReadFailsTheStream) {
  Run("read()");
  Write("abcd");
  EXPECT_EQ(Results(1), "[4]");
  Run("read()");
  ReportSize(0, 2);
  EXPECT_EQ(Results(2), R"([4,"net::ERR_FAILED"])");
}

TEST_F(UploadStreamReaderTest, ArgumentErrors) {
  EXPECT_NE(RunExpectingError("reader.read.call({}, view)").find("Receiver is not"), std::string::npos);
  EXPECT_NE(RunExpectingError("reader.read(5)").find("Argument at index 0"), std::string::npos);
  EXPECT_NE(RunExpectingError("reader.read()").find("index 0"), std::string::npos);
}

}  // namespace
}  // namespace runtime
