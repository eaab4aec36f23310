// The main script's message ports in real applications: channels made in the main script, ports
// moved between them, their errors, and a port that a page posts to the main script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

// Fixture that gives each test a fresh temporary directory. An application is written as a map
// from file name to text, run to its end, and judged by its exit code and by what its main script
// printed.
class MessagePortAppTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no application starts without a
  // directory to live in.
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  std::filesystem::path temp() const { return temp_.GetPath().value(); }

  // Takes the application as file names and their contents. The files end up side by side, since a
  // main script finds index.html through its own __dirname. The returned outcome holds the exit
  // code and both output streams.
  testing::AppOutcome RunApp(const std::map<std::string, std::string>& files) {
    return testing::RunAppFiles(temp_.GetPath(), files);
  }

  // Lives as long as the fixture, so the files stay in place until the application has exited and
  // its output has been checked.
  base::ScopedTempDir temp_;
};

// Names main.js as the entry script, so each map of files below must hold a "main.js" beside this
// package.json.
constexpr char kPackage[] = R"({"main": "main.js"})";

// Nothing arrives before start(), then everything in order; ports that travel arrive as new,
// unstarted ports whose own messages flow once they are started; close reaches both ends once.
TEST_F(MessagePortAppTest, ChannelDeliversAfterStartInOrderAndCarriesPorts) {
  // The script collects its steps in `seen` and prints them from the close event of carried.port1,
  // its last step. The 20 ms timer puts 'start' after 'posted', so a delivery ahead of start()
  // would show up between the two. Likewise setImmediate gives the message sent to the unstarted
  // port a turn in which it could wrongly arrive, before a.start() lets it through. At 50 ms the
  // carried ports are closed, b twice, and a post on the closed port must neither throw nor add an
  // entry.
  testing::AppOutcome run = RunApp({{"package.json", kPackage}, {"main.js", R"JS(
const { app, createMessageChannel } = require('brontile');
const seen = [];
app.whenReady().then(() => {
  const { port1, port2 } = createMessageChannel();
  seen.push(port1.constructor.name + ' ' + (typeof port1.on));
  const carried = createMessageChannel(), other = createMessageChannel();
  port2.on('message', ({ data, ports }) => {
    seen.push('got ' + JSON.stringify(data) + ' ' + ports.length);
    if (ports.length !== 2) return;
    const [a, b] = ports;
    seen.push('fresh ' + (a !== carried.port2) + ' ' + a.constructor.name);
    a.on('message', (e) => seen.push('through ' + e.data.n));
    carried.port1.postMessage({ n: 1 });
    setImmediate(() => {
      seen.push('unstarted quiet');
      a.start();
    });
    carried.port1.on('close', () => {
      seen.push('peer closed');
      console.log(seen.join('|'));
      app.exit(0);
    });
    carried.port1.start();
    b.on('close', () => seen.push('b closed'));
    setTimeout(() => { a.close(); b.close(); b.close(); a.postMessage('nothing'); }, 50);
  });
  port1.postMessage('one');
  port1.postMessage({ two: [2] });
  port1.postMessage('three', [carried.port2, other.port1]);
  seen.push('posted');
  setTimeout(() => { seen.push('start'); port2.start(); }, 20);
});
)JS"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The number after each message is its count of ports: 0, 0, then 2 for the one carrying
  // carried.port2 and other.port1. "fresh true" means the port that arrived is a different object
  // from the one posted. Although b.close() runs twice, "b closed" stands once ahead of "peer
  // closed".
  EXPECT_THAT(run.out, HasSubstr("MessagePortMain function|posted|start|got \"one\" 0|got {\"two\":[2]} 0|"
                                 "got \"three\" 2|fresh true MessagePortMain|unstarted quiet|through 1|b closed|"
                                 "peer closed\n"));
}

// Every refused post throws its own error and sends nothing: the ports it names stay usable.
TEST_F(MessagePortAppTest, RefusedPostsThrowAndKeepThePorts) {
  // `attempt` records what each call throws, or "no error". Three refused lists start with
  // spare.port1 and put the faulty entry at index 1, so a check that detached ports as it went
  // would spoil the next attempt: spare.port1 would then be refused at index 0. The blank image is
  // a native object but not a port, which makes it a different case from the plain {}.
  testing::AppOutcome run = RunApp({{"package.json", kPackage}, {"main.js", R"JS(
const { app, createMessageChannel, imageModule } = require('brontile');
const out = [];
const attempt = (label, f) => {
  try { f(); out.push(label + ': no error'); } catch (e) { out.push(label + ': ' + e.constructor.name + ' ' + e.message); }
};
app.whenReady().then(() => {
  const { port1, port2 } = createMessageChannel();
  const spare = createMessageChannel();
  attempt('missing', () => port1.postMessage());
  attempt('not a list', () => port1.postMessage(1, 'ports'));
  attempt('plain object', () => port1.postMessage(1, [spare.port1, {}]));
  attempt('not a port', () => port1.postMessage(1, [imageModule.createBlank()]));
  attempt('itself', () => port1.postMessage(1, [spare.port1, port1]));
  attempt('twice', () => port1.postMessage(1, [spare.port1, spare.port1]));
  attempt('uncloneable', () => port1.postMessage(() => 1));
  attempt('receiver', () => port1.postMessage.call({}, 1));
  port1.postMessage('moved', [spare.port2]);
  attempt('moved again', () => port1.postMessage(1, [spare.port2]));
  attempt('moved post', () => spare.port2.postMessage('lost'));
  port2.on('message', (e) => {
    out.push('arrived ' + e.data + ' ' + e.ports.length);
    console.log(out.join('\n'));
    app.exit(0);
  });
  port2.start();
});
)JS"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // "twice" still complains of index 1, not index 0, which shows that spare.port1 survived the
  // refusals of "plain object" and "itself" before it.
  EXPECT_THAT(run.out, HasSubstr("missing: TypeError postMessage needs a message to send\n"
                                 "not a list: TypeError The transfer list must be an array\n"
                                 "plain object: TypeError Port at index 1 is not a native object.\n"
                                 "not a port: TypeError The transfer list may hold message ports only\n"
                                 "itself: Error Port at index 1 is the port being posted on.\n"
                                 "twice: Error Port at index 1 is a duplicate.\n"));
  // A function has no structured clone, so the message itself is refused here, with no transfer
  // list involved. Text after this sentence is left open.
  EXPECT_THAT(run.out, HasSubstr("uncloneable: Error An object could not be cloned."));
  // Calling postMessage on a plain object must throw instead of using it as a port. The kind of
  // error is checked, not its wording.
  EXPECT_THAT(run.out, HasSubstr("receiver: TypeError"));
  // Once spare.port2 has moved, naming it again is an error, while posting on it is silent and the
  // text 'lost' goes nowhere. port2 prints its first message and exits; as messages keep their
  // order, a refused post that had slipped out would have come first, as "arrived 1", instead of
  // "arrived moved 1".
  EXPECT_THAT(run.out, HasSubstr("moved again: Error Port at index 0 is already transferred.\n"
                                 "moved post: no error\n"
                                 "arrived moved 1\n"));
}

// A port the page posts arrives in the main script as a port object; the two talk over it both
// ways, a port the main script sends along reaches the page, and the page's close ends the main
// script's port.
TEST_F(MessagePortAppTest, PagePortsTalkWithTheMainScript) {
  // The 'port' listener is in place before loadUrl because the page posts while its script first
  // runs. The page sends { n: 1, s: 'two' } without waiting for an answer, so the message has to
  // wait until the main script calls port.start(). The page's 20 ms delay before closing lets its
  // reply on the extra port arrive first; without it, the close could end the application before
  // "extra" is recorded.
  testing::AppOutcome run = RunApp({{"package.json", kPackage}, {"main.js", R"JS(
const { app, PageWindow, pageMessages, createMessageChannel } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const seen = [];
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  pageMessages.on('port', (event, text) => {
    const [port] = event.ports;
    seen.push('port ' + text + ' ' + port.constructor.name);
    const extra = createMessageChannel();
    extra.port1.on('message', (e) => seen.push('extra ' + e.data));
    extra.port1.start();
    port.on('message', (e) => {
      seen.push('main got ' + JSON.stringify(e.data));
      port.postMessage({ back: [1, 2] }, [extra.port2]);
    });
    port.on('close', () => {
      seen.push('closed');
      console.log(seen.join('|'));
      app.exit(0);
    });
    port.start();
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS"},
                                    {"index.html", R"HTML(<script>
const channel = new MessageChannel();
channel.port2.onmessage = (e) => {
  e.ports[0].postMessage('via ' + e.data.back.join('+'));
  setTimeout(() => channel.port2.close(), 20);
};
pageIpc.postMessage('port', 'from page', [channel.port1]);
channel.port2.postMessage({ n: 1, s: 'two' });
</script>)HTML"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // "via 1+2" proves the round trip: the main script's { back: [1, 2] } reached the page, which
  // joined the numbers with '+' and answered on the port sent along with them.
  EXPECT_THAT(run.out, HasSubstr("port from page MessagePortMain|main got {\"n\":1,\"s\":\"two\"}|extra via 1+2|"
                                 "closed\n"));
}

}  // namespace
}  // namespace runtime
