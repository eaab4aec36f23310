// The scan-based chooser driven by the discovery scan against the mocked wireless device service
// on a private system bus, its page event with the application's answers, and the request
// emitter's questions to a session's details-request handler.
#include "runtime/api/device/scan_chooser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/browser/device/bluez_discovery.h"
#include "engine/browser/device/tests/private_system_bus.h"
#include "runtime/api/device/tests/device_test_support.h"
#include "runtime/browser/permission_manager.h"

namespace runtime {
namespace {

// The handler's answers as "cancelled" or "selected <id>".
engine::ScanChooserEventHandler Answers(std::vector<std::string>* out) {
  return base::BindRepeating(
      [](std::vector<std::string>* out, int32_t event, const std::string& id) {
        out->push_back(event == engine::kScanChooserCancelled ? "cancelled" : "selected " + id);
      },
      out);
}

class ScanChooserTest : public testing::DeviceTest {
 protected:
  // The chooser's answers to a scan of `scan_ms`, once `count` have come (no page object: nobody
  // takes the events).
  std::vector<std::string> ScanAnswers(int64_t scan_ms, size_t count) {
    std::vector<std::string> answers;
    ScanDeviceChooser chooser(ScanDeviceChooser::WrapperGetter(), Answers(&answers));
    engine::BluezDiscovery discovery(&chooser, {scan_ms, bus_.address()});
    EXPECT_TRUE(engine::testing::RunUntil([&] { return answers.size() >= count; }));
    return answers;
  }

  engine::testing::PrivateSystemBus bus_;
};

TEST_F(ScanChooserTest, TheScanAgainstTheSystemsServiceWithNobodyTakingTheEvent) {
  if (bus_.address().empty()) GTEST_SKIP() << "dbus-daemon is missing";
  // Presence 0 (no service), 1 (no adapter) and 3 (switched off) cancel.
  EXPECT_THAT(ScanAnswers(100, 1), ::testing::ElementsAre("cancelled"));
  ASSERT_TRUE(bus_.StartMockService(BRONTILE_DEBIAN_PYTHON)) << "python3-dbusmock is missing";
  EXPECT_THAT(ScanAnswers(100, 1), ::testing::ElementsAre("cancelled"));
  bus_.AddAdapter("hci0");
  bus_.SetPowered("hci0", false);
  EXPECT_THAT(ScanAnswers(100, 1), ::testing::ElementsAre("cancelled"));
  bus_.SetPowered("hci0", true);
  // The scan finishes without any device: cancelled.
  EXPECT_THAT(ScanAnswers(300, 1), ::testing::ElementsAre("cancelled"));
  // Every device reported is taken at once; at the end the smallest id is.
  bus_.AddDevice("hci0", "BB:00:00:00:00:02", "Second");
  bus_.AddDevice("hci0", "AA:00:00:00:00:01", "First");
  EXPECT_THAT(ScanAnswers(600, 3),
              ::testing::ElementsAre("selected AA:00:00:00:00:01", "selected BB:00:00:00:00:02",
                                     "selected AA:00:00:00:00:01"));
}

TEST_F(ScanChooserTest, ThePageEventAndTheApplicationsAnswers) {
  OpenSession("scan");
  // The page object stands in as a plain emitter: the global `session` with its recording emit.
  auto page_object = [this]() -> v8::Local<v8::Object> {
    return Run("session").As<v8::Object>();
  };
  std::vector<std::string> answers;
  ScanDeviceChooser chooser(base::BindRepeating(page_object), Answers(&answers));
  Run("prevent = true; onEvent = (name, list, select) => { globalThis.select = select; };");
  chooser.SetAdapterPresence(engine::kAdapterReady);
  chooser.ShowDiscoveryState(engine::kDiscoveryScanning);
  EXPECT_TRUE(chooser.refreshing());
  chooser.AddOrUpdateDevice("ignored", true, u"While refreshing");
  chooser.ShowDiscoveryState(engine::kDiscoveryScanning);
  EXPECT_FALSE(chooser.refreshing());
  chooser.AddOrUpdateDevice("b", false, u"Bee");
  chooser.AddOrUpdateDevice("a", false, u"Ay");
  // A known id without the update-name flag emits nothing; with it the name changes.
  chooser.AddOrUpdateDevice("a", false, u"Ignored");
  chooser.AddOrUpdateDevice("a", true, u"Ay again");
  EXPECT_EQ(RunAs<std::string>("heard.map((h) => h[0] + ':' + h[1].map((d) => d.deviceId + '=' + d.deviceName)"
                               ".join('|')).join(' ')"),
            "choose-bluetooth-device: choose-bluetooth-device: choose-bluetooth-device:b=Bee "
            "choose-bluetooth-device:a=Ay|b=Bee choose-bluetooth-device:a=Ay again|b=Bee");
  EXPECT_TRUE(answers.empty()) << "the application takes the events";

  // A selection that is no string throws and leaves the request open; an empty one cancels; the
  // function answers once.
  EXPECT_THAT(RunExpectingError("select(5)"), ::testing::HasSubstr("TypeError"));
  EXPECT_TRUE(answers.empty());
  Run("select(''); select('a');");
  EXPECT_THAT(answers, ::testing::ElementsAre("cancelled"));
  // An earlier event's function is one of its own.
  Run("heard[0][2]('b')");
  EXPECT_THAT(answers, ::testing::ElementsAre("cancelled", "selected b"));

  // Discovery that cannot start cancels; other presence values change nothing.
  chooser.SetAdapterPresence(7);
  chooser.ShowDiscoveryState(engine::kDiscoveryFailedToStart);
  EXPECT_THAT(answers, ::testing::ElementsAre("cancelled", "selected b", "cancelled"));
}

// The request emitter over a real frame of a session's page.
class DeviceRequestTest : public testing::DeviceTest {
 protected:
  void ReleaseObjects() override { delegate_.reset(); }
  // Asks once; the handler gets the details and answers `answer`. What the engine's callback got,
  // "unrun" when it never ran.
  std::string Ask(engine::FrameHost* frame, int32_t kind, std::optional<std::string> text, base::VariantValue answer,
                  base::VariantValue* details) {
    auto* session = static_cast<SessionContext*>(frame->page()->browser_context());
    session->GetOrCreatePermissionManager()->InstallConfirmationHandler(base::BindRepeating(
        [](base::VariantValue* details, base::VariantValue* answer, const base::VariantValue& asked,
           base::BoundCallback<void(base::VariantValue)> reply) {
          *details = asked;
          std::move(reply).Run(*answer);
        },
        details, &answer));
    std::string got = "unrun";
    delegate_->EmitRequest(frame, u"AA:BB", base::BindOnce([](std::string* out, int32_t result, std::string text) {
                             *out = std::to_string(result) + " [" + text + "]";
                           }, &got),
                           kind, text);
    return got;
  }
  std::unique_ptr<ScanChooserDelegate> delegate_ = std::make_unique<ScanChooserDelegate>();
};

base::VariantValue Answer(std::optional<bool> confirmed, std::optional<std::string> text) {
  base::VariantValue::Dict dict;
  if (confirmed) dict[kRequestConfirmedKey] = base::VariantValue(*confirmed);
  if (text) dict[kRequestTextKey] = base::VariantValue(*text);
  return base::VariantValue(std::move(dict));
}

TEST_F(DeviceRequestTest, DetailsByKindAndAnswersAsTheEngineGetsThem) {
  engine::FrameHost* frame = OpenPage(OpenSession("requests"));
  ASSERT_TRUE(frame);
  struct Case {
    int32_t kind;
    const char* text;
  } kinds[] = {{0, "confirm"}, {1, "confirmPin"}, {2, "unknown"}, {3, "unknown"}, {4, "providePin"}, {-1, "unknown"}};
  for (const Case& c : kinds) {
    base::VariantValue details;
    EXPECT_EQ(Ask(frame, c.kind, std::nullopt, Answer(true, std::nullopt), &details), "0 []");
    EXPECT_EQ(details.GetDict().find(kRequestKindKey)->second.GetString(), c.text) << c.kind;
    EXPECT_EQ(details.GetDict().find(kRequestSubjectKey)->second.GetString(), "AA:BB");
    EXPECT_FALSE(details.GetDict().count(kRequestTextKey));
    EXPECT_TRUE(details.GetDict().find(kRequestFrameKey)->second.is_dict());
  }
  base::VariantValue details;
  // A present but empty text is still handed on.
  Ask(frame, 1, std::string(), Answer(true, std::nullopt), &details);
  EXPECT_EQ(details.GetDict().find(kRequestTextKey)->second.GetString(), "");
  // No boolean (or false) refuses; the text arrives trimmed, also of non-ASCII spaces.
  EXPECT_EQ(Ask(frame, 4, "1234", Answer(std::nullopt, "  1234 \t"), &details), "1 [1234]");
  EXPECT_EQ(Ask(frame, 4, "1234", Answer(false, "\u00a0 5678\u3000"), &details), "1 [5678]");
  EXPECT_EQ(Ask(frame, 4, "1234", Answer(true, "  9 9  "), &details), "0 [9 9]");

  // Without a handler the permission manager answers false at once.
  auto* session = static_cast<SessionContext*>(frame->page()->browser_context());
  session->GetOrCreatePermissionManager()->InstallConfirmationHandler({});
  std::string got;
  delegate_->EmitRequest(frame, u"x", base::BindOnce([](std::string* out, int32_t result, std::string) {
                           *out = std::to_string(result);
                         }, &got),
                         0, std::nullopt);
  EXPECT_EQ(got, "1");
}

TEST_F(DeviceRequestTest, AnswersAfterTheDelegateWentAndFramesWithoutPagesAreDropped) {
  engine::FrameHost* frame = OpenPage(OpenSession("late"));
  ASSERT_TRUE(frame);
  auto* session = static_cast<SessionContext*>(frame->page()->browser_context());
  base::BoundCallback<void(base::VariantValue)> held;
  session->GetOrCreatePermissionManager()->InstallConfirmationHandler(base::BindRepeating(
      [](base::BoundCallback<void(base::VariantValue)>* held, const base::VariantValue&,
         base::BoundCallback<void(base::VariantValue)> reply) { *held = std::move(reply); },
      &held));
  bool ran = false;
  delegate_->EmitRequest(frame, u"x", base::BindOnce([](bool* ran, int32_t, std::string) { *ran = true; }, &ran), 0,
                         std::nullopt);
  delegate_.reset();
  std::move(held).Run(Answer(true, "1"));
  EXPECT_FALSE(ran);

  delegate_ = std::make_unique<ScanChooserDelegate>();
  delegate_->EmitRequest(nullptr, u"x", base::BindOnce([](bool* ran, int32_t, std::string) { *ran = true; }, &ran), 0,
                         std::nullopt);
  EXPECT_FALSE(ran);
  EXPECT_EQ(delegate_->CreateScanDeviceChooser(nullptr, {}), nullptr);
  EXPECT_NE(delegate_->CreateScanDeviceChooser(frame, {}), nullptr);
}

}  // namespace
}  // namespace runtime
