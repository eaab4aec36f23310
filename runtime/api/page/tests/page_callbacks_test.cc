// Outcomes that come back later: script functions as native callbacks, completions settling
// promises, and the browser's end of the framework's renderer interface over a real frame.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/api/page/page_callbacks.h"
#include "runtime/api/page/renderer_endpoint.h"
#include "runtime/api/page/tests/page_test_support.h"
#include "runtime/common/framework_interfaces.h"
#include "runtime/common/script_function_callback.h"

namespace runtime {
namespace {

using testing::PageObjectFixture;

// The renderer's side of the framework's renderer interface: records the channels delivered.
class DeliveryRecorder : public engine::ChannelReceiver {
 public:
  // The vector is borrowed and must outlive the recorder; the fixture passes its own `delivered_`.
  explicit DeliveryRecorder(std::vector<std::string>* channels) : channels_(channels) {}
  bool OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder) override {
    FrameworkChannelMessage message;
    // The method is compared first, so the payload is read only for a deliver message. Another
    // method, or a payload that does not parse, returns false and records nothing.
    if (method != kDeliverMessageMethod || !ReadDeliverMessage(&payload, &message)) return false;
    // The internal flag is folded into the text so one string checks both: internal with channel
    // "two" is stored as "internal two", not internal with "one" as plain "one".
    channels_->push_back((message.internal ? "internal " : "") + message.channel);
    return true;
  }

 private:
  std::vector<std::string>* channels_;
};

// Loads a small page from a temporary file before each test body, with the recorder registered on
// the frames it creates, so a delivery crosses to a real frame and ends up in `delivered_`.
class PageCallbacksTest : public PageObjectFixture {
 protected:
  // The process id in the name keeps test processes running side by side from sharing, or
  // removing, each other's file.
  PageCallbacksTest() : file_(std::filesystem::temp_directory_path() / ("page-callbacks-" + std::to_string(::getpid()) + ".html")) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the load below reads it.
    std::ofstream(file_) << "<p>callbacks";
    // Set before LoadUrl, so that a frame created by the load already offers the interface.
    harness_.on_frame_created = [this](engine::RenderFrame* frame) {
      frame->interface_registry()->AddInterface(
          kFrameworkRendererInterface, base::BindRepeating([](std::vector<std::string>* channels) {
                                         // The vector's address is bound into the factory, so
                                         // every receiver it makes appends to the same list.
                                         return std::unique_ptr<engine::ChannelReceiver>(new DeliveryRecorder(channels));
                                       },
                                       &delivered_));
    };
    const std::string url = "file://" + file_.string();
    harness_.LoadUrl(url);
    // A constructor cannot use a fatal assertion, so a failed load is recorded here and the test
    // body still runs.
    EXPECT_TRUE(harness_.RunUntilLogged("loaded:" + url));
  }
  ~PageCallbacksTest() override { std::filesystem::remove(file_); }

  std::filesystem::path file_;
  std::vector<std::string> delivered_;  // on the renderer's (this) thread
};

TEST_F(PageCallbacksTest, TheRendererEndpointBindsOnceAndResetsForAGoneFrame) {
  RendererEndpointRecord record;
  FrameworkRendererProxy* first = nullptr;
  OnBrowser([&] {
    EXPECT_FALSE(record.is_bound());
    record.Bind(harness_.page()->main_frame()->GetWeakReference());
    first = record.proxy();
    ASSERT_TRUE(first);
    // On a record already bound this must keep the proxy; the pointer comparison would catch a
    // rebind.
    record.EnsureProxy();
    EXPECT_EQ(record.proxy(), first);
    EXPECT_TRUE(first->DeliverMessage(false, "one", engine::SerializedValueMessage()));
    EXPECT_TRUE(first->DeliverMessage(true, "two", engine::SerializedValueMessage()));
  });
  // A true result from DeliverMessage does not show arrival, so this thread runs until both
  // channels are in. The assertion is fatal because the comparison below needs the full list.
  ASSERT_TRUE(engine::testing::RunUntil([&] { return delivered_.size() == 2; }));
  EXPECT_EQ(delivered_, (std::vector<std::string>{"one", "internal two"}));
  OnBrowser([&] {
    // Binding from a frame that has gone drops the proxy and leaves the record unbound.
    record.Bind(base::WeakReference<engine::FrameHost>());
    EXPECT_FALSE(record.is_bound());
    EXPECT_EQ(record.proxy(), nullptr);
    // With no live frame to bind from, asking again must leave the proxy null.
    record.EnsureProxy();
    EXPECT_EQ(record.proxy(), nullptr);
  });
}

TEST_F(PageCallbacksTest, FunctionsBecomeCallbacksAndCompletionsSettlePromises) {
  OnBrowser([&] {
    v8::Isolate* isolate = browser().isolate();
    // Each call adds whether `this` is the function itself, then its arguments, so `(true,
    // "saved")` appends three entries: true, true, "saved".
    browser().Run("globalThis.calls = []; globalThis.record = function (...args) { calls.push(this === record, ...args); }");
    v8::Local<v8::Value> record = browser().context()->Global()->Get(browser().context(), browser().Text("record")).ToLocalChecked();
    BoolStringCallback outcome;
    // A value that is not a function is refused and leaves the callback empty.
    EXPECT_FALSE(ScriptFunctionToBoolStringCallback(isolate, v8::Number::New(isolate, 1), &outcome));
    EXPECT_FALSE(outcome);
    ASSERT_TRUE(ScriptFunctionToBoolStringCallback(isolate, record, &outcome));
    outcome.Run(true, "saved");
    ImageRectCallback captured;
    EXPECT_FALSE(ScriptFunctionToImageRectCallback(isolate, v8::Undefined(isolate), &captured));
    ASSERT_TRUE(ScriptFunctionToImageRectCallback(isolate, record, &captured));
    captured.Run(engine::image::ImageValue(), Rect{1, 2, 3, 4});
    // Primitives pass through, an image becomes its isBlank result and any other object its key
    // names. The rectangle therefore checks the names and order of its keys, not the numbers 1 to
    // 4.
    EXPECT_EQ(browser().Run("JSON.stringify(calls.map((v) => typeof v !== 'object' || !v ? v :"
                            " 'isBlank' in v ? 'image ' + v.isBlank() : Object.keys(v).join('+')))"),
              "[true,true,\"saved\",true,\"image true\",\"x+y+width+height\"]");

    // Success resolves with undefined, failure rejects with the fixed message.
    ScriptPromise succeeds(isolate);
    ScriptPromise fails(isolate);
    // The handles are published while the test still owns the promises; both are moved into their
    // callbacks below.
    browser().SetGlobal("succeeds", succeeds.GetHandle());
    browser().SetGlobal("fails", fails.GetHandle());
    browser().Run("globalThis.settled = [];"
                  "succeeds.then((v) => settled.push('resolved ' + v));"
                  "fails.catch((e) => settled.push('rejected ' + e.message))");
    base::BoundCallback<void(bool)> done = SettlePromiseOnCompletion(std::move(succeeds));
    std::move(done).Run(true);
    // Handing over an endpoint record as well, here an unbound one, must not change how the
    // promise settles.
    base::BoundCallback<void(bool)> failed = SettlePromiseOnCompletion(std::move(fails), std::make_unique<RendererEndpointRecord>());
    std::move(failed).Run(false);
    // Promise reactions run as microtasks, so the checkpoint makes sure `settled` is filled before
    // it is read.
    isolate->PerformMicrotaskCheckpoint();
    EXPECT_EQ(browser().Run("settled.join()"), std::string("resolved undefined,rejected ") + kPageOperationFailedMessage);
  });
}

}  // namespace
}  // namespace runtime
