// The clipboard, command-line and environment modules, called from script in a real environment.
#include <gtest/gtest.h>
#include <node.h>

#include <string>

#include "base/command_line.h"
#include "base/environment.h"
#include "engine/common/clipboard.h"
#include "runtime/common/clipboard_module.h"
#include "runtime/common/host_lookup_converters.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/process_kind.h"
#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

using engine::Clipboard;
using engine::ClipboardBuffer;
using test::ScriptTest;

class CommonModulesTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    RegisterCommonModules();
    InstallLinkedModules(node::GetCurrentEnvironment(context()));
    ASSERT_FALSE(Run("globalThis.clipboard = process._linkedBinding('brontile_common_clipboard');"
                     "globalThis.commandLine = process._linkedBinding('brontile_common_command_line');"
                     "globalThis.environment = process._linkedBinding('brontile_common_environment');")
                     .IsEmpty())
        << last_error();
    Clipboard::Get()->Clear(ClipboardBuffer::kCopyPaste);
    Clipboard::Get()->Clear(ClipboardBuffer::kSelection);
  }
  void TearDown() override {
    Clipboard::Get()->Clear(ClipboardBuffer::kCopyPaste);
    Clipboard::Get()->Clear(ClipboardBuffer::kSelection);
    SetApplicationReadyQuery(nullptr);
    ScriptTest::TearDown();
  }
};

TEST_F(CommonModulesTest, ClipboardCases) {
  struct Case {
    const char* name;
    const char* script;
    const char* expected;
  } cases[] = {
      {"names in order", "Object.keys(clipboard).map((k) => k.length).join()",
       "16,3,4,5,8,9,7,8,8,9,12,13,9,10,12,13,10,11,5"},
      {"bookmark without text writes nothing", "clipboard.write({bookmark: 'b', rtf: 5});"
       "JSON.stringify([clipboard.availableFormats(), clipboard.readBookmark()])",
       R"([[],{"title":"","url":""}])"},
      {"text with a bookmark", "clipboard.write({text: 'https://a.example/', bookmark: 'A'});"
       "JSON.stringify(clipboard.readBookmark()) + clipboard.readText()",
       R"({"title":"A","url":"https://a.example/"}https://a.example/)"},
      {"one write replaces the buffer", "clipboard.writeText('t'); clipboard.writeHTML('<b>h</b>');"
       "JSON.stringify([clipboard.readText(), clipboard.readHTML(), clipboard.has('text/html')])",
       R"(["","<b>h</b>",true])"},
      {"\"Selection\" is the standard buffer", "clipboard.writeText('std', 'Selection');"
       "clipboard.writeText('sel', 'selection');"
       "[clipboard.readText(), clipboard.readText('selection'), clipboard.readText('SELECTION')].join()",
       "std,sel,std"},
      {"a number is no type and stays an argument", "clipboard.writeText('n', 1);"
       "clipboard.readText(1) + clipboard.availableFormats('selection').length",
       "n0"},
      {"read ignores the type", "clipboard.writeBuffer('app/x', Buffer.from('sel'), 'selection');"
       "clipboard.read('app/x', 'selection') + '|' + clipboard.readBuffer('app/x', 'selection').length + '|' +"
       "clipboard.read.call(null, 'app/x')",
       "|0|"},
      {"raw formats", "clipboard.writeBuffer('app/x', Buffer.from([0x61, 0x62]));"
       "clipboard.read('app/x') + clipboard.readBuffer('app/x').toString('hex') + clipboard.has('app/x')",
       "ab6162true"},
      {"find text", "clipboard.writeFindText('x'); JSON.stringify(clipboard.readFindText())", R"("")"},
  };
  for (const Case& c : cases) {
    Clipboard::Get()->Clear(ClipboardBuffer::kCopyPaste);
    Clipboard::Get()->Clear(ClipboardBuffer::kSelection);
    EXPECT_EQ(RunAs<std::string>(c.script), c.expected) << c.name;
  }
}

TEST_F(CommonModulesTest, ClipboardFormatsOnThePlatformSide) {
  // RTF goes out as UTF-8.
  Run("clipboard.writeRTF('{\\\\rtf1 caf\\u00e9}')");
  EXPECT_EQ(Clipboard::Get()->ReadRtf(ClipboardBuffer::kCopyPaste), "{\\rtf1 caf\xC3\xA9}");
  EXPECT_EQ(RunAs<std::string>("clipboard.readRTF()"), "{\\rtf1 caf\xC3\xA9}");

  // Only 8-bit text: read as text.
  Clipboard::Get()->Clear(ClipboardBuffer::kCopyPaste);
  Clipboard::Get()->Write(ClipboardBuffer::kCopyPaste, engine::kAnsiTextFormat, "ansi \xC3\xA9");
  EXPECT_EQ(RunAs<std::string>("clipboard.readText()"), "ansi \xC3\xA9");

  // Fragment offsets: in order, reversed (to the markup's end), past the end.
  const struct {
    uint32_t start, end;
    const char* expected;
  } fragments[] = {{3, 6, "def"}, {3, 1, "defghij"}, {20, 25, ""}, {0, 100, "abcdefghij"}};
  for (const auto& f : fragments) {
    Clipboard::Get()->WriteHtml(ClipboardBuffer::kCopyPaste, {u"abcdefghij", "", f.start, f.end});
    EXPECT_EQ(RunAs<std::string>("clipboard.readHTML()"), f.expected) << f.start << "-" << f.end;
  }
}

TEST_F(CommonModulesTest, ClipboardErrorsAndImages) {
  EXPECT_EQ(RunExpectingError("clipboard.writeBuffer('app/x', 'text')"),
            "Error: " + std::string(kClipboardNotABufferMessage));
  EXPECT_TRUE(Clipboard::Get()->ReadAvailableTypes(ClipboardBuffer::kCopyPaste).empty());
  EXPECT_NE(RunExpectingError("clipboard.writeText(5)"), "");
  EXPECT_NE(RunExpectingError("clipboard.has()"), "");

  // Images wait for the application in the browser process.
  EXPECT_EQ(RunExpectingError("clipboard.readImage()"), "Error: " + std::string(kClipboardImageNotReadyMessage));
  SetApplicationReadyQuery([] { return true; });
  EXPECT_EQ(RunAs<std::string>("String(clipboard.readImage().isBlank())"), "true");
  Run("const images = process._linkedBinding('brontile_common_image').imageModule;"
      "clipboard.writeImage(images.createFromPixels(Buffer.alloc(2 * 3 * 4, 0xff), {width: 2, height: 3}))");
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(clipboard.readImage().dimensions())"), R"({"width":2,"height":3})");
  EXPECT_EQ(RunAs<std::string>("clipboard.availableFormats().join()"), "image/png");
  // Writing nothing leaves the buffer alone.
  Run("clipboard.writeImage(null)");
  EXPECT_EQ(RunAs<std::string>("clipboard.availableFormats().join()"), "image/png");
}

TEST_F(CommonModulesTest, CommandLineSwitches) {
  EXPECT_EQ(RunAs<std::string>("Object.keys(commandLine).map((k) => k.length).join()"), "9,14,12,12,14");
  EXPECT_EQ(RunAs<std::string>(
                "commandLine.appendSwitch('cache-PATH', 'rel/dir');"
                "commandLine.appendSwitch('log-file', null);"
                "commandLine.appendSwitch('other-path');"
                "commandLine.appendSwitch('plain-switch', 42);"
                "commandLine.appendSwitch('named', 'value');"
                "JSON.stringify([commandLine.getSwitchValue('cache-PATH'), commandLine.hasSwitch('log-file'),"
                "  commandLine.getSwitchValue('log-file'), commandLine.hasSwitch('other-path'),"
                "  commandLine.getSwitchValue('other-path'), commandLine.hasSwitch('plain-switch'),"
                "  commandLine.getSwitchValue('plain-switch'), commandLine.getSwitchValue('named'),"
                "  commandLine.hasSwitch('named\\0ignored'), commandLine.getSwitchValue('named\\0x')])"),
            R"(["rel/dir",true,"",true,"",true,"","value",true,"value"])");
  base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  EXPECT_EQ(command_line->GetSwitchValue("cache-PATH"), "rel/dir") << "the engine reads what script appended";
  EXPECT_EQ(RunAs<std::string>("commandLine.removeSwitch('named'); commandLine.appendArgument('--not-a-switch');"
                               "String(commandLine.hasSwitch('named'))"),
            "false");
  EXPECT_EQ(command_line->GetArgs().back(), "--not-a-switch");
  EXPECT_NE(RunExpectingError("commandLine.hasSwitch(1)"), "");
  for (const char* name : {"cache-PATH", "log-file", "other-path", "plain-switch"}) command_line->RemoveSwitch(name);
}

TEST_F(CommonModulesTest, EnvironmentVariables) {
  base::ScopedEnvironmentVariable cleanup("BRONTILE_MODULE_TEST_VAR", std::nullopt);
  EXPECT_EQ(RunAs<std::string>("JSON.stringify([environment.getVar('BRONTILE_MODULE_TEST_VAR'),"
                               "  environment.hasVar('BRONTILE_MODULE_TEST_VAR'),"
                               "  environment.setVar('BRONTILE_MODULE_TEST_VAR', 'caf\\u00e9'),"
                               "  environment.getVar('BRONTILE_MODULE_TEST_VAR'), process.env.BRONTILE_MODULE_TEST_VAR,"
                               "  environment.unsetVar('BRONTILE_MODULE_TEST_VAR'),"
                               "  environment.hasVar('BRONTILE_MODULE_TEST_VAR'), environment.setVar('', 'x')])"),
            "[null,false,true,\"caf\xC3\xA9\",\"caf\xC3\xA9\",true,false,false]");
  EXPECT_NE(RunExpectingError("environment.setVar('A')"), "");
}

TEST_F(CommonModulesTest, HostLookupOptions) {
  using net::dns::LookupParameters;
  std::unique_ptr<LookupParameters> options;
  EXPECT_FALSE(ScriptToResolveHostOptions(isolate(), Run("'A'"), &options));
  EXPECT_FALSE(options);
  ASSERT_TRUE(ScriptToResolveHostOptions(isolate(), Run("({})"), &options));
  ASSERT_TRUE(options);
  EXPECT_EQ(options->query_type, LookupParameters().query_type);
  ASSERT_TRUE(ScriptToResolveHostOptions(
      isolate(), Run("({queryType: 'AAAA', source: 'localOnly', cacheUsage: 'staleAllowed', secureDnsPolicy: 'disable'})"),
      &options));
  EXPECT_EQ(options->query_type, net::dns::DnsQueryType::kAaaa);
  EXPECT_EQ(options->source, net::dns::kSourceLocalOnly);
  EXPECT_EQ(options->cache_usage, net::dns::kCacheStaleAllowed);
  EXPECT_EQ(options->secure_dns_policy, net::dns::kPolicyDisable);
  // A second conversion replaces the record; letter case counts, unknown texts and non-strings
  // keep the defaults.
  LookupParameters* first = options.get();
  ASSERT_TRUE(ScriptToResolveHostOptions(isolate(), Run("({queryType: 'aaaa', source: 1, cacheUsage: 'never'})"), &options));
  EXPECT_NE(options.get(), first);
  EXPECT_EQ(options->query_type, LookupParameters().query_type);
  EXPECT_EQ(options->source, net::dns::kSourceAny);
  EXPECT_EQ(options->cache_usage, net::dns::kCacheAllowed);

  v8::Local<v8::Object> endpoint =
      ResolvedEndpointToScript(isolate(), net::IPEndpoint(*net::IPAddress::FromLiteral("::1"), 0));
  SetGlobal("endpoint", endpoint);
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(endpoint)"), R"({"address":"::1","family":"IPv6"})");
}

}  // namespace
}  // namespace runtime
