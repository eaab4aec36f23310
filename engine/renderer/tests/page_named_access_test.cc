// Named access in a page of the in-process harness: elements by id (and the name of the kinds that
// have one) as the window's properties behind its own and the scripts' globals, a form's controls as
// its properties, and document.forms by name.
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
class NamedPage {
 public:
  explicit NamedPage(const std::string& html)
      : path_(std::filesystem::temp_directory_path() / ("engine-named-" + std::to_string(::getpid()) + ".html")) {
    std::ofstream(path_, std::ios::binary) << html;
    harness_.LoadUrl("file://" + path_.string());
    loaded_ = harness_.RunUntilLogged("loaded:file://" + path_.string());
  }
  ~NamedPage() { std::filesystem::remove(path_); }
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

constexpr char kPage[] =
    "<!doctype html><body><div id=panel>p</div><img name=logo><a name=anchor id=link></a><p id=twin></p><p id=twin></p>"
    "<div id=location></div><div id=addEventListener></div><div id=declared></div><div id=assigned></div>"
    "<div id='odd \"name\\'></div><form id=signup name=signupForm><input name=user value=ann><input id=mail>"
    "<input type=radio name=size value=s><input type=radio name=size value=m checked><button name=submit>go</button></form>"
    "<form name=second></form><script>var declared = 'mine'; assigned = 'theirs';</script></body>";

TEST(PageNamedAccessTest, ElementsByIdAndNameAreTheWindowsProperties) {
  NamedPage page(kPage);
  ASSERT_TRUE(page.loaded());
  const Case cases[] = {
      // By id, by the name of an img, a collection for an id twice; an a's name is not one.
      {"return [panel === document.getElementById('panel'), window.logo === document.images[0], 'panel' in window, "
       "twin.length, twin instanceof HTMLCollection, typeof anchor, link.tagName, window['odd \"name\\\\'].tagName, "
       "typeof nothingHere, 'nothingHere' in window].join()",
       "true,true,true,2,true,undefined,A,DIV,undefined,false"},
      // The window's own properties, its interfaces' and the scripts' globals come first; a global
      // assigned later hides an element, and an element added later is found.
      {"const before = typeof later; const div = document.createElement('div'); div.id = 'later'; document.body.append(div); "
       "const found = later === div; globalThis.panel = 5; const hidden = panel; delete globalThis.panel; div.remove(); "
       "return [typeof location.href, typeof addEventListener, declared, assigned, before, found, hidden, panel.id, typeof later].join()",
       "string,function,mine,theirs,undefined,true,5,panel,undefined"},
      // The script engine still names the window and a form in its messages.
      {"'use strict'; const f = document.forms[0]; Object.defineProperty(f, 'x', {value: 1}); Object.defineProperty(window, 'y', {value: 1}); "
       "const r = []; for (const [o, k] of [[window, 'y'], [f, 'x']]) { try { delete o[k]; } catch (e) { r.push(e.message); } } return r.join(' / ')",
       "Cannot delete property 'y' of #<Window> / Cannot delete property 'x' of #<HTMLFormElement>"},
      // A form's controls by index, id and name; radios of one name as a RadioNodeList; a control
      // named as one of the form's members hides it; document.forms by id and name.
      {"const f = document.forms.signupForm; return [f === signup, f === document.forms.signup, f.user.value, f[0] === f.user, "
       "f.mail.id, f.size instanceof RadioNodeList, f.size.value, f.submit.tagName, f.elements.user === f.user, "
       "f.elements.namedItem('size').length, typeof f[9], typeof f.nothing, document.forms.second === window.second, "
       "document.forms.length].join()",
       "true,true,ann,true,mail,true,m,BUTTON,true,2,undefined,undefined,true,2"},
      // `in` sees a form's controls by name, id and index, as they are when asked; its indices are
      // its enumerable keys, its names are not; another form has none of them.
      {"const f = signup; const late = document.createElement('input'); late.name = 'late'; f.append(late); "
       "const r = ['user' in f, 'mail' in f, 'size' in f, 0 in f, '4' in f, '6' in f, 'nothing' in f, 'late' in f, "
       "Object.keys(f).join('.'), f.propertyIsEnumerable('user'), 'user' in document.forms.second, 'action' in f]; "
       "late.remove(); r.push('late' in f, Object.keys(f).length); return r.join()",
       "true,true,true,true,true,false,false,true,0.1.2.3.4.5,false,false,true,false,5"},
      // form.action with a control named "action" is the control; setting it still sets the
      // attribute, the form stays a form, and its members come back when the control goes.
      {"const f = document.createElement('form'); f.innerHTML = '<input name=action value=a><input id=method><input name=reset>'; "
       "f.action = '/go'; const r = [f.action === f.elements.action, f.method.id, f.reset.tagName, f.getAttribute('action'), "
       "f instanceof HTMLFormElement, String(f), typeof f.requestSubmit, f.elements.length]; "
       "f.elements.action.remove(); f.elements.reset.remove(); r.push(f.action.endsWith('/go'), typeof f.reset, f.method.id); "
       "return r.join()",
       "true,method,INPUT,/go,true,[object HTMLFormElement],function,3,true,function,method"},
  };
  for (const Case& c : cases) EXPECT_EQ(page.Await(c.body), c.expected) << c.body;
}

// An iframe's name names its window, before an element of that id.
TEST(PageNamedAccessTest, AFramesNameIsItsWindow) {
  NamedPage page("<!doctype html><body><div id=child></div><iframe name=child src='about:blank'></iframe></body>");
  ASSERT_TRUE(page.loaded());
  EXPECT_EQ(page.Await("const w = document.querySelector('iframe').contentWindow; return [w !== null, window.child === w].join()"),
            "true,true");
}

}  // namespace
}  // namespace engine
