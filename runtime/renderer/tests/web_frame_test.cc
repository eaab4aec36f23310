// The web-frame object on the engine's page harness, in the framework's world 999 of a real frame:
// frame-gone objects, world policies, style sheets, page-scale limits, the dictionary list reader
// and the spell-check provider with its client and holder.
#include "runtime/renderer/web_frame_object.h"

#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/testing/page_harness.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/value_converters.h"
#include "runtime/renderer/renderer_message_service.h"
#include "runtime/renderer/spell_check_client.h"
#include "runtime/renderer/text_service.h"

namespace runtime {
namespace {

// Drives the web-frame object through script and reads results back as text. The fixture writes a
// temporary page, loads it and puts the object on the global of the framework's world; Run then
// evaluates source in a chosen world and turns exceptions into "threw ..." strings, so errors are
// compared like values. Work that finishes later is observed by polling a global that a script
// handler sets. The spell-check tests install a provider that records requests and holds their
// callbacks, so a test decides when, and with which words, a check is answered. Globals last as
// long as their document: a new Load starts without them.
constexpr int kMain = engine::kMainWorldId;
constexpr int kFramework = kIsolatedWorldId;

// The Utf8Value holds null when the value can't be turned into a string, for example when its
// toString throws; that case gives an empty string instead of constructing a std::string from
// null.
std::string ToText(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  v8::String::Utf8Value text(isolate, value);
  return *text ? *text : "";
}

// Load has to come before Run or InstallWebFrame, since these work on the frame of a loaded page.
// Tests that need the object in a child frame install it there themselves, under a name of their
// choice.
class WebFrameTest : public ::testing::Test {
 protected:
  // The process id in the file name keeps test processes that run at the same time from
  // overwriting each other's page. Within one process the path stays the same, and so does the
  // page's URL.
  WebFrameTest() : page_(std::filesystem::temp_directory_path() / ("web-frame-" + std::to_string(::getpid()) + ".html")) {
    harness_.on_isolate_disposing = [](v8::Isolate* isolate) { DisposeIsolateBindingData(isolate); };
    harness_.override_preferences = [](engine::PagePreferencesRecord* preferences) {
      preferences->useIsolatedWorld = true;
    };
  }
  ~WebFrameTest() override { std::filesystem::remove(page_); }

  // Loads `html` as the page and gives world 999 its frame's web-frame object as `webFrame`.
  void Load(const std::string& html) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the engine is asked to read it.
    std::ofstream(page_) << "<!doctype html>" << html;
    const std::string url = "file://" + page_.string();
    // A second Load in the same test uses the same URL, so the earlier "loaded:" line would end
    // the wait below at once, before the new document is there.
    harness_.browser_log().Clear();
    harness_.LoadUrl(url);
    // The ASSERT macros return from the enclosing function without a value, which is why Load is
    // void.
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + url));
    InstallWebFrame(frame(), "webFrame");
  }

  // Puts the web-frame object of `target` on the global of that frame's own framework world.
  // Script that uses it must therefore run with the same target, as the child-frame test does with
  // `childFrame`.
  void InstallWebFrame(engine::RenderFrame* target, const std::string& name) {
    v8::HandleScope handles(isolate());
    (void)target->RunScriptInWorld(kFramework, "0");
    // The trivial script just above runs first so that the world has a context in this frame by
    // the time it is asked for.
    v8::Local<v8::Context> context = target->ScriptContextOf(kFramework);
    v8::Context::Scope scope(context);
    v8::Local<v8::Object> exports = v8::Object::New(isolate());
    // The module fills `exports` with the object under kWebFrameExportKey; the object is then read
    // from there and stored under `name`.
    InitWebFrameModule(exports, v8::Undefined(isolate()), context, nullptr);
    context->Global()
        ->Set(context, StringToScript(isolate(), name), exports->Get(context, StringToScript(isolate(), kWebFrameExportKey)).ToLocalChecked())
        .Check();
  }

  // The completion value of `source` in the world as text, or "threw <message>".
  std::string Run(int world, const std::string& source, engine::RenderFrame* target = nullptr) {
    // The result handle lives only in this scope, so it is converted to a std::string before the
    // return.
    v8::HandleScope handles(isolate());
    v8::Local<v8::Value> result;
    // Turns the source into a single-quoted script literal: x = 'a' becomes 'x = \'a\''. A raw
    // line break isn't allowed in such a literal, so it becomes a space; a // comment in the
    // source would thus swallow all that follows it.
    std::string quoted = "'";
    for (char c : source) {
      if (c == '\\' || c == '\'') quoted += '\\';
      quoted += c == '\n' ? ' ' : c;
    }
    quoted += "'";
    // The eval yields the value of the last expression, so a source may hold several statements.
    // Its const and let names end with the call, which is why tests keep values for later calls on
    // globalThis. String() stands inside the try, so a failing conversion is reported as "threw"
    // too.
    const std::string wrapped = "(() => { try { return String(eval(" + quoted +
                                ")) } catch (e) { return 'threw ' + (e && e.message) } })()";
    // "<failed>" means that the engine returned no value at all, as opposed to an exception caught
    // by the wrapper. Without a target the script runs in the main frame.
    if (!(target ? target : frame())->RunScriptInWorld(world, wrapped).ToLocal(&result)) return "<failed>";
    return ToText(isolate(), result);
  }
  // The condition is evaluated anew on each poll and may name a global that doesn't exist yet: the
  // ReferenceError comes back as "threw ...", which isn't "true", so the wait goes on.
  bool RunUntilTrue(int world, const std::string& condition) {
    return engine::testing::RunUntil([&] { return Run(world, condition) == "true"; });
  }

  v8::Isolate* isolate() { return harness_.isolate(); }
  engine::RenderFrame* frame() { return harness_.main_frame(); }

  std::filesystem::path page_;
  engine::testing::PageHarness harness_;
};

TEST_F(WebFrameTest, ObjectOfAGoneFrameThrowsNamingTheMemberAndReadsItsDefault) {
  Load("<iframe name=child></iframe>");
  ASSERT_EQ(frame()->children().size(), 1u);
  EXPECT_EQ(Run(kFramework, "globalThis.child = webFrame.firstChild; child.routingId === webFrame.findFrameByName('child').routingId"),
            "true");
  // A Global keeps the object alive past the handle scope and across the next Load. The script
  // variable `child` can't do that for the new document, whose world has a fresh global.
  v8::Global<v8::Value> kept;
  {
    v8::HandleScope handles(isolate());
    kept.Reset(isolate(), frame()->RunScriptInWorld(kFramework, "child").ToLocalChecked());
  }
  // For a top frame both _top and _parent lead back to the frame itself, so the text is "true"
  // followed by the main frame's own routing id.
  EXPECT_EQ(Run(kFramework, "String(webFrame.findFrameByName('_top').routingId === webFrame.routingId) + webFrame.findFrameByName('_parent').routingId"),
            "true" + std::to_string(frame()->routing_id()));
  // The next document takes the iframe, and its frame, away; the object stays.
  Load("<p>no frames</p>");
  {
    v8::HandleScope handles(isolate());
    v8::Local<v8::Context> context = frame()->ScriptContextOf(kFramework);
    // Puts the kept object back under its old name, so that the checks below can reach it from the
    // new document's script.
    context->Global()->Set(context, StringToScript(isolate(), "child"), kept.Get(isolate())).Check();
  }
  EXPECT_EQ(Run(kFramework, "child.routingId"), "threw Cannot use webFrame.routingId: its frame is gone");
  const char* members[] = {"parent", "firstChild", "nextSibling", "opener", "top"};
  for (const char* member : members)
    EXPECT_EQ(Run(kFramework, std::string("child.") + member), std::string("threw Cannot use webFrame.") + member + ": its frame is gone");
  EXPECT_EQ(Run(kFramework, "child.getPreference('isWebView')"), "threw Cannot use webFrame.getPreference: its frame is gone");
  // The factor members work through the level members, so the message names setZoomLevel and
  // getZoomLevel rather than the member that was called.
  EXPECT_EQ(Run(kFramework, "child.setZoomFactor(2)"), "threw Cannot use webFrame.setZoomLevel: its frame is gone");
  EXPECT_EQ(Run(kFramework, "child.getZoomFactor()"), "threw Cannot use webFrame.getZoomLevel: its frame is gone");
  // What does not need the frame keeps working.
  EXPECT_EQ(Run(kFramework, "child.findFrameByRoutingId(webFrame.routingId).routingId === webFrame.routingId"), "true");
  EXPECT_EQ(Run(kFramework,
                "const u = child.getResourceUsage(); child.clearCache(); Object.keys(u).join() + ' ' + "
                "Object.values(u).every((e) => Object.keys(e).join() === 'count,size,liveSize')"),
            "images,cssStyleSheets,scripts,xslStyleSheets,fonts,other true");
  EXPECT_EQ(Run(kFramework, "child.getFrameIdForWindow(window) === webFrame.routingId"), "true");
  // rfind with position 0 can match only at the start, so a result of 0 means that the text begins
  // with "threw"; the rest of the message is left open. The same test is used further down.
  EXPECT_EQ(Run(kFramework, "child.getFrameIdForWindow(1)").rfind("threw", 0), 0u);
  // The execution members reject instead of throwing.
  EXPECT_EQ(Run(kFramework, "child.executeScript('1').catch((e) => { globalThis.rejected = e.message }); 'sent'"), "sent");
  // The rejection reaches its handler after the call has returned, so it is polled for.
  EXPECT_TRUE(RunUntilTrue(kFramework, "rejected === 'Cannot use webFrame.executeScript: its frame is gone'"));
}

TEST_F(WebFrameTest, WorldPoliciesAndExecutionOrder) {
  Load("<meta http-equiv=content-security-policy content=\"default-src 'self'\"><p>x</p>");
  EXPECT_EQ(Run(kFramework, "webFrame.evaluationAllowed()"), "false");
  // (0, eval) is an indirect call, which evaluates in the global scope instead of that of the
  // calling function.
  EXPECT_EQ(Run(kMain, "(0, eval)('1')").rfind("threw", 0), 0u);
  // The trailing 1 gives Run a plain value in place of the promise. The failure inside the
  // executed script arrives as a general message, not as the policy's own error.
  EXPECT_EQ(Run(kFramework, "webFrame.executeScript('eval(\"1\")').catch((e) => { globalThis.evalError = e.message }); 1"), "1");
  EXPECT_TRUE(RunUntilTrue(kFramework, "evalError === 'The script execution gave no value for its first source.'"));
  // The callback runs before the promise's handlers; a boolean-less call takes its function as the callback.
  EXPECT_EQ(Run(kFramework, "globalThis.order = []; webFrame.executeScript('6 * 7', (r, e) => order.push('callback ' + r + ' ' + e))"
                            ".then((r) => order.push('then ' + r)); 1"),
            "1");
  EXPECT_TRUE(RunUntilTrue(kFramework, "order.join() === 'callback 42 undefined,then 42'"));
  // A world's own policy, and an empty information object.
  EXPECT_EQ(Run(kFramework, "webFrame.setWorldInfo(1000, { securityOrigin: 'file:///', csp: \"script-src 'self'\", name: 'w' })"),
            "undefined");
  // A script-src without 'unsafe-eval' forbids eval in world 1000.
  EXPECT_EQ(Run(1000, "(0, eval)('2')").rfind("threw", 0), 0u);
  const engine::WorldInfo* info = frame()->GetWorldInfo(1000);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->name, "w");
  // The empty object replaces the earlier information rather than merging with it: the name is
  // empty again and eval works, although the page's own policy still stands.
  EXPECT_EQ(Run(kFramework, "webFrame.setWorldInfo(1000, {})"), "undefined");
  EXPECT_EQ(Run(1000, "(0, eval)('2')"), "2");
  EXPECT_EQ(frame()->GetWorldInfo(1000)->name, "");
  EXPECT_EQ(Run(kFramework, "webFrame.setWorldInfo(1001, 5)").rfind("threw", 0), 0u);
}

TEST_F(WebFrameTest, StyleSheetsByKeyAndOriginAndPageScaleLimits) {
  Load("<style>p{}</style><p>x</p>");
  // The page's own style element is the one author sheet that the later counts start from.
  EXPECT_EQ(frame()->StyleSheetCount(engine::StyleSheetOrigin::kAuthor), 1u);
  EXPECT_EQ(Run(kFramework, "globalThis.user = webFrame.insertStyleSheet('p{}', { cssOrigin: 'user' }); user.length > 0"), "true");
  // The origin is matched by exact case: 'User' isn't 'user', so this sheet counts as an author
  // sheet. That makes one user sheet and two author sheets, each insertion with its own key.
  EXPECT_EQ(Run(kFramework, "webFrame.insertStyleSheet('p{}', { cssOrigin: 'User' }) !== user"), "true");
  EXPECT_EQ(frame()->StyleSheetCount(engine::StyleSheetOrigin::kUser), 1u);
  EXPECT_EQ(frame()->StyleSheetCount(engine::StyleSheetOrigin::kAuthor), 2u);
  // A user sheet's key removes it; an unknown key does nothing.
  EXPECT_EQ(Run(kFramework, "webFrame.removeStyleSheet(user); webFrame.removeStyleSheet('nothing')"), "undefined");
  EXPECT_EQ(frame()->StyleSheetCount(engine::StyleSheetOrigin::kUser), 0u);
  EXPECT_EQ(frame()->StyleSheetCount(engine::StyleSheetOrigin::kAuthor), 2u);
  EXPECT_EQ(Run(kFramework, "webFrame.removeStyleSheet(1)").rfind("threw", 0), 0u);
  // Limits go to the page view as they are given.
  EXPECT_EQ(Run(kFramework, "webFrame.setPinchZoomLimits(3, 0.5)"), "undefined");
  EXPECT_FLOAT_EQ(frame()->minimum_page_scale(), 3);
  EXPECT_FLOAT_EQ(frame()->maximum_page_scale(), 0.5);
}

TEST_F(WebFrameTest, DictionaryListIsAllOrNothing) {
  Load("<p>x</p>");
  // The scope stays open for the whole test because `eval` hands out local handles.
  v8::HandleScope handles(isolate());
  v8::Local<v8::Context> context = frame()->ScriptContextOf(kFramework);
  v8::Context::Scope scope(context);
  auto eval = [&](const char* source) {
    return frame()->RunScriptInWorld(kFramework, source).ToLocalChecked();
  };
  std::vector<ScriptDictionary> list;
  ASSERT_TRUE(ConvertValueToDictionaryList(isolate(), eval("[{ a: 1 }, { b: 2 }]"), &list));
  EXPECT_EQ(list.size(), 2u);
  // In turn: a number between dictionaries, an array-like object that is no array, a string, and
  // an array with a hole. A refusal must leave `list` untouched, so the two entries of the earlier
  // success are still there after each one.
  const char* refused[] = {"[{}, 5, {}]", "({ 0: {}, length: 1 })", "'text'", "[{}, , {}]"};
  for (const char* source : refused) {
    EXPECT_FALSE(ConvertValueToDictionaryList(isolate(), eval(source), &list)) << source;
    EXPECT_EQ(list.size(), 2u) << source;
  }
  // An empty array is a success and not a refusal, so it does clear the two old entries.
  ASSERT_TRUE(ConvertValueToDictionaryList(isolate(), eval("[]"), &list));
  EXPECT_TRUE(list.empty());
}

// What `hunspell -d en_US -a` suggests for a word, joined with commas; none when the tool or the
// dictionary is missing.
std::optional<std::string> HunspellToolSuggestions(const std::string& word) {
  // The word is pasted into a single-quoted shell argument, so it must not contain a single quote
  // itself.
  const std::string command = "echo '" + word + "' | hunspell -d en_US -a 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
  // The status is that of the pipeline's last command, so a missing tool or dictionary shows up
  // here as nonzero.
  if (::pclose(pipe) != 0) return std::nullopt;
  // "& word count offset: one, two, ..."
  const size_t line = output.find("\n& " + word + " ");
  // The tool writes an "&" line only for a misspelled word that has suggestions; other words get a
  // different mark and end here.
  if (line == std::string::npos) return std::nullopt;
  const size_t colon = output.find(": ", line);
  const size_t end = output.find('\n', colon);
  std::string list = output.substr(colon + 2, end - colon - 2);
  std::string joined;
  // For "hello, help" (11 characters) the first round takes "hello" and moves to 7; the second
  // finds no separator, takes "help" up to 11 and moves to 13, which ends the loop.
  for (size_t at = 0; at <= list.size();) {
    size_t comma = list.find(", ", at);
    if (comma == std::string::npos) comma = list.size();
    if (!joined.empty()) joined += ",";
    joined += list.substr(at, comma - at);
    at = comma + 2;
  }
  return joined;
}

TEST_F(WebFrameTest, SpellingAnswersFromTheTextServicesDictionaries) {
  Load("<p>words</p>");
  // No text service, or one without dictionaries: every word is spelled correctly.
  EXPECT_EQ(Run(kFramework, "webFrame.isMisspelled('helo')"), "false");
  // The service isn't handed to the web-frame object: constructing it is enough for isMisspelled
  // to consult it. A language without a dictionary, like the one below, is left out of
  // loaded_languages.
  TextService service;
  service.UseLanguages({"xx-NONE"}, base::FilePath());
  EXPECT_TRUE(service.loaded_languages().empty());
  EXPECT_EQ(Run(kFramework, "webFrame.isMisspelled('helo')"), "false");

  if (!std::filesystem::exists(std::string(kSystemDictionaryDir) + "/en_US.dic"))
    GTEST_SKIP() << "the en_US dictionary (hunspell-en-us) is not installed";
  service.UseLanguages({"en-US"}, base::FilePath());
  EXPECT_EQ(service.loaded_languages(), std::vector<std::string>{"en-US"});
  EXPECT_EQ(Run(kFramework, "webFrame.isMisspelled('helo')"), "true");
  EXPECT_EQ(Run(kFramework, "webFrame.isMisspelled('hello')"), "false");
  EXPECT_EQ(Run(kFramework, "webFrame.getSpellingSuggestions('hello').length"), "0");
  // The expected list comes from the installed tool instead of being written out here, since
  // suggestions depend on the installed dictionary.
  if (std::optional<std::string> expected = HunspellToolSuggestions("helo"))
    EXPECT_EQ(Run(kFramework, "webFrame.getSpellingSuggestions('helo').join()"), *expected);
  else
    ADD_FAILURE() << "hunspell -d en_US -a gave no suggestions (is the hunspell tool installed?)";

  // The session's folder comes first; a second language accepts what the first does not.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("dictionaries-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The tag xx-YY is looked up under the file name xx_YY. The first line of a .dic file is its
  // word count, here 2, followed by the words.
  std::ofstream(folder / "xx_YY.aff") << "SET UTF-8\n";
  std::ofstream(folder / "xx_YY.dic") << "2\nbrontile\nhelo\n";
  service.UseLanguages({"en-US", "xx-YY"}, base::FilePath(folder.string()));
  // A word counts as misspelled only when both languages refuse it: 'helo' and 'brontile' are in
  // xx_YY, 'qqzx' is in neither.
  EXPECT_EQ(Run(kFramework, "[webFrame.isMisspelled('helo'), webFrame.isMisspelled('brontile'), webFrame.isMisspelled('qqzx')].join()"),
            "false,false,true");
  // The folder's en_US takes the place of the system's and holds only 'qqzx', so 'hello' becomes
  // misspelled.
  std::ofstream(folder / "en_US.aff") << "SET UTF-8\n";
  std::ofstream(folder / "en_US.dic") << "1\nqqzx\n";
  service.UseLanguages({"en-US"}, base::FilePath(folder.string()));
  EXPECT_EQ(Run(kFramework, "[webFrame.isMisspelled('qqzx'), webFrame.isMisspelled('hello')].join()"), "false,true");
  std::filesystem::remove_all(folder);
}

// Request number i leaves its words, joined with commas, in asked[i] and its callback in
// answers[i]. Nothing is answered until a test calls that callback with the words it wants treated
// as misspelled.
class SpellCheckTest : public WebFrameTest {
 protected:
  void SetUp() override {
    Load("<textarea id=t></textarea><input id=digits><p id=p>x</p>");
    ASSERT_EQ(Run(kFramework,
                  "globalThis.asked = []; globalThis.answers = [];"
                  "webFrame.setSpellCheckProvider('en-US', { spellCheck(words, callback) { asked.push(words.join()); answers.push(callback); } })"),
              "undefined");
  }
  const engine::DomNode* Element(const char* id) { return frame()->document()->GetElementById(id); }
  // Writes each mark as "location+length " with a trailing space, so "4+3 " is one mark over
  // characters 4 to 6 and an empty string means no marks.
  std::string Marks(const char* id) {
    std::string text;
    for (const engine::TextCheckResult& mark : frame()->SpellingMarks(*Element(id)))
      text += std::to_string(mark.location) + "+" + std::to_string(mark.length) + " ";
    return text;
  }
};

TEST_F(SpellCheckTest, CommittedTextIsCheckedOnceAndMarked) {
  // Nothing has focus: the text goes nowhere.
  EXPECT_EQ(Run(kFramework, "webFrame.insertText('lost')"), "undefined");
  EXPECT_EQ(Run(kMain, "document.getElementById('t').focus(); document.activeElement.id"), "t");
  EXPECT_EQ(Run(kFramework, "webFrame.insertText('the the cat')"), "undefined");
  EXPECT_EQ(Run(kMain, "document.getElementById('t').value"), "the the cat");
  ASSERT_TRUE(RunUntilTrue(kFramework, "asked.length === 1"));
  // The words are sent sorted and without duplicates, so "the the cat" asks for "cat,the". The
  // answer still marks both places where 'the' stands, at 0 and at 4.
  EXPECT_EQ(Run(kFramework, "asked[0]"), "cat,the");
  EXPECT_EQ(Run(kFramework, "answers[0](['the'])"), "undefined");
  EXPECT_EQ(Marks("t"), "0+3 4+3 ");
  // A second answer to the same request changes nothing; a non-array is an argument error.
  EXPECT_EQ(Run(kFramework, "answers[0](['cat'])"), "undefined");
  EXPECT_EQ(Marks("t"), "0+3 4+3 ");
  EXPECT_EQ(Run(kFramework, "answers[0](5)").rfind("threw", 0), 0u);
  // Digits and punctuation ask nothing.
  EXPECT_EQ(Run(kMain, "document.getElementById('digits').focus()"), "undefined");
  EXPECT_EQ(Run(kFramework, "webFrame.insertText('12, 34!')"), "undefined");
  // That this text becomes the second request, asked[1], shows that the digits before it caused
  // none.
  EXPECT_EQ(Run(kFramework, "webFrame.insertText(' dog')"), "undefined");
  ASSERT_TRUE(RunUntilTrue(kFramework, "asked.length === 2"));
  EXPECT_EQ(Run(kFramework, "asked[1]"), "dog");
}

TEST_F(SpellCheckTest, TheMisspelledWordAtTheCaretIsReplacedAndCanBeUndone) {
  EXPECT_EQ(Run(kMain, "document.getElementById('t').focus()"), "undefined");
  EXPECT_EQ(Run(kFramework, "webFrame.insertText('the teh cat')"), "undefined");
  ASSERT_TRUE(RunUntilTrue(kFramework, "asked.length === 1"));
  EXPECT_EQ(Run(kFramework, "answers[0](['teh'])"), "undefined");
  ASSERT_EQ(Marks("t"), "4+3 ");
  using engine::EditCommand;
  // The caret at the end is in no marked word.
  frame()->RunEditCommand(EditCommand::kReplaceMisspelling, u"the", 0, 0);
  EXPECT_EQ(Run(kMain, "document.getElementById('t').value"), "the teh cat");
  // Moved into the word, it is.
  frame()->RunEditCommand(EditCommand::kAdjustSelection, u"", -5, -5);
  frame()->RunEditCommand(EditCommand::kReplaceMisspelling, u"the", 0, 0);
  EXPECT_EQ(Run(kMain, "document.getElementById('t').value"), "the the cat");
  EXPECT_EQ(frame()->SelectionOf(*Element("t")).start, 7);
  frame()->RunEditCommand(EditCommand::kUndo, u"", 0, 0);
  EXPECT_EQ(Run(kMain, "document.getElementById('t').value"), "the teh cat");
  // Typing replaces the selection; an adjustment never leaves the text.
  frame()->RunEditCommand(EditCommand::kAdjustSelection, u"", -100, 100);
  EXPECT_EQ(frame()->SelectionOf(*Element("t")).start, 0);
  EXPECT_EQ(frame()->SelectionOf(*Element("t")).end, 11);
  EXPECT_EQ(Run(kFramework, "webFrame.insertText('dog')"), "undefined");
  EXPECT_EQ(Run(kMain, "document.getElementById('t').value"), "dog");
  EXPECT_TRUE(frame()->RunEditCommand(EditCommand::kSelectAll, u"", 0, 0).text.empty());
  engine::RenderFrame::EditOutcome copied = frame()->RunEditCommand(EditCommand::kCopy, u"", 0, 0);
  EXPECT_TRUE(copied.copied);
  EXPECT_EQ(copied.text, "dog");
}

TEST_F(SpellCheckTest, ANewRequestCancelsThePendingOneAndItsLateAnswer) {
  EXPECT_EQ(Run(kMain, "document.getElementById('t').focus()"), "undefined");
  EXPECT_EQ(Run(kFramework, "webFrame.insertText('teh')"), "undefined");
  ASSERT_TRUE(RunUntilTrue(kFramework, "asked.length === 1"));
  EXPECT_EQ(Run(kFramework, "webFrame.insertText(' cta')"), "undefined");
  ASSERT_TRUE(RunUntilTrue(kFramework, "asked.length === 2"));
  // The second request covers the whole text "teh cta", not just what was added. The late answer
  // to the first must mark nothing, and the second marks only the word it names, at 4.
  EXPECT_EQ(Run(kFramework, "asked[1]"), "cta,teh");
  EXPECT_EQ(Run(kFramework, "answers[0](['teh'])"), "undefined");
  EXPECT_EQ(Marks("t"), "");
  EXPECT_EQ(Run(kFramework, "answers[1](['cta'])"), "undefined");
  EXPECT_EQ(Marks("t"), "4+3 ");
}

TEST_F(SpellCheckTest, ContractionsCountOnlyWithAMisspelledPart) {
  EXPECT_EQ(Run(kMain, "document.getElementById('t').focus()"), "undefined");
  EXPECT_EQ(Run(kFramework, "webFrame.insertText(\"we can't\")"), "undefined");
  ASSERT_TRUE(RunUntilTrue(kFramework, "asked.length === 1"));
  // A contraction is asked for as a whole and by its parts, so "can't" adds can, can't and t.
  EXPECT_EQ(Run(kFramework, "asked[0]"), "can,can't,t,we");
  EXPECT_EQ(Run(kFramework, "answers[0]([\"can't\"])"), "undefined");
  EXPECT_EQ(Marks("t"), "");
  EXPECT_EQ(Run(kFramework, "webFrame.insertText(' ')"), "undefined");
  ASSERT_TRUE(RunUntilTrue(kFramework, "asked.length === 2"));
  // With the part 't' also misspelled the contraction is marked as a whole: 5 characters from 3.
  // The answer before named only "can't" and marked nothing. The inserted space served to start a
  // new check.
  EXPECT_EQ(Run(kFramework, "answers[1]([\"can't\", 't'])"), "undefined");
  EXPECT_EQ(Marks("t"), "3+5 ");
}

TEST_F(SpellCheckTest, OneHolderPerFrameUntilTheFrameGoes) {
  EXPECT_EQ(Run(kFramework, "webFrame.setSpellCheckProvider('en', {})"),
            "threw The spell-check provider must have a spellCheck method.");
  // The check for the method is a presence test, which a proxy can see; an exception from its trap
  // reaches the caller unchanged. Presence is enough, so the non-function value 5 below is
  // accepted.
  EXPECT_EQ(Run(kFramework, "webFrame.setSpellCheckProvider('en', new Proxy({}, { has() { throw new Error('trap') } }))"),
            "threw trap");
  EXPECT_EQ(Run(kFramework, "webFrame.setSpellCheckProvider('en', { spellCheck: 5 })"), "undefined");
  size_t holders = 0;
  // The comparison adds 1 for each holder of this frame. SetUp had already installed a provider,
  // so a count of 1 means that the later one didn't leave a second holder behind.
  for (SpellCheckClientHolder* holder : SpellCheckClientHolder::Registry()) holders += holder->render_frame() == frame();
  EXPECT_EQ(holders, 1u);
  SpellCheckClientHolder* holder = SpellCheckClientHolder::ForFrame(frame());
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(frame()->text_check_client(), holder->client());
  EXPECT_EQ(frame()->spell_check_panel_host_client(), holder->client());
  // A provider whose spellCheck is no function has its checks cancelled.
  EXPECT_EQ(Run(kMain, "document.getElementById('t').focus()"), "undefined");
  EXPECT_EQ(Run(kFramework, "webFrame.insertText('word')"), "undefined");
  // A task posted after the check's has run once this resolves.
  EXPECT_EQ(Run(kFramework, "webFrame.executeScriptInWorld(1000, [{ code: '1' }], false, 'asynchronous')"
                            ".then(() => { globalThis.flushed = true }); 1"),
            "1");
  ASSERT_TRUE(RunUntilTrue(kFramework, "globalThis.flushed === true"));
  EXPECT_EQ(Marks("t"), "");

  // A child frame's provider goes with the child.
  Load("<iframe></iframe>");
  ASSERT_EQ(frame()->children().size(), 1u);
  // This pointer is good only until the next Load, which takes the child frame away; the last
  // check therefore looks at the remaining holders and not at the child.
  engine::RenderFrame* child = frame()->children()[0].get();
  InstallWebFrame(child, "childFrame");
  EXPECT_EQ(Run(kFramework, "childFrame.setSpellCheckProvider('en', { spellCheck() {} })", child), "undefined");
  ASSERT_NE(SpellCheckClientHolder::ForFrame(child), nullptr);
  EXPECT_NE(child->text_check_client(), nullptr);
  Load("<p>none</p>");
  for (SpellCheckClientHolder* left : SpellCheckClientHolder::Registry()) EXPECT_NE(left->render_frame(), nullptr);
}

// The flag given to Initialize decides about contractions: with true they come out as one word,
// with false as their parts.
TEST(WordIteratorTest, WordsSkipsAndContractions) {
  WordIterator words, parts;
  ASSERT_TRUE(words.Initialize("en-US", true));
  ASSERT_TRUE(parts.Initialize("en-US", false));
  auto collect = [](WordIterator& iterator, const std::u16string& text) {
    iterator.SetText(text);
    std::string seen;
    std::u16string word;
    int32_t start = 0, length = 0;
    // Results other than kWord are passed over, and kEnd ends the loop. Each word is noted as
    // start:length.
    for (WordIterator::Result result; (result = iterator.GetNextWord(&word, &start, &length)) != WordIterator::kEnd;)
      if (result == WordIterator::kWord) seen += std::to_string(start) + ":" + std::to_string(length) + " ";
    return seen;
  };
  // "42" at 5 and the punctuation aren't reported as words; "o'clock" starts at 8 with 7
  // characters and "tea" at 17.
  EXPECT_EQ(collect(words, u"It's 42 o'clock, tea"), "0:4 8:7 17:3 ");
  EXPECT_EQ(collect(parts, u"It's"), "0:2 3:1 ");
  EXPECT_FALSE(HasNonCommonScriptCharacter(u"12, 34! \U0001F600"));
  EXPECT_TRUE(HasNonCommonScriptCharacter(u"1 a"));
  // In UTF-16 this letter takes two units, so the pair has to be read as one character for its
  // script to be known.
  EXPECT_TRUE(HasNonCommonScriptCharacter(u"\U00010400"));  // a letter outside the first plane
  EXPECT_FALSE(HasNonCommonScriptCharacter(std::u16string()));
}

}  // namespace
}  // namespace runtime
