// Blob URLs and crypto.subtle in real pages of the in-process harness: object URLs read by fetch,
// XMLHttpRequest and images, refused once revoked, for another origin and after their document;
// crypto.subtle against published test vectors (NIST, RFC 4231, RFC 6070, RFC 5869, RFC 3394, RFC 7748,
// RFC 8032) and against node 18's crypto on the same inputs, with the web's errors.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files/scoped_temp_dir.h"
#include "engine/browser/download/download_manager.h"
#include "engine/browser/page_contents.h"
#include "engine/common/input_events.h"
#include "engine/common/page_url.h"
#include "engine/renderer/page_blob_urls.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/testing/page_harness.h"

namespace engine {
namespace {

// Copies the text out of the temporary Utf8Value before that temporary dies at the end of the full
// expression, so callers hold no V8 memory. The copy goes through a plain char pointer and
// therefore ends at the first NUL in the text.
std::string Utf8(v8::Isolate* isolate, v8::Local<v8::Value> value) { return *v8::String::Utf8Value(isolate, value); }

// A page of a file: Await runs an async script body in the main world and answers what it
// returned, or "threw <name>: <message>".
class AsyncPage {
 public:
  // Writes the HTML to a real file and loads it, so the document has a file: origin. The process
  // id in the name keeps parallel test processes apart, but two pages alive at once in one process
  // would share the file, so each test makes just one. The outcome goes into loaded_ because
  // gtest's ASSERT macros return from the enclosing function and cannot be used in a constructor;
  // each test asserts loaded() instead.
  explicit AsyncPage(const std::string& html)
      : path_(std::filesystem::temp_directory_path() / ("engine-blob-crypto-" + std::to_string(::getpid()) + ".html")) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the load below reads it. A named stream would still be holding buffered bytes at
    // that point.
    std::ofstream(path_, std::ios::binary) << html;
    harness_.LoadUrl(url());
    // Blocks until the log reports this exact URL as loaded, so later scripts find the document in
    // place. The answer is false when the line never comes.
    loaded_ = harness_.RunUntilLogged("loaded:" + url());
  }
  // The file goes while harness_ still exists, since members are destroyed after this body runs.
  // Nothing may need to load the URL again by then.
  ~AsyncPage() { std::filesystem::remove(path_); }
  bool loaded() const { return loaded_; }
  std::string url() const { return "file://" + path_.string(); }
  testing::PageHarness& harness() { return harness_; }

  std::string Await(const std::string& body) { return harness_.AwaitScriptOrError(body); }
  // Runs the script in world 0 and answers its completion value as text, so a script ends in an
  // expression rather than a return, and a promise is not waited for as it is in Await. An
  // exception comes back as the bare text "<threw>", without its name, which is why scripts that
  // expect errors catch them themselves.
  std::string Run(const std::string& script) {
    // The Local below lives in this scope, so the text has to be copied into a std::string before
    // the function returns and the scope closes.
    v8::HandleScope handles(harness_.isolate());
    v8::Local<v8::Value> result;
    if (!harness_.main_frame()->RunScriptInWorld(0, script).ToLocal(&result)) return "<threw>";
    return Utf8(harness_.isolate(), result);
  }

 private:
  std::filesystem::path path_;
  testing::PageHarness harness_;
  bool loaded_ = false;
};

// A 1x1 PNG.
constexpr char kPixelPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// The steps share state through globalThis: url and png are made early and read by later steps.
// The order matters, because url is revoked near the end and every step that reads it must come
// before that.
TEST(PageBlobUrlTest, ObjectUrlsResolveForTheirOriginUntilRevoked) {
  // The img element starts without a src, so nothing loads into it until the image step sets its
  // handlers and then its address.
  AsyncPage page("<!doctype html><body><img id=pic></body>");
  ASSERT_TRUE(page.loaded());
  // The two parts make 6 + 4 = 10 bytes, the length the fetch step expects, and the type is
  // written in mixed case to show that it is reported in lower case. The pattern wants a version 4
  // UUID: the third group begins with 4, and the fourth with 8, 9, a or b. A second URL for the
  // same blob has to differ from the first, since each call registers its own.
  EXPECT_EQ(page.Run("globalThis.blob = new Blob(['hello ', 'blob'], {type: 'Text/Plain'}); "
                     "globalThis.url = URL.createObjectURL(blob); "
                     "/^blob:file:\\/\\/\\/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(url) + ',' + "
                     "(URL.createObjectURL(blob) !== url)"),
            "true,true");
  // fetch and XMLHttpRequest read the blob's bytes with its type and size, a fragment aside.
  EXPECT_EQ(page.Await("const r = await fetch(url + '#part'); return [r.status, r.ok, r.url === url + '#part' || r.url === url, "
                       "r.headers.get('content-type'), r.headers.get('content-length'), await r.text()].join('|')"),
            "200|true|true|text/plain|10|hello blob");
  // A File is a Blob too and takes the same path. The byte 255 can never occur in valid UTF-8, so
  // getting it back unchanged shows that the body is not passed through text decoding on the way.
  EXPECT_EQ(page.Await("const f = new File([new Uint8Array([1, 2, 255])], 'n.bin'); const u = URL.createObjectURL(f); "
                       "const b = await (await fetch(u)).arrayBuffer(); return [...new Uint8Array(b)].join()"),
            "1,2,255");
  // The onload handler is async because reading the response blob's text gives a promise; done is
  // called only once that has settled. The onerror handler settles the outer promise as well, so a
  // refused read shows up as "error" and not as a wait that never ends.
  EXPECT_EQ(page.Await("return await new Promise((done) => { const x = new XMLHttpRequest(); x.open('GET', url); "
                       "x.responseType = 'blob'; x.onload = async () => done([x.status, x.response.type, await x.response.text()].join('|')); "
                       "x.onerror = () => done('error'); x.send(); })"),
            "200|text/plain|hello blob");
  // The third argument of open() makes both requests synchronous, so Run can be used without
  // awaiting. In that mode a failure is thrown out of send() as a NetworkError instead of arriving
  // as an error event, which is why only the second send() sits in a try block.
  EXPECT_EQ(page.Run("const x = new XMLHttpRequest(); x.open('GET', url, false); x.send(); "
                     "const y = new XMLHttpRequest(); y.open('GET', 'blob:file:///gone', false); "
                     "let failed; try { y.send(); } catch (e) { failed = e.name; } [x.status, x.responseText, failed].join()"),
            "200,hello blob,NetworkError");
  // Only GET; another origin's URL and a made-up one are network errors.
  EXPECT_EQ(page.Await("try { await fetch(url, {method: 'POST', body: 'x'}); return 'read'; } catch (e) { return e.name + ': ' + e.message; }"),
            "TypeError: Failed to fetch");
  // Takes the real identifier, the part after the last slash, and puts it behind another origin.
  // The identifier itself is registered, so the refusal has to come from the origin and not merely
  // from an unknown name.
  EXPECT_EQ(page.Await("const foreign = 'blob:https://example.com/' + url.split('/').pop(); "
                       "try { await fetch(foreign); return 'read'; } catch (e) { return e.name; }"),
            "TypeError");
  // An image loads from one.
  EXPECT_EQ(page.Await(std::string("const bytes = Uint8Array.from(atob('") + kPixelPng +
                       "'), (c) => c.charCodeAt(0)); const img = document.getElementById('pic'); "
                       "globalThis.png = URL.createObjectURL(new Blob([bytes], {type: 'image/png'})); "
                       "return await new Promise((done) => { img.onload = () => done('load ' + img.naturalWidth); "
                       "img.onerror = () => done('error'); img.src = png; })"),
            "load 1");
  // A fetch started before the revoke still reads; after it, the URL names nothing, for images too.
  EXPECT_EQ(page.Await("const started = fetch(url); URL.revokeObjectURL(url); const text = await (await started).text(); "
                       "try { await fetch(url); return 'read again'; } catch (e) { return text + ' then ' + e.name; }"),
            "hello blob then TypeError");
  // This same URL loaded into an image a few steps earlier. A new Image must still fail after the
  // revoke, so the earlier load may not be reused to answer it.
  EXPECT_EQ(page.Await("URL.revokeObjectURL(png); const img = new Image(); "
                       "return await new Promise((done) => { img.onload = () => done('load'); img.onerror = () => done('error'); img.src = png; })"),
            "error");
  // Misuse throws as the web does.
  EXPECT_EQ(page.Run("const r = []; for (const f of [() => URL.createObjectURL(), () => URL.createObjectURL('text'), "
                     "() => URL.createObjectURL({size: 1}), () => URL.revokeObjectURL()]) { try { f(); r.push('ok'); } "
                     "catch (e) { r.push(e.name); } } URL.revokeObjectURL('blob:nothing'); r.join()"),
            "TypeError,TypeError,TypeError,TypeError");
}

// Counts the registered URLs around a navigation. The page never revokes any of them, so the drop
// back to the starting count can only come from the document going away.
TEST(PageBlobUrlTest, ObjectUrlsDieWithTheirDocument) {
  AsyncPage page("<!doctype html><body>first</body>");
  ASSERT_TRUE(page.loaded());
  // The counter is static and so not tied to this page. Comparing against a starting value keeps
  // the test independent of whatever else is registered at this point.
  const size_t before = BlobUrlStore::CountForTesting();
  // The result of the script is not looked at; if it threw, the count on the next line would fall
  // short of before + 3.
  page.Run("for (let i = 0; i < 3; ++i) URL.createObjectURL(new Blob(['x']))");
  EXPECT_EQ(BlobUrlStore::CountForTesting(), before + 3);
  // Navigates the same page. The wait for the loaded line matters, since the count may only be
  // read once the new document has taken the old one's place.
  page.harness().LoadUrl("about:blank");
  ASSERT_TRUE(page.harness().RunUntilLogged("loaded:about:blank"));
  EXPECT_EQ(BlobUrlStore::CountForTesting(), before);
}

// The user's Return on a focused link to a blob with a download attribute: the blob's bytes are a
// download of the page, under the attribute's name with the blob's type.
TEST(PageBlobUrlTest, TheUsersLinkDownloadsTheBlob) {
  // Declared before the page and therefore destroyed after it, so the folder is still there for as
  // long as the page could be writing a download into it.
  base::ScopedTempDir folder;
  ASSERT_TRUE(folder.CreateUniqueTempDir());
  AsyncPage page("<!doctype html><body><a id=link download='kept.csv'>save</a><a id=other download>other</a></body>");
  ASSERT_TRUE(page.loaded());
  // The directory has to be set before the first download starts, or the file would land somewhere
  // other than the folder that is read back below. ForContext is dereferenced directly here, while
  // the later FromContext calls are checked for null where no download may have begun yet.
  page.harness().OnBrowser([&] {
    DownloadManager::ForContext(page.harness().page()->browser_context())->set_download_directory(folder.GetPath());
  });
  // The blob's URL exists only once the script has run, so the href is set here and not in the
  // markup. Focus goes to the first link because the key press below acts on whatever has focus.
  // The script answers the first five characters of the href, "blob:", as proof that the
  // assignment took; without it the rest of the test would mean nothing, hence the ASSERT.
  ASSERT_EQ(page.Run("const a = document.getElementById('link'); "
                     "a.href = URL.createObjectURL(new Blob(['a,b\\n1,2\\n'], {type: 'text/csv'})); "
                     "const b = document.getElementById('other'); b.href = 'blob:file:///not-made'; a.focus(); a.href.slice(0, 5)"),
            "blob:");
  // Sends one raw key down with code 0x0D, the carriage return, to the page's widget. No element
  // is named, so the caller must have moved focus to the link first.
  const auto press_return = [&] {
    page.harness().OnBrowser([&] {
      NativeKeyboardEvent event;
      event.type = kRawKeyDown;
      SetKeyCode(&event, 0x0D);
      page.harness().page()->ForwardWidgetInputEvent(event);
    });
  };
  press_return();
  std::string facts;
  // Polls until the first item has finished. While there is no manager, no item or an unfinished
  // one, the inner lambda returns early, facts stays empty and the wait goes on.
  ASSERT_TRUE(testing::RunUntil([&] {
    page.harness().OnBrowser([&] {
      DownloadManager* manager = DownloadManager::FromContext(page.harness().page()->browser_context());
      if (!manager || manager->items().empty() || !manager->items()[0]->IsDone()) return;
      const DownloadItem& item = *manager->items()[0];
      facts = std::to_string(item.state()) + " " + item.mime_type() + " " + item.target_path().BaseName().value() + " " +
              item.url().substr(0, 13);
    });
    return !facts.empty();
  }));
  EXPECT_EQ(facts, "1 text/csv kept.csv blob:file:///");
  // Read only after IsDone() was seen, so the file is complete. The doubled backslashes in the
  // script above reach JavaScript as newline escapes, so the stored bytes hold two real line ends.
  std::ifstream stored(folder.GetPath().Append("kept.csv").value());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), std::istreambuf_iterator<char>()), "a,b\n1,2\n");
  // A link to a URL that names no blob downloads nothing, and says so.
  page.Run("document.getElementById('other').focus()");
  // The same key press now acts on the other link, which the script just above gave the focus.
  press_return();
  // Waits for the refusal to be logged before the items are counted. Without this wait a count of
  // one could merely mean that the second key press had not been handled yet.
  ASSERT_TRUE(testing::RunUntil([&] {
    for (const std::string& line : page.harness().browser_log().lines())
      if (line.find("Not allowed to download \"blob:file:///not-made\"") != std::string::npos) return true;
    return false;
  }));
  // The item count is read inside OnBrowser, like the other reads of the manager, and carried out
  // through a captured local. It still being 1 shows that the refused link did not even leave a
  // failed item behind.
  size_t count = 0;
  page.harness().OnBrowser([&] { count = DownloadManager::FromContext(page.harness().page()->browser_context())->items().size(); });
  EXPECT_EQ(count, 1u);
}

// A script's click() on a link does what the user's does: a link with a download attribute to the
// document's own origin (or to data:) is downloaded under the attribute's name, one to another
// origin is followed as a link, a prevented click does nothing, and an ordinary link navigates.
TEST(PageBlobUrlTest, AScriptsClickFollowsLinksAsTheUsersDoes) {
  // One page takes all the clicks in a fixed order: the prevented one first, then the two
  // downloads, and the navigating ones last, because the links of the first document are gone once
  // it is left.
  base::ScopedTempDir folder;
  ASSERT_TRUE(folder.CreateUniqueTempDir());
  const std::filesystem::path data = folder.GetPath().value() + "/report.bin";
  const std::filesystem::path next = folder.GetPath().value() + "/next.html";
  // Both files must exist before the page is built, since its links point at them. Each unnamed
  // stream closes at the end of its own statement, so the content is on disk by then.
  std::ofstream(data, std::ios::binary) << "bytes of the report";
  std::ofstream(next, std::ios::binary)
      << "<!doctype html><title>Next</title><a id=foreign download='x.bin' href='http://127.0.0.1:9/foreign.bin'>foreign</a>";
  const std::string data_url = "file://" + data.string(), next_url = "file://" + next.string();
  // The own link points at report.bin but asks for the name renamed.txt, so the name found later
  // shows which of the two won. The data: link carries %20, which has to come out as a space in
  // the saved file. The stopped link wraps a span, so the click can be made on a child and has to
  // find the link through its ancestors.
  AsyncPage page("<!doctype html><body><a id=own download='renamed.txt' href='" + data_url +
                 "'>own</a><a id=inline download='note.txt' href='data:text/plain,inline%20note'>data</a>"
                 "<a id=stopped href='" + next_url + "'><span id=inside>stopped</span></a>"
                 "<a id=next href='" + next_url + "'>next</a></body>");
  ASSERT_TRUE(page.loaded());
  page.harness().OnBrowser([&] {
    DownloadManager::ForContext(page.harness().page()->browser_context())->set_download_directory(folder.GetPath());
  });
  // Answers "state name" for each finished download, in the manager's order, once at least count
  // of them are done. Because every finished item is listed, and not just the first count, an
  // extra download already finished by then shows up as a mismatch too.
  const auto finished = [&](size_t count) {
    std::vector<std::string> facts;
    if (!testing::RunUntil([&] {
          // The lambda runs once per poll, so the list is rebuilt from nothing each time;
          // otherwise a download that was finished in two polls would be listed twice.
          facts.clear();
          page.harness().OnBrowser([&] {
            DownloadManager* manager = DownloadManager::FromContext(page.harness().page()->browser_context());
            if (!manager) return;
            for (const auto& item : manager->items()) {
              if (item->IsDone())
                facts.push_back(std::to_string(item->state()) + " " + item->target_path().BaseName().value());
            }
          });
          return facts.size() >= count;
        }))
      facts.push_back("timed out");
    // On a timeout the list holds the downloads that did finish plus "timed out", so the
    // comparison in the caller fails and prints how far it got.
    return facts;
  };
  // A click a listener prevented, on an element inside a link, follows nothing.
  EXPECT_EQ(page.Run("const stopped = document.getElementById('stopped'); "
                     "stopped.addEventListener('click', (e) => e.preventDefault()); "
                     "document.getElementById('inside').click(); 'clicked'"),
            "clicked");
  // Clicks from script, with no user input event behind it. The prevented click came before this,
  // so a link wrongly followed there would show up in what follows.
  page.Run("document.getElementById('own').click()");
  EXPECT_EQ(finished(1), std::vector<std::string>{"1 renamed.txt"});
  page.Run("document.getElementById('inline').click()");
  // The second wait asks for two finished items, and the first download stays in the list, so the
  // expected value repeats it ahead of the new one.
  EXPECT_EQ(finished(2), (std::vector<std::string>{"1 renamed.txt", "1 note.txt"}));
  // Both downloads were reported as done above, so both files can be opened and read whole here.
  std::ifstream own(folder.GetPath().Append("renamed.txt").value()), inline_note(folder.GetPath().Append("note.txt").value());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(own), std::istreambuf_iterator<char>()), "bytes of the report");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(inline_note), std::istreambuf_iterator<char>()), "inline note");
  // After one prevented click and two downloads the page must still be at its own address: none of
  // the three may have turned into a navigation.
  EXPECT_EQ(page.Run("location.href === '" + page.url() + "'"), "true");
  // This link has no download attribute, so it replaces the document. The wait for the log line
  // comes first because the title read below has to be the new page's.
  page.Run("document.getElementById('next').click()");
  ASSERT_TRUE(page.harness().RunUntilLogged("loaded:" + next_url));
  EXPECT_EQ(page.Run("document.title"), "Next");
  // Another origin's file is no download of this page: the link is followed.
  page.Run("document.getElementById('foreign').click()");
  // The navigation to the foreign address is expected to fail, and the log line with its failure
  // is the evidence that the click was followed as a link. Only the start of the line is compared,
  // so the reason after the last colon may vary.
  ASSERT_TRUE(testing::RunUntil([&] {
    for (const std::string& line : page.harness().browser_log().lines())
      if (line.starts_with("failed:http://127.0.0.1:9/foreign.bin:")) return true;
    return false;
  }));
  // Still the two downloads from before: the download attribute on the foreign link was not
  // honoured, although its click came from a page that has downloads of its own.
  size_t count = 0;
  page.harness().OnBrowser([&] { count = DownloadManager::FromContext(page.harness().page()->browser_context())->items().size(); });
  EXPECT_EQ(count, 2u);
}

// Runs node 18 on `script` and answers what it printed (empty when it could not run).
std::string NodeOutput(const std::string& script) {
  // Both the binary and its library folder come from macros set by the build. When nothing exists
  // at that path the function answers an empty string, which the tests take as a reason to skip.
  const std::string node = NODE18_BINARY;
  if (!std::filesystem::exists(node)) return std::string();
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("engine-crypto-node-" + std::to_string(::getpid()) + ".js");
  // The script goes through a file, so its quotes need no shell escaping. The name depends only on
  // the process id and is reused by every call, so calls must not overlap.
  std::ofstream(file) << script;
  // The library path is set for this one command alone, so the test's own environment stays as it
  // is. All three paths are in single quotes and may contain spaces.
  const std::string command = "LD_LIBRARY_PATH='" + std::string(NODE18_LIBRARY_DIR) + "' '" + node + "' '" + file.string() + "'";
  // Only standard output comes through the pipe; what node writes to standard error, such as an
  // exception's stack, is not part of the answer.
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  if (pipe) {
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // The pipe has been read to its end by now, so node cannot be stuck on a full pipe while
    // pclose waits for it to exit.
    const int status = ::pclose(pipe);
    // Output counts only after a normal exit with status 0. A script that prints something and
    // then throws ends with another status, so its partial output is dropped and the caller sees
    // an empty string instead of half a result.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
  }
  std::filesystem::remove(file);
  return out;
}

// The helpers the crypto cases use in the page.
constexpr char kHelpers[] =
    "globalThis.hex = (b) => [...new Uint8Array(b)].map((x) => x.toString(16).padStart(2, '0')).join(''); "
    "globalThis.bytes = (h) => Uint8Array.from(h.match(/../g) || [], (x) => parseInt(x, 16)); "
    "globalThis.text = (t) => new TextEncoder().encode(t); globalThis.subtle = crypto.subtle; "
    "globalThis.base64url = (b) => btoa(String.fromCharCode(...b)).replace(/\\+/g, '-').replace(/\\//g, '_').replace(/=+$/, ''); 'ready'";

// One row of a test table: body is the inside of an async function, run by Await, and expected is
// the text it must return. A body that throws gives "threw <name>: <message>", so an unexpected
// error appears as an ordinary mismatch with its reason. The pointers refer to string literals, so
// nothing has to own them.
struct CryptoCase {
  const char* body;
  const char* expected;
};

// Every answer is flattened to one string, with bytes as lower-case hex and several results joined
// by commas, so a single comparison checks a whole case, including algorithm details and the
// errors that were caught.
TEST(PageCryptoTest, KnownVectors) {
  AsyncPage page("<!doctype html><body></body>");
  ASSERT_TRUE(page.loaded());
  // The helper script ends in the string 'ready', so this fails at once if any of its definitions
  // throws, instead of each case failing later for want of hex or subtle.
  ASSERT_EQ(page.Run(kHelpers), "ready");
  // Some sizes in the table follow from the inputs. The HMAC key 'Jefe' is 4 bytes, so its length
  // reads 32 bits. GCM output is 16 bytes of ciphertext and a 16-byte tag, so flipping byte 20
  // damages the tag and leaves the ciphertext alone. CBC pads even a full block, so 16 bytes
  // become 32, and only the first 32 hex digits are compared with the vector. The 336 bits of HKDF
  // are 42 bytes, or 84 hex digits.
  const CryptoCase cases[] = {
      // FIPS 180 "abc".
      {"return hex(await subtle.digest('SHA-1', text('abc')))", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"return hex(await subtle.digest({name: 'sha-256'}, text('abc')))",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"return hex(await subtle.digest('SHA-384', text('abc')))",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {"return hex(await subtle.digest('SHA-512', new DataView(text('abc').buffer)))",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      // RFC 4231 case 2, signed and verified; a changed byte does not verify.
      {"const k = await subtle.importKey('raw', text('Jefe'), {name: 'HMAC', hash: 'SHA-256'}, true, ['sign', 'verify']); "
       "const mac = await subtle.sign('HMAC', k, text('what do ya want for nothing?')); const bad = new Uint8Array(mac.slice(0)); bad[0] ^= 1; "
       "return [hex(mac), await subtle.verify('HMAC', k, mac, text('what do ya want for nothing?')), "
       "await subtle.verify('HMAC', k, bad, text('what do ya want for nothing?')), k.type, k.extractable, k.algorithm.name, "
       "k.algorithm.hash.name, k.algorithm.length, k.usages.join('+'), String(k), k.algorithm === k.algorithm].join()",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843,true,false,secret,true,HMAC,SHA-256,32,sign+verify,"
       "[object CryptoKey],true"},
      // GCM test case 2 (the zero key and iv, a zero block), then a tag that does not match.
      {"const k = await subtle.importKey('raw', new Uint8Array(16), 'AES-GCM', false, ['encrypt', 'decrypt']); "
       "const iv = new Uint8Array(12); const ct = await subtle.encrypt({name: 'AES-GCM', iv}, k, new Uint8Array(16)); "
       "const pt = await subtle.decrypt({name: 'AES-GCM', iv}, k, ct); const bad = new Uint8Array(ct.slice(0)); bad[20] ^= 1; "
       "let tamper; try { await subtle.decrypt({name: 'AES-GCM', iv}, k, bad); tamper = 'decrypted'; } catch (e) { tamper = e.name; } "
       "return [hex(ct), hex(pt), tamper].join()",
       "0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf,00000000000000000000000000000000,OperationError"},
      // SP 800-38A F.2.1's first block, and its padding block.
      {"const k = await subtle.importKey('raw', bytes('2b7e151628aed2a6abf7158809cf4f3c'), {name: 'AES-CBC'}, true, ['encrypt', 'decrypt']); "
       "const iv = bytes('000102030405060708090a0b0c0d0e0f'); const ct = await subtle.encrypt({name: 'AES-CBC', iv}, k, bytes('6bc1bee22e409f96e93d7e117393172a')); "
       "const pt = await subtle.decrypt({name: 'AES-CBC', iv}, k, ct); return [hex(ct).slice(0, 32), ct.byteLength, hex(pt)].join()",
       "7649abac8119b246cee98e9b12e9197d,32,6bc1bee22e409f96e93d7e117393172a"},
      // RFC 6070.
      {"const k = await subtle.importKey('raw', text('password'), 'PBKDF2', false, ['deriveBits']); "
       "const one = await subtle.deriveBits({name: 'PBKDF2', hash: 'SHA-1', salt: text('salt'), iterations: 1}, k, 160); "
       "const many = await subtle.deriveBits({name: 'PBKDF2', hash: 'SHA-1', salt: text('salt'), iterations: 4096}, k, 160); "
       "return hex(one) + ',' + hex(many)",
       "0c60c80f961f0e71f3a9b524af6012062fe037a6,4b007901b765489abead49d926f721d065a429c1"},
      // RFC 5869 case 1.
      {"const k = await subtle.importKey('raw', new Uint8Array(22).fill(11), 'HKDF', false, ['deriveBits']); "
       "return hex(await subtle.deriveBits({name: 'HKDF', hash: 'SHA-256', salt: bytes('000102030405060708090a0b0c'), "
       "info: bytes('f0f1f2f3f4f5f6f7f8f9')}, k, 336))",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
  };
  // EXPECT lets the remaining cases run after a failure, and the streamed body tells which row
  // failed. The rows share the page but not their constants, since each body is a function of its
  // own.
  for (const CryptoCase& c : cases) EXPECT_EQ(page.Await(c.body), c.expected) << c.body;
}

// Covers what the published vectors cannot: random keys and ivs, whose bytes differ from run to
// run. The cases therefore compare round trips, lengths, key attributes and error names, and never
// the generated bytes themselves.
TEST(PageCryptoTest, KeysAndErrorsAsTheWebHasThem) {
  AsyncPage page("<!doctype html><body></body>");
  ASSERT_TRUE(page.loaded());
  // The helpers are globals of this page, so each test with its own page has to define them again.
  ASSERT_EQ(page.Run(kHelpers), "ready");
  // Numbers worth knowing: the sealed note is 8 bytes plus a 16-byte tag, 24 in all. An HMAC key
  // generated for SHA-512 without a length gets the hash's block size, 1024 bits. A P-256
  // signature is two 32-byte values, 64 bytes, and a 32-byte private value takes 43 base64url
  // characters without padding. The error case is positional: each run() adds one name to the
  // list, so a new call needs its name at the same place in the expected text.
  const CryptoCase cases[] = {
      // A note encrypted under a passphrase's key, read back with the same passphrase only.
      {"const key = async (phrase) => subtle.deriveKey({name: 'PBKDF2', salt: text('salt!'), iterations: 1000, hash: 'SHA-256'}, "
       "await subtle.importKey('raw', text(phrase), 'PBKDF2', false, ['deriveKey']), {name: 'AES-GCM', length: 256}, false, ['encrypt', 'decrypt']); "
       "const iv = crypto.getRandomValues(new Uint8Array(12)); const k = await key('open sesame'); "
       "const sealed = await subtle.encrypt({name: 'AES-GCM', iv, additionalData: text('v1')}, k, text('the note')); "
       "const opened = new TextDecoder().decode(await subtle.decrypt({name: 'AES-GCM', iv, additionalData: text('v1')}, k, sealed)); "
       "let wrong; try { await subtle.decrypt({name: 'AES-GCM', iv, additionalData: text('v1')}, await key('guess'), sealed); } catch (e) { wrong = e.name; } "
       "return [opened, wrong, k.algorithm.length, k.extractable, sealed.byteLength].join()",
       "the note,OperationError,256,false,24"},
      // Generated secrets and their JWK, imported again.
      {"const k = await subtle.generateKey({name: 'HMAC', hash: 'SHA-512'}, true, ['sign']); const jwk = await subtle.exportKey('jwk', k); "
       "const again = await subtle.importKey('jwk', jwk, {name: 'HMAC', hash: 'SHA-512'}, true, ['sign']); "
       "const same = hex(await subtle.sign('HMAC', k, text('m'))) === hex(await subtle.sign('HMAC', again, text('m'))); "
       "return [k.algorithm.length, jwk.kty, jwk.alg, jwk.ext, jwk.key_ops.join('+'), same].join()",
       "1024,oct,HS512,true,sign,true"},
      {"const k = await subtle.generateKey({name: 'AES-CBC', length: 192}, true, ['decrypt', 'encrypt']); "
       "return [(await subtle.exportKey('raw', k)).byteLength, (await subtle.exportKey('jwk', k)).alg, k.usages.join('+')].join()",
       "24,A192CBC,encrypt+decrypt"},
      // The errors, each a rejected promise.
      {"const r = []; const run = async (f) => { try { await f(); r.push('ok'); } catch (e) { r.push(e.name); } }; "
       "const hmac = await subtle.importKey('raw', text('k'), {name: 'HMAC', hash: 'SHA-256'}, false, ['verify']); "
       "const aes = await subtle.importKey('raw', new Uint8Array(16), 'AES-GCM', true, ['encrypt']); "
       "await run(() => subtle.digest('MD5', text('x'))); "
       "await run(() => subtle.digest('SHA-256', 'text')); "
       "await run(() => subtle.importKey('raw', text('k'), {name: 'HMAC', hash: 'SHA-256'}, true, [])); "
       "await run(() => subtle.importKey('raw', text('k'), {name: 'HMAC', hash: 'SHA-256'}, true, ['encrypt'])); "
       "await run(() => subtle.importKey('raw', text('k'), {name: 'HMAC'}, true, ['sign'])); "
       "await run(() => subtle.sign('HMAC', hmac, text('x'))); "
       "await run(() => subtle.exportKey('raw', hmac)); "
       "await run(() => subtle.importKey('raw', new Uint8Array(15), 'AES-GCM', true, ['encrypt'])); "
       "await run(() => subtle.importKey('jwk', {kty: 'RSA', k: 'AAAA'}, 'AES-GCM', true, ['encrypt'])); "
       "await run(() => subtle.importKey('jwk', {kty: 'oct', k: 'A*A'}, 'AES-GCM', true, ['encrypt'])); "
       "await run(() => subtle.importKey('jwk', {kty: 'oct', k: 'AAAAAAAAAAAAAAAAAAAAAA', alg: 'A256GCM'}, 'AES-GCM', true, ['encrypt'])); "
       "await run(() => subtle.importKey('raw', text('pw'), 'PBKDF2', true, ['deriveBits'])); "
       "await run(() => subtle.encrypt({name: 'AES-CBC', iv: new Uint8Array(16)}, aes, text('x'))); "
       "await run(() => subtle.encrypt({name: 'AES-GCM', iv: new Uint8Array(12), tagLength: 100}, aes, text('x'))); "
       "await run(() => subtle.encrypt({name: 'AES-GCM'}, aes, text('x'))); "
       "await run(() => subtle.importKey('pkcs8', new Uint8Array(8), {name: 'ECDSA', namedCurve: 'P-256'}, true, ['sign'])); "
       "await run(() => subtle.generateKey({name: 'ECDSA', namedCurve: 'P-192'}, true, ['sign'])); "
       "await run(() => subtle.importKey('raw', text('k'), 'AES-KW', true, ['wrapKey'])); "
       "const ec = await subtle.exportKey('jwk', (await subtle.generateKey({name: 'ECDSA', namedCurve: 'P-256'}, true, ['sign', 'verify'])).publicKey); "
       "await run(() => subtle.importKey('jwk', {...ec, alg: 'ES384'}, {name: 'ECDSA', namedCurve: 'P-256'}, true, ['verify'])); "
       "await run(() => subtle.importKey('jwk', {...ec, alg: 'ES256'}, {name: 'ECDSA', namedCurve: 'P-256'}, true, ['verify'])); "
       "await run(() => subtle.importKey('jwk', ec, {name: 'ECDSA', namedCurve: 'P-384'}, true, ['verify'])); "
       "return r.join()",
       "NotSupportedError,TypeError,SyntaxError,SyntaxError,TypeError,InvalidAccessError,InvalidAccessError,DataError,DataError,"
       "DataError,DataError,SyntaxError,InvalidAccessError,OperationError,TypeError,DataError,NotSupportedError,DataError,"
       "DataError,ok,DataError"},
      // Key pairs: the signatures verify, a changed message does not, the exports import again.
      {"const pair = await subtle.generateKey({name: 'ECDSA', namedCurve: 'P-256'}, true, ['sign', 'verify']); "
       "const alg = {name: 'ECDSA', hash: 'SHA-256'}; const sig = await subtle.sign(alg, pair.privateKey, text('m')); "
       "const jwk = await subtle.exportKey('jwk', pair.privateKey); "
       "const back = await subtle.importKey('jwk', jwk, {name: 'ECDSA', namedCurve: 'P-256'}, false, ['sign']); "
       "const raw = await subtle.importKey('raw', await subtle.exportKey('raw', pair.publicKey), {name: 'ECDSA', namedCurve: 'P-256'}, true, ['verify']); "
       "const sig2 = await subtle.sign(alg, back, text('m')); "
       "return [sig.byteLength, await subtle.verify(alg, pair.publicKey, sig, text('m')), await subtle.verify(alg, raw, sig2, text('m')), "
       "await subtle.verify(alg, pair.publicKey, sig, text('n')), pair.publicKey.type, pair.privateKey.type, pair.publicKey.usages.join(), "
       "pair.privateKey.usages.join(), jwk.crv, jwk.d.length, pair.publicKey.algorithm.namedCurve].join()",
       "64,true,true,false,public,private,verify,sign,P-256,43,P-256"},
      // A JWK whose private value is not its public point's is refused.
      {"const a = await subtle.exportKey('jwk', (await subtle.generateKey({name: 'ECDSA', namedCurve: 'P-256'}, true, ['sign'])).privateKey); "
       "const b = await subtle.exportKey('jwk', (await subtle.generateKey({name: 'ECDSA', namedCurve: 'P-256'}, true, ['sign'])).privateKey); "
       "try { await subtle.importKey('jwk', {...a, d: b.d}, {name: 'ECDSA', namedCurve: 'P-256'}, true, ['sign']); return 'imported'; } "
       "catch (e) { return e.name; }",
       "DataError"},
      {"const pair = await subtle.generateKey({name: 'RSA-PSS', modulusLength: 1024, publicExponent: new Uint8Array([1, 0, 1]), hash: 'SHA-256'}, "
       "true, ['sign', 'verify']); const sig = await subtle.sign({name: 'RSA-PSS', saltLength: 32}, pair.privateKey, text('m')); "
       "const pkcs8 = await subtle.exportKey('pkcs8', pair.privateKey); "
       "const again = await subtle.importKey('pkcs8', pkcs8, {name: 'RSA-PSS', hash: 'SHA-256'}, true, ['sign']); "
       "const jwk = await subtle.exportKey('jwk', pair.publicKey); "
       "const pub = await subtle.importKey('jwk', jwk, {name: 'RSA-PSS', hash: 'SHA-256'}, true, ['verify']); "
       "const sig2 = await subtle.sign({name: 'RSA-PSS', saltLength: 32}, again, text('m')); "
       "return [sig.byteLength, await subtle.verify({name: 'RSA-PSS', saltLength: 32}, pub, sig2, text('m')), "
       "await subtle.verify({name: 'RSA-PSS', saltLength: 32}, pair.publicKey, sig, text('x')), jwk.alg, jwk.e, "
       "pair.publicKey.algorithm.modulusLength, [...pair.publicKey.algorithm.publicExponent].join('.')].join()",
       "128,true,false,PS256,AQAB,1024,1.0.1"},
  };
  // In the error case the hmac key is both verify-only and not extractable, so one key serves two
  // refusals: signing fails for its usages, exporting for its extractability. The ES256 import is
  // the one that must succeed, which shows that the ES384 refusal beside it comes from the alg
  // field and not from the key.
  for (const CryptoCase& c : cases) EXPECT_EQ(page.Await(c.body), c.expected) << c.body;
}

// The page's results on the same inputs as node's crypto: HMAC, AES-CBC and AES-GCM, PBKDF2, HKDF,
// and signatures node verifies with the public keys the page exported.
TEST(PageCryptoTest, AgreesWithNode) {
  // This page makes all the values; node then recomputes the ones that depend only on fixed inputs
  // and checks the signatures, which it could not reproduce because their key pairs are random.
  AsyncPage page("<!doctype html><body></body>");
  ASSERT_TRUE(page.loaded());
  ASSERT_EQ(page.Run(kHelpers), "ready");
  // A trivial script shows whether node runs at all. Without it an absent node would look like a
  // disagreement between the two implementations; here it leads to a skip instead.
  const std::string probe = NodeOutput("console.log('up')");
  if (probe.empty()) GTEST_SKIP() << "node 18 does not run here";
  // Produces 22 hex values in a fixed order: HMAC, PBKDF2 and HKDF for each of four hashes (12),
  // CBC and GCM for each of three key sizes (6), then an EC public key and signature and an RSA
  // public key and signature (4). The random ones come last so that the first 18 can be compared
  // with node as one string. Hex contains no space, which makes the space a sound separator.
  const std::string page_values = page.Await(
      "const key = bytes('000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'); const data = text('a message of some length, 37 bytes!!'); "
      "const iv = bytes('0f0e0d0c0b0a09080706050403020100'); const out = []; "
      "for (const hash of ['SHA-1', 'SHA-256', 'SHA-384', 'SHA-512']) { "
      "  const h = await subtle.importKey('raw', key, {name: 'HMAC', hash}, false, ['sign']); out.push(hex(await subtle.sign('HMAC', h, data))); "
      "  const p = await subtle.importKey('raw', data, 'PBKDF2', false, ['deriveBits']); "
      "  out.push(hex(await subtle.deriveBits({name: 'PBKDF2', hash, salt: key, iterations: 77}, p, 256))); "
      "  const k = await subtle.importKey('raw', key, 'HKDF', false, ['deriveBits']); "
      "  out.push(hex(await subtle.deriveBits({name: 'HKDF', hash, salt: new Uint8Array(0), info: data}, k, 520))); } "
      "for (const bits of [128, 192, 256]) { const raw = key.slice(0, bits / 8); "
      "  out.push(hex(await subtle.encrypt({name: 'AES-CBC', iv}, await subtle.importKey('raw', raw, 'AES-CBC', false, ['encrypt']), data))); "
      "  out.push(hex(await subtle.encrypt({name: 'AES-GCM', iv: iv.slice(0, 12), additionalData: key, tagLength: 96}, "
      "    await subtle.importKey('raw', raw, 'AES-GCM', false, ['encrypt']), data))); } "
      "const ec = await subtle.generateKey({name: 'ECDSA', namedCurve: 'P-384'}, true, ['sign', 'verify']); "
      "out.push(hex(await subtle.exportKey('spki', ec.publicKey)), hex(await subtle.sign({name: 'ECDSA', hash: 'SHA-384'}, ec.privateKey, data))); "
      "const rsa = await subtle.generateKey({name: 'RSASSA-PKCS1-v1_5', modulusLength: 1024, publicExponent: new Uint8Array([1, 0, 1]), "
      "  hash: 'SHA-256'}, true, ['sign', 'verify']); "
      "out.push(hex(await subtle.exportKey('spki', rsa.publicKey)), hex(await subtle.sign('RSASSA-PKCS1-v1_5', rsa.privateKey, data))); "
      "return out.join(' ')");
  std::vector<std::string> parts;
  // Splits at single spaces. For "ab cd" at is 0 and next is 2, giving "ab"; then at is 3 and next
  // becomes the size 5, giving "cd"; then at is 6 and the loop ends. The test is <= and not <, so
  // an empty last value would still count as a part.
  for (size_t at = 0, next; at <= page_values.size(); at = next + 1) {
    next = page_values.find(' ', at);
    if (next == std::string::npos) next = page_values.size();
    parts.push_back(page_values.substr(at, next - at));
  }
  // Guards the fixed indices up to parts[21] below. If the page's script threw, the error text
  // splits into some other number of parts, and the message prints it whole.
  ASSERT_EQ(parts.size(), 22u) << page_values;
  // Must push its values in the same order as the page's script. The units differ: the page asks
  // for 256 and 520 bits where node takes 32 and 65 bytes, and a 96-bit tag is an authTagLength of
  // 12. Web Crypto returns the GCM tag attached to the ciphertext while node hands it out
  // separately, so it is appended last here.
  const std::string node = NodeOutput(
      "const c = require('crypto'); const key = Buffer.from('000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f', 'hex'); "
      "const data = Buffer.from('a message of some length, 37 bytes!!'); const iv = Buffer.from('0f0e0d0c0b0a09080706050403020100', 'hex'); "
      "const out = []; for (const hash of ['sha1', 'sha256', 'sha384', 'sha512']) { "
      "  out.push(c.createHmac(hash, key).update(data).digest('hex')); out.push(c.pbkdf2Sync(data, key, 77, 32, hash).toString('hex')); "
      "  out.push(Buffer.from(c.hkdfSync(hash, key, Buffer.alloc(0), data, 65)).toString('hex')); } "
      "for (const bits of [128, 192, 256]) { const raw = key.subarray(0, bits / 8); "
      "  const cbc = c.createCipheriv('aes-' + bits + '-cbc', raw, iv); out.push(Buffer.concat([cbc.update(data), cbc.final()]).toString('hex')); "
      "  const gcm = c.createCipheriv('aes-' + bits + '-gcm', raw, iv.subarray(0, 12), {authTagLength: 12}); gcm.setAAD(key); "
      "  out.push(Buffer.concat([gcm.update(data), gcm.final(), gcm.getAuthTag()]).toString('hex')); } "
      "const [ecKey, ecSig, rsaKey, rsaSig] = process.argv.slice(2); "
      "console.log(out.join(' '));");
  // The probe has already shown that node runs, so an empty answer here means that this script
  // failed, and that is an error and not a reason to skip.
  ASSERT_FALSE(node.empty());
  // Puts the first 18 parts back together with single spaces. The newline added in the comparison
  // is the one console.log writes at the end.
  std::string joined;
  for (size_t i = 0; i < 18; ++i) joined += (i ? " " : "") + parts[i];
  EXPECT_EQ(joined + "\n", node);
  // Node verifies the page's signatures with the page's public keys.
  const std::string verified = NodeOutput(
      "const c = require('crypto'); const data = Buffer.from('a message of some length, 37 bytes!!'); "
      "const key = (h) => c.createPublicKey({key: Buffer.from(h, 'hex'), format: 'der', type: 'spki'}); "
      "console.log(c.verify('sha384', data, {key: key('" + parts[18] + "'), dsaEncoding: 'ieee-p1363'}, Buffer.from('" + parts[19] +
      "', 'hex')), c.verify('sha256', data, key('" + parts[20] + "'), Buffer.from('" + parts[21] + "', 'hex')));");
  // One word for each signature, ECDSA first and RSA second. The ECDSA check asks for the
  // ieee-p1363 encoding because Web Crypto gives the two values of the signature side by side,
  // while node expects a DER structure unless told otherwise.
  EXPECT_EQ(verified, "true true\n");
}

// AES-CTR, AES-KW, RSA-OAEP, ECDH, Ed25519 and X25519 in the page: published vectors (SP 800-38A,
// RFC 3394, RFC 7748, RFC 8032), their keys' forms, and the web's errors.
TEST(PageCryptoTest, CiphersAndAgreements) {
  // The generated key pairs live only inside their own case, so nothing random passes from one row
  // of the table to another.
  AsyncPage page("<!doctype html><body></body>");
  ASSERT_TRUE(page.loaded());
  ASSERT_EQ(page.Run(kHelpers), "ready");
  // The CTR counter ends in the byte ff. With 64 counter bits the second block carries into the
  // byte before it; with 8 bits it wraps to 00 and leaves that byte alone, so the first blocks
  // agree and the second ones differ. AES-KW adds 8 bytes, so a 16-byte key wraps to 24. In the
  // ECDH case a null length means the full 48 bytes, the derived AES key is their first 32, and
  // the empty field in the expected text is the JWK's absent alg.
  const CryptoCase cases[] = {
      // SP 800-38A F.5.1's first two blocks; a counter of 8 bits wraps within its byte.
      {"const k = await subtle.importKey('raw', bytes('2b7e151628aed2a6abf7158809cf4f3c'), 'AES-CTR', true, ['encrypt', 'decrypt']); "
       "const counter = bytes('f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff'); "
       "const pt = bytes('6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51'); "
       "const ct = await subtle.encrypt({name: 'AES-CTR', counter, length: 64}, k, pt); "
       "const back = await subtle.decrypt({name: 'AES-CTR', counter, length: 64}, k, ct); "
       "const short = await subtle.encrypt({name: 'AES-CTR', counter, length: 8}, k, pt); "
       "return [hex(ct), hex(back) === hex(pt), hex(short).slice(0, 32) === hex(ct).slice(0, 32), hex(short) === hex(ct), "
       "(await subtle.exportKey('jwk', k)).alg].join()",
       "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff,true,true,false,A128CTR"},
      // RFC 3394 4.1 as wrapKey of a raw AES key, unwrapped as an AES-GCM key that encrypts.
      {"const kek = await subtle.importKey('raw', bytes('000102030405060708090a0b0c0d0e0f'), 'AES-KW', false, ['wrapKey', 'unwrapKey']); "
       "const inner = await subtle.importKey('raw', bytes('00112233445566778899aabbccddeeff'), 'AES-GCM', true, ['encrypt']); "
       "const wrapped = await subtle.wrapKey('raw', inner, kek, 'AES-KW'); "
       "const back = await subtle.unwrapKey('raw', wrapped, kek, {name: 'AES-KW'}, 'AES-GCM', true, ['encrypt']); "
       "const bad = new Uint8Array(wrapped.slice(0)); bad[0] ^= 1; let tamper; "
       "try { await subtle.unwrapKey('raw', bad, kek, 'AES-KW', 'AES-GCM', true, ['encrypt']); } catch (e) { tamper = e.name; } "
       "return [hex(wrapped), hex(await subtle.exportKey('raw', back)), back.algorithm.name, tamper, kek.algorithm.length].join()",
       "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5,00112233445566778899aabbccddeeff,AES-GCM,OperationError,128"},
      // RFC 7748 6.1: Alice's private JWK with Bob's raw public key.
      {"const b64 = (h) => base64url(bytes(h)); "
       "const alice = await subtle.importKey('jwk', {kty: 'OKP', crv: 'X25519', "
       "  x: b64('8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a'), "
       "  d: b64('77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a')}, 'X25519', true, ['deriveBits']); "
       "const bob = await subtle.importKey('raw', bytes('de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f'), {name: 'X25519'}, true, []); "
       "return [hex(await subtle.deriveBits({name: 'X25519', public: bob}, alice, 256)), hex(await subtle.deriveBits({name: 'X25519', public: bob}, alice)).length, "
       "alice.algorithm.name, bob.type, bob.usages.length].join()",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742,64,X25519,public,0"},
      // RFC 8032 7.1 test 2, signed and verified; the raw public key exports as it came.
      {"const b64 = (h) => base64url(bytes(h)); const x = '3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c'; "
       "const key = await subtle.importKey('jwk', {kty: 'OKP', crv: 'Ed25519', x: b64(x), "
       "  d: b64('4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb')}, 'Ed25519', false, ['sign']); "
       "const pub = await subtle.importKey('raw', bytes(x), 'Ed25519', true, ['verify']); const sig = await subtle.sign('Ed25519', key, bytes('72')); "
       "return [hex(sig), await subtle.verify('Ed25519', pub, sig, bytes('72')), await subtle.verify({name: 'Ed25519'}, pub, sig, bytes('73')), "
       "hex(await subtle.exportKey('raw', pub)) === x, (await subtle.exportKey('jwk', pub)).kty].join()",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00,"
       "true,false,true,OKP"},
      // ECDH: two parties agree on bits and on a derived key; the keys' forms import again.
      {"const alg = {name: 'ECDH', namedCurve: 'P-384'}; const a = await subtle.generateKey(alg, true, ['deriveBits', 'deriveKey']); "
       "const b = await subtle.generateKey(alg, true, ['deriveBits', 'deriveKey']); "
       "const ab = await subtle.deriveBits({name: 'ECDH', public: b.publicKey}, a.privateKey, 384); "
       "const ba = await subtle.deriveBits({name: 'ECDH', public: a.publicKey}, b.privateKey, null); "
       "const ka = await subtle.deriveKey({name: 'ECDH', public: b.publicKey}, a.privateKey, {name: 'AES-GCM', length: 256}, true, ['encrypt']); "
       "const kb = await subtle.deriveKey({name: 'ECDH', public: a.publicKey}, b.privateKey, {name: 'AES-GCM', length: 256}, true, ['encrypt']); "
       "const jwk = await subtle.exportKey('jwk', a.privateKey); const again = await subtle.importKey('jwk', jwk, alg, false, ['deriveBits']); "
       "const raw = await subtle.importKey('raw', await subtle.exportKey('raw', b.publicKey), alg, true, []); "
       "const ab2 = await subtle.deriveBits({name: 'ECDH', public: raw}, again, 384); "
       "return [hex(ab) === hex(ba), ab.byteLength, hex(await subtle.exportKey('raw', ka)) === hex(await subtle.exportKey('raw', kb)), "
       "hex(ab2) === hex(ab), hex(await subtle.exportKey('raw', ka)) === hex(ab).slice(0, 64), jwk.kty, jwk.crv, jwk.alg, "
       "a.publicKey.usages.length, a.privateKey.usages.join('+')].join()",
       "true,48,true,true,true,EC,P-384,,0,deriveKey+deriveBits"},
      // RSA-OAEP with a label, the JWK's alg, and an AES key wrapped by it.
      {"const pair = await subtle.generateKey({name: 'RSA-OAEP', modulusLength: 1024, publicExponent: new Uint8Array([1, 0, 1]), hash: 'SHA-256'}, "
       "true, ['encrypt', 'decrypt', 'wrapKey', 'unwrapKey']); const label = text('tag'); "
       "const ct = await subtle.encrypt({name: 'RSA-OAEP', label}, pair.publicKey, text('secret')); "
       "const pt = new TextDecoder().decode(await subtle.decrypt({name: 'RSA-OAEP', label}, pair.privateKey, ct)); "
       "let wrongLabel; try { await subtle.decrypt({name: 'RSA-OAEP'}, pair.privateKey, ct); } catch (e) { wrongLabel = e.name; } "
       "const aes = await subtle.generateKey({name: 'AES-CBC', length: 128}, true, ['encrypt']); "
       "const wrapped = await subtle.wrapKey('raw', aes, pair.publicKey, 'RSA-OAEP'); "
       "const back = await subtle.unwrapKey('raw', wrapped, pair.privateKey, 'RSA-OAEP', 'AES-CBC', true, ['encrypt']); "
       "const jwk = await subtle.exportKey('jwk', pair.publicKey); "
       "const spki = await subtle.importKey('spki', await subtle.exportKey('spki', pair.publicKey), {name: 'RSA-OAEP', hash: 'SHA-256'}, true, ['encrypt']); "
       "return [ct.byteLength, pt, wrongLabel, hex(await subtle.exportKey('raw', back)) === hex(await subtle.exportKey('raw', aes)), jwk.alg, "
       "pair.publicKey.usages.join('+'), pair.privateKey.usages.join('+'), spki.algorithm.hash.name].join()",
       "128,secret,OperationError,true,RSA-OAEP-256,encrypt+wrapKey,decrypt+unwrapKey,SHA-256"},
      // The errors, each a rejected promise.
      {"const r = []; const run = async (f) => { try { await f(); r.push('ok'); } catch (e) { r.push(e.name); } }; "
       "const ctr = await subtle.importKey('raw', new Uint8Array(16), 'AES-CTR', true, ['encrypt']); "
       "const kw = await subtle.importKey('raw', new Uint8Array(16), 'AES-KW', true, ['wrapKey']); "
       "const ec = await subtle.generateKey({name: 'ECDH', namedCurve: 'P-256'}, false, ['deriveBits']); "
       "const ec384 = await subtle.generateKey({name: 'ECDH', namedCurve: 'P-384'}, false, ['deriveBits']); "
       "const ecdsa = await subtle.generateKey({name: 'ECDSA', namedCurve: 'P-256'}, false, ['sign', 'verify']); "
       "const x = await subtle.generateKey('X25519', false, ['deriveBits']); "
       "await run(() => subtle.encrypt({name: 'AES-CTR', counter: new Uint8Array(16), length: 0}, ctr, text('x'))); "
       "await run(() => subtle.encrypt({name: 'AES-CTR', counter: new Uint8Array(8), length: 64}, ctr, text('x'))); "
       "await run(() => subtle.encrypt({name: 'AES-CTR', length: 64}, ctr, text('x'))); "
       "await run(() => subtle.encrypt('AES-KW', kw, new Uint8Array(16))); "
       "await run(() => subtle.generateKey({name: 'AES-KW', length: 128}, true, ['encrypt'])); "
       "await run(() => subtle.wrapKey('raw', ctr, kw, 'AES-KW')); "
       "await run(async () => subtle.wrapKey('raw', await subtle.generateKey({name: 'HMAC', hash: 'SHA-1', length: 8}, true, ['sign']), kw, 'AES-KW')); "
       "await run(() => subtle.importKey('raw', new Uint8Array(65), {name: 'ECDH', namedCurve: 'P-256'}, true, [])); "
       "await run(async () => subtle.importKey('raw', await subtle.exportKey('raw', ec.publicKey), {name: 'ECDH', namedCurve: 'P-256'}, true, ['deriveBits'])); "
       "await run(() => subtle.deriveBits({name: 'ECDH', public: ec384.publicKey}, ec.privateKey, 128)); "
       "await run(() => subtle.deriveBits({name: 'ECDH', public: ecdsa.publicKey}, ec.privateKey, 128)); "
       "await run(() => subtle.deriveBits({name: 'ECDH', public: ec.privateKey}, ec.privateKey, 128)); "
       "await run(() => subtle.deriveBits({name: 'ECDH', public: 'key'}, ec.privateKey, 128)); "
       "await run(() => subtle.deriveBits({name: 'ECDH', public: ec.publicKey}, ec.privateKey, 264)); "
       "await run(() => subtle.deriveBits({name: 'X25519', public: x.publicKey}, x.privateKey, 128)); "
       "await run(() => subtle.deriveBits({name: 'X25519', public: ec.publicKey}, x.privateKey, 128)); "
       "await run(() => subtle.generateKey({name: 'RSA-OAEP', modulusLength: 1024, publicExponent: new Uint8Array([1, 0, 1]), hash: 'SHA-256'}, true, ['sign'])); "
       "await run(() => subtle.importKey('raw', new Uint8Array(31), 'Ed25519', true, ['verify'])); "
       "await run(() => subtle.generateKey('Ed25519', true, ['deriveBits'])); "
       "return r.join()",
       "OperationError,OperationError,TypeError,NotSupportedError,SyntaxError,ok,OperationError,DataError,SyntaxError,"
       "InvalidAccessError,InvalidAccessError,InvalidAccessError,TypeError,OperationError,ok,InvalidAccessError,SyntaxError,DataError,"
       "SyntaxError"},
  };
  // A few of the error inputs are chosen to be nearly right. The 65 zero bytes have the length of
  // an uncompressed P-256 point (1 + 32 + 32) but are not one. A 264-bit request is one byte more
  // than P-256 yields. The 8-bit HMAC key is extractable but is no multiple of the 8 bytes AES-KW
  // works in, whereas the 16-byte CTR key beside it wraps without error.
  for (const CryptoCase& c : cases) EXPECT_EQ(page.Await(c.body), c.expected) << c.body;
}

// Node reads what the page made: it decrypts the page's RSA-OAEP ciphertext, verifies its Ed25519
// signature, derives the same ECDH and X25519 secrets, and unwraps its AES-KW wrap.
TEST(PageCryptoTest, NewAlgorithmsAgreeWithNode) {
  // The page generates the keys and node only receives exports, so every private key that node
  // needs is made extractable here.
  AsyncPage page("<!doctype html><body></body>");
  ASSERT_TRUE(page.loaded());
  ASSERT_EQ(page.Run(kHelpers), "ready");
  // Checked before the page does any work, since none of the values below is of use without node.
  if (NodeOutput("console.log('up')").empty()) GTEST_SKIP() << "node 18 does not run here";
  // Gives 12 values: the RSA private key and a ciphertext, the Ed25519 public key and a signature,
  // then a private key, the other party's public key and the shared secret for each of P-521 and
  // X25519, and last the wrapped key and the CTR ciphertext. The CTR counter ends in fffffe and
  // the message spans three blocks, so the third block's counter is 1000000 and the carry has to
  // run through three bytes.
  const std::string page_values = page.Await(
      "const out = []; const data = text('a message of some length, 37 bytes!!'); "
      "const rsa = await subtle.generateKey({name: 'RSA-OAEP', modulusLength: 1024, publicExponent: new Uint8Array([1, 0, 1]), hash: 'SHA-1'}, "
      "  true, ['encrypt', 'decrypt']); "
      "out.push(hex(await subtle.exportKey('pkcs8', rsa.privateKey)), hex(await subtle.encrypt({name: 'RSA-OAEP', label: text('L')}, rsa.publicKey, data))); "
      "const ed = await subtle.generateKey('Ed25519', true, ['sign', 'verify']); "
      "out.push(hex(await subtle.exportKey('spki', ed.publicKey)), hex(await subtle.sign('Ed25519', ed.privateKey, data))); "
      "for (const alg of [{name: 'ECDH', namedCurve: 'P-521'}, {name: 'X25519'}]) { "
      "  const a = await subtle.generateKey(alg, true, ['deriveBits']); const b = await subtle.generateKey(alg, true, ['deriveBits']); "
      "  out.push(hex(await subtle.exportKey('pkcs8', a.privateKey)), hex(await subtle.exportKey('spki', b.publicKey)), "
      "    hex(await subtle.deriveBits({name: alg.name, public: b.publicKey}, a.privateKey))); } "
      "const kw = await subtle.importKey('raw', bytes('000102030405060708090a0b0c0d0e0f1011121314151617'), 'AES-KW', false, ['wrapKey']); "
      "const hm = await subtle.importKey('raw', bytes('00112233445566778899aabbccddeeff0001020304050607'), {name: 'HMAC', hash: 'SHA-256'}, true, ['sign']); "
      "out.push(hex(await subtle.wrapKey('raw', hm, kw, 'AES-KW'))); "
      "const ctr = await subtle.importKey('raw', bytes('000102030405060708090a0b0c0d0e0f'), 'AES-CTR', false, ['encrypt']); "
      "out.push(hex(await subtle.encrypt({name: 'AES-CTR', counter: bytes('00000000000000000000000000fffffe'), length: 128}, ctr, data))); "
      "return out.join(' ')");
  std::vector<std::string> p;
  // The same split as in the comparison above: an unfound space ends the last part at the end of
  // the text, and the next start then lies beyond it.
  for (size_t at = 0, next; at <= page_values.size(); at = next + 1) {
    next = page_values.find(' ', at);
    if (next == std::string::npos) next = page_values.size();
    p.push_back(page_values.substr(at, next - at));
  }
  // Needed before p[0] to p[11] are pasted into node's script. An error text from the page would
  // otherwise end up inside that script as if it were hex.
  ASSERT_EQ(p.size(), 12u) << page_values;
  // The values are hex, so they can be pasted between single quotes without escaping. Shared
  // secrets and the CTR text are compared inside node and print as true, while the decrypted
  // message and the unwrapped key are printed themselves. Ed25519 is verified with null for the
  // digest, because the scheme does its own hashing, and the key wrap is given RFC 3394's initial
  // value explicitly, which node expects as the iv.
  const std::string node = NodeOutput(
      "const c = require('crypto'); const h = (x) => Buffer.from(x, 'hex'); const data = 'a message of some length, 37 bytes!!'; "
      "const priv = (x) => c.createPrivateKey({key: h(x), format: 'der', type: 'pkcs8'}); "
      "const pub = (x) => c.createPublicKey({key: h(x), format: 'der', type: 'spki'}); const out = []; "
      "out.push(c.privateDecrypt({key: priv('" + p[0] + "'), padding: c.constants.RSA_PKCS1_OAEP_PADDING, oaepHash: 'sha1', "
      "  oaepLabel: Buffer.from('L')}, h('" + p[1] + "')).toString()); "
      "out.push(c.verify(null, Buffer.from(data), pub('" + p[2] + "'), h('" + p[3] + "'))); "
      "out.push(c.diffieHellman({privateKey: priv('" + p[4] + "'), publicKey: pub('" + p[5] + "')}).toString('hex') === '" + p[6] + "'); "
      "out.push(c.diffieHellman({privateKey: priv('" + p[7] + "'), publicKey: pub('" + p[8] + "')}).toString('hex') === '" + p[9] + "'); "
      "const kw = c.createDecipheriv('id-aes192-wrap', h('000102030405060708090a0b0c0d0e0f1011121314151617'), Buffer.from('A6A6A6A6A6A6A6A6', 'hex')); "
      "out.push(Buffer.concat([kw.update(h('" + p[10] + "')), kw.final()]).toString('hex')); "
      "const ctr = c.createCipheriv('aes-128-ctr', h('000102030405060708090a0b0c0d0e0f'), h('00000000000000000000000000fffffe')); "
      "out.push(Buffer.concat([ctr.update(data), ctr.final()]).toString('hex') === '" + p[11] + "'); "
      "console.log(out.join(' '));");
  // Six results in the order they were pushed. The long hex value is the 24-byte HMAC key the page
  // wrapped. An empty answer from a failing node script also fails here.
  EXPECT_EQ(node, "a message of some length, 37 bytes!! true true true 00112233445566778899aabbccddeeff0001020304050607 true\n");
}

// Which documents are secure contexts, and that only those have crypto.subtle.
TEST(PageCryptoTest, OnlySecureContextsHaveIt) {
  // The false rows include names that merely resemble local ones: 127.example.com starts like a
  // loopback address and localhost.example like localhost, yet both are ordinary host names. A
  // test by prefix would wrongly accept them, just as a test by suffix is what lets app.localhost
  // in.
  const std::pair<const char*, bool> cases[] = {
      {"file:///tmp/a.html", true},          {"https://example.com/", true},     {"http://127.0.0.1:8080/", true},
      {"http://localhost/", true},           {"http://app.localhost/", true},    {"http://[::1]:81/", true},
      {"about:blank", true},                 {"data:text/html,x", true},         {"brontile-archive://app/i.html", true},
      {"http://example.com/", false},        {"http://127.example.com/", false}, {"ws://example.com/", false},
      {"ftp://example.com/", false},      {"http://localhost.example:80/", false},         {"made-up://host/", false},
  };
  for (const auto& [url, secure] : cases) {
    std::optional<PageUrl> parsed = PageUrl::Parse(url);
    // Every address, the made-up scheme included, has to parse, since the optional is dereferenced
    // on the next line.
    ASSERT_TRUE(parsed) << url;
    EXPECT_EQ(IsTrustworthyPageUrl(*parsed), secure) << url;
  }
  // The table tests the function alone; this part checks that a real page, itself from a file:
  // URL, shows the matching result to its scripts.
  AsyncPage page("<!doctype html><body></body>");
  ASSERT_TRUE(page.loaded());
  // The SubtleCrypto and CryptoKey interface objects have to exist as well as the instance, so
  // that pages can use instanceof and feature checks on them.
  EXPECT_EQ(page.Run("[isSecureContext, typeof crypto.subtle, crypto.subtle instanceof SubtleCrypto, "
                     "typeof CryptoKey, String(crypto.subtle)].join()"),
            "true,object,true,function,[object SubtleCrypto]");
}

// A dedicated worker has crypto (getRandomValues(), randomUUID()) and, its script being of a secure
// origin, crypto.subtle, with TextEncoder and TextDecoder: a worker of a file's script and one of a
// blob URL's alike.
TEST(PageCryptoTest, AWorkerHasItToo) {
  // Shared by both workers. It reads a constant KIND that it does not define, so each user puts a
  // declaration in front of it. The async function wrapper allows await in a classic worker
  // script, and its catch logs the error, so a failure appears in the log and not just as a
  // missing line. The digest is cut to its first 16 hex digits to keep that line short.
  constexpr char kWorkerScript[] = R"JS(
    (async () => {
      const r = [isSecureContext, typeof crypto.subtle, String(crypto), String(crypto.subtle), typeof CryptoKey];
      const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc'));
      r.push(Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('').slice(0, 16));
      const key = await crypto.subtle.generateKey({ name: 'HMAC', hash: 'SHA-256' }, false, ['sign', 'verify']);
      const signature = await crypto.subtle.sign('HMAC', key, new Uint8Array([1, 2, 3]));
      r.push(key instanceof CryptoKey, await crypto.subtle.verify('HMAC', key, signature, new Uint8Array([1, 2, 3])));
      r.push(crypto.getRandomValues(new Uint8Array(8)).length, /^[0-9a-f]{8}-[0-9a-f]{4}-4/.test(crypto.randomUUID()));
      try { await crypto.subtle.digest('MD5', new Uint8Array(1)); } catch (e) { r.push(e.name); }
      console.log(`${KIND} worker ${r.join()}`);
    })().catch((e) => console.log(`${KIND} worker threw ${e}`));
  )JS";
  const std::filesystem::path script =
      std::filesystem::temp_directory_path() / ("engine-crypto-worker-" + std::to_string(::getpid()) + ".js");
  // Written and closed before any worker is made from it. The name differs from those of the
  // page's own file and of NodeOutput's script, which also carry the process id in the same
  // folder.
  std::ofstream(script, std::ios::binary) << "const KIND = 'file';" << kWorkerScript;
  AsyncPage page("<!doctype html><body></body>");
  ASSERT_TRUE(page.loaded());
  // Builds a JavaScript string literal in double quotes holding the whole worker source, since the
  // page needs the source as text to make a Blob from it.
  std::string quoted = "\"const KIND = 'blob';";
  for (const char c : std::string(kWorkerScript)) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  quoted += '"';
  // Starts both workers at once. They are kept on globalThis so that a later script can still
  // reach them to stop them.
  page.Run("globalThis.workers = [new Worker('file://" + script.string() + "'), new Worker(URL.createObjectURL(new Blob([" +
           quoted + "])))]; 'started'");
  // One value for each thing pushed, in the same order, ending with the name of the error that the
  // MD5 digest is expected to raise. Both workers are held to the same text, so only the word in
  // front may differ.
  const std::string seen = "true,object,[object Crypto],[object SubtleCrypto],function,ba7816bf8f01cfea,true,true,8,true,"
                           "NotSupportedError";
  // EXPECT and not ASSERT, so the blob worker is still checked and the script file still removed
  // when this one fails. The whole log is printed, because the worker's own "threw" line would
  // hold the reason.
  EXPECT_TRUE(page.harness().RunUntilLogged("console:1:file worker " + seen))
      << ::testing::PrintToString(page.harness().browser_log().lines());
  EXPECT_TRUE(page.harness().RunUntilLogged("console:1:blob worker " + seen));
  // Both workers are stopped before the script file goes and before the page is torn down.
  page.Run("for (const w of workers) w.terminate(); 'done'");
  std::filesystem::remove(script);
}

}  // namespace
}  // namespace engine
