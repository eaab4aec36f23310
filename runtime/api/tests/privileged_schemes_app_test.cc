// Privileged scheme registration in a real application: the refusals (after ready, not an array,
// names that are no scheme, codeCache without standard) that register nothing, the lists, and the
// switches a renderer started afterwards has on its command line (/proc/<pid>/cmdline).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

// Two scripts are run as applications, each in a temporary directory of its own, and their exit
// code and printed text are compared with what is expected. Both scripts register their schemes at
// top level, because a call made after the application is ready is refused. The first collects its
// lines in `out` and prints them together once a page has loaded, so the expected text follows the
// order of the pushes. The second loads a page from each of two schemes and prints what that page
// says about itself.
TEST(PrivilegedSchemesAppTest, RegistrationRefusalsListsAndRendererSwitches) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  // `attempt` keeps only the length of a refusal's message, while `shape` keeps the error's name
  // and the message up to its first colon. The entry 'early' is valid by itself, but the 7 after
  // it refuses the whole call, and the `standard []` line shows that nothing of it stayed. After
  // ready even an empty array is refused, so the moment decides there and not the content. The
  // window is created after the registrations, so its renderer's command line can carry them; a
  // switch given twice would show as two values joined by ' | '.
  const testing::AppOutcome outcome = testing::RunAppScript(dir.GetPath(), R"JS(
const { app, PageWindow, registerPrivilegedSchemes, listStandardSchemes } = require('brontile');
const fs = require('fs');
const out = [];
const attempt = (label, value) => {
  try { registerPrivilegedSchemes(value); out.push(label + ' ok'); }
  catch (e) { out.push(label + ' ' + e.message.length); }
};
attempt('not an array', 'app');
attempt('comma', [{ scheme: 'a,b', privileges: { standard: true } }]);
attempt('empty', [{ scheme: '' }]);
attempt('digit first', [{ scheme: '1x' }]);
attempt('no scheme', [{ privileges: { standard: true } }]);
attempt('earlier entries too', [{ scheme: 'early', privileges: { standard: true } }, 7]);
attempt('code cache alone', [{ scheme: 'cc', privileges: { codeCache: true } }]);
// Shapes that would lose their privileges without a word are refused, naming the element.
const shape = (label, value) => {
  try { registerPrivilegedSchemes(value); out.push(label + ' ok'); }
  catch (e) { out.push(label + ' ' + e.name + ': ' + e.message.split(':')[0]); }
};
shape('beside the scheme', [{ scheme: 'ok1' }, { scheme: 'flat', standard: true }]);
shape('misspelt', [{ scheme: 'typo', privileges: { supportFetchApi: true } }]);
shape('not an object', [{ scheme: 'odd', privileges: true }]);
shape('null privileges', [{ scheme: 'odd', privileges: null }]);
out.push('standard ' + JSON.stringify(listStandardSchemes()));
attempt('first', [{ scheme: 'App', privileges: { standard: true, listed: true, corsEnabled: true, stream: true,
                                                 acceptedOrigin: true } },
                  { scheme: 'plain' }]);
attempt('second', [{ scheme: 'app', privileges: { standard: true, codeCache: true, bypassCSP: true,
                                                  supportFetchAPI: 1 } },
                   { scheme: 'other+x', privileges: { standard: true, listed: true } }]);
out.push('standard ' + JSON.stringify(listStandardSchemes()));
app.whenReady().then(() => {
  attempt('after ready', []);
  out.push('still ' + JSON.stringify(listStandardSchemes()));
  const window = new PageWindow({ show: false });
  window.page.once('load-finished', () => {
    const args = fs.readFileSync('/proc/' + window.page.getRendererSystemProcessId() + '/cmdline', 'utf8').split('\0');
    for (const name of ['std', 'secure', 'csp-bypass', 'cors', 'streaming', 'fetch', 'sw', 'code-cache']) {
      const found = args.filter((a) => a.startsWith('--' + name + '-url-schemes='));
      out.push(name + ' ' + found.map((a) => a.slice(a.indexOf('=') + 1)).join(' | '));
    }
    console.log(out.join('\n'));
    app.exit(0);
  });
  window.page.loadUrl('data:text/html,schemes');
});
)JS");
  // The script reaches app.exit(0) only in its load-finished handler, so a zero here also means
  // that the page loaded.
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  // The name 'App' comes back as "app", and registering it in both lists shows it twice in the
  // list but once in the std switch. 'plain' has no privileges and appears nowhere. The secure
  // switch lacks app, whose second registration has no `listed`, yet cors and streaming, given
  // only by the first, still name it. `supportFetchAPI: 1` is not `true` and leaves "fetch "
  // without a value, so the trailing space belongs to the expected text.
  EXPECT_EQ(outcome.out,
            "not an array 44\n"
            "comma 44\n"
            "empty 44\n"
            "digit first 44\n"
            "no scheme 44\n"
            "earlier entries too 44\n"
            "code cache alone 87\n"
            "beside the scheme TypeError: Element 1 of the schemes has \"standard\", which is neither scheme nor privileges\n"
            "misspelt TypeError: Element 0 of the schemes names the privilege \"supportFetchApi\", which is none\n"
            "not an object TypeError: Element 0 of the schemes has privileges that are not an object\n"
            "null privileges TypeError: Element 0 of the schemes has privileges that are not an object\n"
            "standard []\n"
            "first ok\n"
            "second ok\n"
            "standard [\"app\",\"app\",\"other+x\"]\n"
            "after ready 73\n"
            "still [\"app\",\"app\",\"other+x\"]\n"
            "std app,other+x\n"
            "secure other+x\n"
            "csp-bypass app\n"
            "cors app\n"
            "streaming app\n"
            "fetch \n"
            "sw app\n"
            "code-cache app\n");
}

// A page of a scheme registered as listed is a secure context (crypto.subtle is there), as the
// application's files are; one of a scheme registered standard alone is not.
TEST(PrivilegedSchemesAppTest, AListedSchemesPagesAreSecureContexts) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  // Both schemes get the same handler and the same body, so `listed` is the only difference
  // between the two pages. The handlers are in place before the first load, and awaiting loadUrl
  // keeps the expression from running before the page is there.
  const testing::AppOutcome outcome = testing::RunAppScript(dir.GetPath(), R"JS(
const { app, PageWindow, registerPrivilegedSchemes, sessionForPartition } = require('brontile');
registerPrivilegedSchemes([{ scheme: 'notes', privileges: { standard: true, listed: true } },
                           { scheme: 'plain', privileges: { standard: true } }]);
app.whenReady().then(async () => {
  const handlers = sessionForPartition('').protocolHandlers;
  for (const scheme of ['notes', 'plain'])
    handlers.handleSchemeWithText(scheme, (request, reply) => reply({ data: '<p>page</p>', mimeType: 'text/html' }));
  for (const url of ['notes://app/', 'plain://app/']) {
    const window = new PageWindow({ show: false });
    await window.page.loadUrl(url);
    console.log(url, await window.page.executeJavaScript('isSecureContext + " " + typeof crypto.subtle'));
  }
  app.exit(0);
});
)JS");
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "notes://app/ true object\nplain://app/ false undefined\n");
}

}  // namespace
}  // namespace runtime
