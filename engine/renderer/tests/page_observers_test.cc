// ResizeObserver and IntersectionObserver in a page of the in-process harness: their options checked
// as the web checks them, and the entries they deliver at the animation frame for a page without
// layout (every box the zero rectangle at the origin, the viewport the window's inner size).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/renderer/render_frame.h"
#include "engine/renderer/testing/page_harness.h"

namespace engine {
namespace {

// A page of a file; Await runs an async body in the main world and answers what it returned, or
// "threw <name>: <message>".
class ObserverPage {
 public:
  explicit ObserverPage(const std::string& html)
      : path_(std::filesystem::temp_directory_path() / ("engine-observers-" + std::to_string(::getpid()) + ".html")) {
    std::ofstream(path_, std::ios::binary) << html;
    harness_.LoadUrl("file://" + path_.string());
    loaded_ = harness_.RunUntilLogged("loaded:file://" + path_.string());
  }
  ~ObserverPage() { std::filesystem::remove(path_); }
  bool loaded() const { return loaded_; }

  std::string Await(const std::string& body) { return harness_.AwaitScriptOrError(body); }

 private:
  std::filesystem::path path_;
  testing::PageHarness harness_;
  bool loaded_ = false;
};

struct Case {
  const char* body;
  const char* expected;
};

TEST(PageObserversTest, OptionsAreCheckedAsTheWebChecksThem) {
  ObserverPage page("<!doctype html><body><div id=a></div></body>");
  ASSERT_TRUE(page.loaded());
  const Case cases[] = {
      {"const r = []; const run = (f) => { try { f(); r.push('ok'); } catch (e) { r.push(e.name); } }; const a = document.getElementById('a'); "
       "run(() => new ResizeObserver()); run(() => new ResizeObserver({})); run(() => ResizeObserver(() => {})); "
       "const ro = new ResizeObserver(() => {}); run(() => ro.observe(document)); run(() => ro.observe(a, {box: 'padding-box'})); "
       "run(() => ro.observe(a, {box: 'border-box'})); run(() => ro.observe(a, 7)); run(() => ro.unobserve('a')); run(() => ro.disconnect()); "
       "run(() => new IntersectionObserver(null)); run(() => new IntersectionObserver(() => {}, {root: 'body'})); "
       "run(() => new IntersectionObserver(() => {}, {rootMargin: '10em'})); run(() => new IntersectionObserver(() => {}, {rootMargin: '1px 2px 3px 4px 5px'})); "
       "run(() => new IntersectionObserver(() => {}, {threshold: 1.5})); run(() => new IntersectionObserver(() => {}, {threshold: [0, NaN]})); "
       "run(() => new IntersectionObserver(() => {}).observe(document)); run(() => new ResizeObserverEntry()); "
       "run(() => new IntersectionObserver(() => {}, {root: document, rootMargin: '5% -3px', threshold: [1, 0.25, 0]})); return r.join()",
       "TypeError,TypeError,TypeError,TypeError,TypeError,ok,TypeError,TypeError,ok,TypeError,TypeError,SyntaxError,SyntaxError,"
       "RangeError,RangeError,TypeError,TypeError,ok"},
      {"const io = new IntersectionObserver(() => {}, {rootMargin: '5% -3px', threshold: [1, 0.25, 0]}); "
       "const plain = new IntersectionObserver(() => {}); "
       "return [io.rootMargin, io.thresholds.join(' '), Object.isFrozen(io.thresholds), io.root, plain.rootMargin, plain.thresholds.join(), "
       "new IntersectionObserver(() => {}, {threshold: 0.5}).thresholds.join(), new IntersectionObserver(() => {}, {threshold: []}).thresholds.join(), "
       "String(io), typeof IntersectionObserverEntry, typeof ResizeObserverSize, io.takeRecords().length].join('|')",
       "5% -3px 5% -3px|0 0.25 1|true||0px 0px 0px 0px|0|0.5|0|[object IntersectionObserver]|function|function|0"},
  };
  for (const Case& c : cases) EXPECT_EQ(page.Await(c.body), c.expected) << c.body;
}

TEST(PageObserversTest, FirstObservationsComeAtTheAnimationFrame) {
  ObserverPage page("<!doctype html><body><div id=a></div><div id=box><p id=inner></p></div></body>");
  ASSERT_TRUE(page.loaded());
  const Case cases[] = {
      // Each element once, with zero sizes, after the frame's own callbacks; observing again, or
      // a later frame, reports nothing new.
      {"const a = document.getElementById('a'), b = document.getElementById('box'); const seen = []; let calls = 0; "
       "const ro = new ResizeObserver((entries, observer) => { calls++; for (const e of entries) seen.push([e.target.id, e.contentRect.width, "
       "  e.contentRect.height, e.borderBoxSize.length, e.borderBoxSize[0].inlineSize, e.contentBoxSize[0].blockSize, "
       "  e.devicePixelContentBoxSize[0].inlineSize, Object.isFrozen(e.borderBoxSize), observer === ro].join(' ')); }); "
       "ro.observe(a); ro.observe(b, {box: 'border-box'}); ro.observe(a); const order = []; "
       "await new Promise((done) => requestAnimationFrame(() => { order.push('frame:' + calls); done(); })); order.push('after:' + calls); "
       "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); "
       "return [seen.join(' / '), calls, order.join()].join('|')",
       "a 0 0 1 0 0 0 true true / box 0 0 1 0 0 0 true true|1|frame:0,after:1"},
      // An unobserved or disconnected element is not reported.
      {"const a = document.getElementById('a'), b = document.getElementById('box'); const seen = []; "
       "const ro = new ResizeObserver((entries) => seen.push(...entries.map((e) => e.target.id))); ro.observe(a); ro.observe(b); ro.unobserve(a); "
       "const gone = new ResizeObserver(() => seen.push('gone')); gone.observe(a); gone.disconnect(); "
       "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return seen.join()",
       "box"},
      // Intersection: a connected target meets the zero viewport at the origin (ratio 1); one outside
      // the document, or outside an explicit root, does not; a margin that moves the root's bounds
      // off the origin meets nothing.
      {"const a = document.getElementById('a'), box = document.getElementById('box'), inner = document.getElementById('inner'); "
       "const loose = document.createElement('span'); loose.id = 'loose'; const seen = []; "
       "const note = (entries) => { for (const e of entries) seen.push([e.target.id, e.isIntersecting, e.intersectionRatio, e.rootBounds.width, "
       "  e.boundingClientRect.width, e.intersectionRect.height, typeof e.time].join(' ')); }; "
       "const io = new IntersectionObserver(note); io.observe(a); io.observe(loose); "
       "const rooted = new IntersectionObserver(note, {root: box, rootMargin: '10px'}); rooted.observe(inner); rooted.observe(a); "
       "const away = new IntersectionObserver(note, {rootMargin: '-1px 0px 0px 0px'}); away.observe(a); "
       "await frame(); return seen.sort().join(' / ')",
       "a false 0 0 0 0 number / a false 0 20 0 0 number / a true 1 0 0 0 number / inner true 1 20 0 0 number / loose false 0 0 0 0 number"},
      // A target that leaves the document is reported again at a later frame; takeRecords() takes
      // the frame's entries before the callback's task, which then has nothing to deliver.
      {"const a = document.getElementById('a'); const seen = []; const io = new IntersectionObserver((entries) => seen.push(...entries.map((e) => e.isIntersecting))); "
       "io.observe(a); let taken; await new Promise((done) => requestAnimationFrame(() => done())); taken = io.takeRecords().map((e) => e.target.id + ':' + e.isIntersecting); "
       "await new Promise((done) => setTimeout(done, 0)); const before = seen.length; a.remove(); "
       "await frame(); document.body.append(a); "
       "await frame(); return [taken.join(), before, seen.join()].join('|')",
       "a:true|0|false,true"},
  };
  // A frame, then the tasks it queued (an intersection observer's delivery).
  ASSERT_EQ(page.Await("globalThis.frame = () => new Promise((done) => requestAnimationFrame(() => "
                       "setTimeout(() => setTimeout(done, 0), 0))); return 'ready'"),
            "ready");
  for (const Case& c : cases) EXPECT_EQ(page.Await(c.body), c.expected) << c.body;
}

}  // namespace
}  // namespace engine
