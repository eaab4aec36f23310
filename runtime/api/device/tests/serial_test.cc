// Serial ports of a session over the scripted serial back end: where grants go, what a lost
// manager and a page giving a port up take; the port picker for real frames with the
// application's answers; and the delegate's origin rules for sub-frames.
#include "runtime/api/device/serial_port_picker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/strings/utf.h"
#include "runtime/api/device/tests/device_test_support.h"
#include "runtime/browser/permission_manager.h"

namespace runtime {
namespace {

// Checks serial access at three levels that share one scripted port manager: the session's
// registry with its grants, the picker that turns a frame's request into an event and one answer,
// and the delegate that maps frames to origins and sessions. Tests build ports here, where the
// seed fills the whole token, so a second record made with the same seed has the same id whatever
// its path. A vendor or product of -1 leaves that id unset, while 0 would count as a present id.
// Changes to the manager are checked directly after the call, but enumeration and picker events
// must be waited for.
engine::SerialPortRecord MakePort(uint8_t seed, const std::string& path, const char* name = nullptr,
                                  const std::string& instance = std::string(), int vendor = -1, int product = -1) {
  engine::SerialPortRecord port;
  port.token.fill(seed);
  port.path = base::Utf8ToUtf16(path);
  if (name) port.display_name = name;
  port.device_instance_id = instance;
  if (vendor >= 0) {
    port.vendor_id = static_cast<uint16_t>(vendor);
    port.has_vendor_id = true;
  }
  if (product >= 0) {
    port.product_id = static_cast<uint16_t>(product);
    port.has_product_id = true;
  }
  return port;
}

class SerialTest : public testing::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    engine::SetSerialPortManagerForTesting(&ports_);
  }
  void ReleaseObjects() override { delegate_.reset(); }
  // The manager is registered by pointer, so it is unset before ports_ is destroyed, but only
  // after the base teardown has released the delegate and the pages that may still use it.
  void TearDown() override {
    DeviceTest::TearDown();
    engine::SetSerialPortManagerForTesting(nullptr);
  }
  // Opens a picker for the frame; `out` gets the answer's port name or "none".
  void Open(engine::FrameHost* frame, std::vector<engine::PortFilterRecord> filters, std::vector<std::string>* out) {
    // The callback keeps a bare pointer to `out`, so the vector must outlive the request. The
    // tests here see each request answered before their vector goes out of scope.
    delegate_->OpenPortPicker(frame, std::move(filters),
                              base::BindOnce([](std::vector<std::string>* out,
                                                std::unique_ptr<engine::SerialPortRecord> port) {
                                out->push_back(port ? port->PortName() : "none");
                              }, out));
  }

  engine::SerialPortListManager ports_;
  std::unique_ptr<SerialAccessDelegate> delegate_ = std::make_unique<SerialAccessDelegate>();
};

TEST_F(SerialTest, RegistryGrantsAndTheirEnds) {
  SessionContext* session = OpenSession("serial");
  const engine::SerialPortRecord uno = MakePort(1, "/dev/ttyACM0", "Uno", "devices/usb1/1-1:1.0", 0x2341, 0x43);
  const engine::SerialPortRecord named_only = MakePort(2, "/dev/ttyUSB0", "Cable");
  ports_.AddPort(uno);
  ports_.AddPort(named_only);
  SerialPortRegistry* registry = SerialPortRegistry::Get(session);
  registry->ConnectedPortManager();
  // The list of ports arrives asynchronously after connecting; until then a lookup by token could
  // miss a port that exists.
  ASSERT_TRUE(engine::testing::RunUntil([&] { return registry->initial_enumeration_done(); }));
  ASSERT_TRUE(registry->GetPortRecord(uno.TokenText()));
  EXPECT_EQ(registry->GetPortRecord(std::string(32, '9')), nullptr);

  // A recognisable port goes to the permission manager; a display name alone is not enough.
  registry->RecordPortGrant("https://a.test", uno, nullptr);
  registry->RecordPortGrant("https://a.test", named_only, nullptr);
  // The two stores are told apart here: the session holds only the grant of the port with
  // instance, vendor and product ids, while the registry's own check below finds both.
  EXPECT_TRUE(session->HasDeviceGrant("https://a.test", PortToStoredValue(uno), kPermissionSerialDevice));
  EXPECT_FALSE(session->HasDeviceGrant("https://a.test", PortToStoredValue(named_only), kPermissionSerialDevice));
  EXPECT_TRUE(registry->IsPortGranted("https://a.test", uno, nullptr));
  EXPECT_TRUE(registry->IsPortGranted("https://a.test", named_only, nullptr));
  EXPECT_FALSE(registry->IsPortGranted("https://b.test", uno, nullptr));

  // The port reported again ends its ephemeral grant.
  ports_.RemovePort(named_only.path);
  ports_.AddPort(named_only);
  // The record and its token are the same as before, so a matching token alone does not bring the
  // grant back.
  EXPECT_FALSE(registry->IsPortGranted("https://a.test", named_only, nullptr));

  // Giving a known port up: one event with the port and the origin; an unknown token raises none.
  registry->RecordPortGrant("https://a.test", named_only, nullptr);
  registry->WithdrawPortGrant("https://a.test", named_only.TokenText(), nullptr);
  registry->WithdrawPortGrant("https://a.test", std::string(32, '9'), nullptr);
  EXPECT_FALSE(registry->IsPortGranted("https://a.test", named_only, nullptr));
  // The list is not filtered, so it also shows that ports added and removed with no picker open
  // raised no event.
  EXPECT_EQ(RunAs<std::string>("heard.map(([name, d]) => [name, d.port.portName, d.port.displayName,"
                               " d.port.portId.length, d.origin].join()).join(' | ')"),
            "serial-port-revoked,ttyUSB0,Cable,32,https://a.test");

  // A lost manager forgets the ports and the ephemeral grants, not the persistent ones.
  registry->RecordPortGrant("https://a.test", named_only, nullptr);
  registry->OnConnectionLost();
  EXPECT_FALSE(registry->IsPortGranted("https://a.test", named_only, nullptr));
  // The grant check works from the record passed in, so it succeeds although the registry no
  // longer has a record of the port, as the next check shows.
  EXPECT_TRUE(registry->IsPortGranted("https://a.test", uno, nullptr));
  EXPECT_EQ(registry->GetPortRecord(uno.TokenText()), nullptr);
}

TEST_F(SerialTest, InitialListKeepsTheFirstRecordOfAToken) {
  SessionContext* session = OpenSession("duplicates");
  // Reports two ports under one token, which a lookup by token cannot tell apart.
  struct TwiceManager : engine::SerialPortListManager {
    engine::SerialPortRecordList GetPorts() override {
      engine::SerialPortRecordList list;
      list.push_back(MakePort(7, "/dev/first").Clone());
      list.push_back(MakePort(7, "/dev/second").Clone());
      return list;
    }
  } twice;
  // Must replace the fixture's manager before the registry connects, or the registry would list
  // the ports of the other one.
  engine::SetSerialPortManagerForTesting(&twice);
  SerialPortRegistry* registry = SerialPortRegistry::Get(session);
  registry->ConnectedPortManager();
  ASSERT_TRUE(engine::testing::RunUntil([&] { return registry->initial_enumeration_done(); }));
  // Only the token matters for the lookup, so the path can stay empty.
  const engine::SerialPortRecord* kept = registry->GetPortRecord(MakePort(7, "").TokenText());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->PortName(), "first");
  // The registry drops its connection and the fixture's manager is put back before `twice` goes
  // out of scope.
  registry->OnConnectionLost();
  engine::SetSerialPortManagerForTesting(&ports_);
}

TEST_F(SerialTest, ThePickerAndTheApplicationsAnswers) {
  SessionContext* session = OpenSession("picker");
  engine::FrameHost* frame = OpenPage(session);
  ASSERT_TRUE(frame);
  ports_.AddPort(MakePort(1, "/dev/COM10", nullptr, "", 0x2341, 0x0043));
  ports_.AddPort(MakePort(2, "/dev/COM3", nullptr, "", 0x2341, 0x0042));
  ports_.AddPort(MakePort(3, "/dev/COM1", nullptr, "", 0x0403, 0x6001));
  ports_.AddPort(MakePort(4, "/dev/ttyS0"));
  Run("prevent = true; pick = null; onEvent = (name, list, page, callback) => {"
      " if (name === 'select-serial-port') { globalThis.pick = callback; globalThis.offered = list; } };");

  // No filter: every port, in text order of the port names.
  std::vector<std::string> answers;
  Open(frame, {}, &answers);
  ASSERT_TRUE(engine::testing::RunUntil([&] { return RunAs<bool>("pick !== null"); }));
  // Text order compares character by character, so COM10 comes before COM3.
  EXPECT_EQ(RunAs<std::string>("offered.map(p => p.portName).join()"), "COM1,COM10,COM3,ttyS0");
  // Ids are hexadecimal text padded to four digits, 0x0403 becoming "0403". What a port lacks is
  // left out of its object instead of being set to an empty value.
  EXPECT_EQ(RunAs<std::string>("[offered[0].vendorId, offered[0].productId, 'displayName' in offered[3],"
                               " 'vendorId' in offered[3]].join()"),
            "0403,6001,false,false");

  // A second request of the frame answers the first with none before its own event.
  Run("pick = null;");
  // The filter sets a vendor and marks the product as not given, so its 0 is not compared.
  Open(frame, {{0x2341, true, 0, false}}, &answers);
  // Checked before waiting for the new event, which shows that the first request was answered
  // within the call.
  EXPECT_THAT(answers, ::testing::ElementsAre("none"));
  ASSERT_TRUE(engine::testing::RunUntil([&] { return RunAs<bool>("pick !== null"); }));
  EXPECT_EQ(RunAs<std::string>("offered.map(p => p.portName).join()"), "COM10,COM3") << "any product of the vendor";

  // Ports arriving and going while it is open; one refused by the filter is not told.
  ports_.AddPort(MakePort(5, "/dev/ttyACM1", nullptr, "", 0x2341, 0x0001));
  // This port has no vendor id, so the vendor filter refuses it; its removal below is not told
  // either.
  ports_.AddPort(MakePort(6, "/dev/ttyS1"));
  ports_.RemovePort(u"/dev/COM3");
  ports_.RemovePort(u"/dev/ttyS1");
  EXPECT_EQ(RunAs<std::string>("heard.filter(h => h[0] !== 'select-serial-port')"
                               ".map(h => h[0] + ':' + h[1].portName).join()"),
            "serial-port-added:ttyACM1,serial-port-removed:COM3");

  // The chosen port is granted to the page's origin and answered; the function is one-time.
  const std::string chosen = MakePort(5, "").TokenText();
  Run("pick('" + chosen + "');");
  EXPECT_THAT(answers, ::testing::ElementsAre("none", "ttyACM1"));
  const engine::SerialPortRecord acm = MakePort(5, "/dev/ttyACM1", nullptr, "", 0x2341, 0x0001);
  EXPECT_TRUE(delegate_->IsPortGrantedToFrame(frame, acm));
  // Whether a second call throws or does nothing is left open; only the number of answers counts.
  Run("try { pick('" + chosen + "'); } catch (e) {}");
  EXPECT_EQ(answers.size(), 2u) << "one-time";

  // An id not among the candidates: none.
  Run("pick = null;");
  Open(frame, {{0x2341, true, 0, false}}, &answers);
  ASSERT_TRUE(engine::testing::RunUntil([&] { return RunAs<bool>("pick !== null"); }));
  // COM1 is still connected, but its vendor 0x0403 fails the filter; being known to the session is
  // not enough to be picked.
  Run("pick('" + MakePort(3, "").TokenText() + "');");
  EXPECT_THAT(answers, ::testing::ElementsAre("none", "ttyACM1", "none"));

  // A listener that does not prevent the default hears the event; the page has its none already.
  Run("prevent = false; pick = null;");
  Open(frame, {}, &answers);
  ASSERT_TRUE(engine::testing::RunUntil([&] { return RunAs<bool>("pick !== null"); }));
  EXPECT_THAT(answers, ::testing::ElementsAre("none", "ttyACM1", "none", "none"));
  // The id belongs to a port that was offered, yet the late pick adds no fifth answer.
  Run("pick('" + chosen + "');");
  EXPECT_EQ(answers.size(), 4u);
}

TEST_F(SerialTest, SubFramesOfAnotherOriginGetNoPorts) {
  SessionContext* session = OpenSession("frames");
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("serial-frames-" + std::to_string(::getpid()) + ".html");
  std::ofstream(file) << "<iframe src=\"about:blank\"></iframe><iframe src=\"data:text/html,other\"></iframe>";
  pages_.push_back(engine::PageContents::Create({session}));
  engine::PageContents* page = pages_.back().get();
  page->LoadUrl("file://" + file.string());
  // The second iframe must have committed its data URL, since its origin differs from the page's
  // only from then on. The about:blank iframe takes the origin of its parent.
  ASSERT_TRUE(engine::testing::RunUntil([&] {
    engine::FrameHost* main = page->main_frame();
    return main && main->children().size() == 2 && !main->children()[1]->last_committed_url().empty();
  }));
  std::filesystem::remove(file);
  engine::FrameHost* main = page->main_frame();
  engine::FrameHost* same = main->children()[0].get();
  engine::FrameHost* other = main->children()[1].get();
  ports_.AddPort(MakePort(1, "/dev/ttyUSB0"));
  Run("prevent = true; onEvent = (name, list, page, callback) => {"
      " if (name === 'select-serial-port') callback(list[0].portId); };");

  EXPECT_TRUE(delegate_->MayRequestPortAccess(main)) << "no check handler: allowed";
  EXPECT_TRUE(delegate_->MayRequestPortAccess(same));
  EXPECT_FALSE(delegate_->MayRequestPortAccess(other));
  std::vector<std::string> answers;
  Open(other, {}, &answers);
  // Read without running the loop, so the refusal must come within the call.
  EXPECT_THAT(answers, ::testing::ElementsAre("none")) << "at once, no event";
  Open(same, {}, &answers);
  ASSERT_TRUE(engine::testing::RunUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers[1], "ttyUSB0");
  const engine::SerialPortRecord port = MakePort(1, "/dev/ttyUSB0");
  // The iframe of the same origin made the request, and the main frame now holds the grant too.
  EXPECT_TRUE(delegate_->IsPortGrantedToFrame(main, port)) << "granted under the page's origin";
  EXPECT_FALSE(delegate_->IsPortGrantedToFrame(other, port));
  // The port exists and its token is right, but a frame without a grant gets no record.
  EXPECT_EQ(delegate_->GetPortRecordForFrame(other, port.TokenText()), nullptr);
  // Only the request of the same-origin iframe raised an event.
  EXPECT_EQ(RunAs<std::string>("String(heard.filter(h => h[0] === 'select-serial-port').length)"), "1");
}

TEST_F(SerialTest, PortObserversHearTheirOwnSession) {
  engine::FrameHost* first = OpenPage(OpenSession("one"));
  engine::FrameHost* second = OpenPage(OpenSession("two"));
  ASSERT_TRUE(first && second);
  struct Observer : engine::SerialPortObserver {
    void OnPortAdded(const engine::SerialPortRecord& port) override { ++added; }
    int added = 0;
  } a, b;
  delegate_->AddPortObserver(first, &a);
  delegate_->AddPortObserver(second, &b);
  // One observation for each of the two sessions.
  EXPECT_EQ(delegate_->observation_count(), 2u);
  // Connects each session to the manager before the port is added, so that both are told of it.
  delegate_->PortManagerForFrame(first);
  delegate_->PortManagerForFrame(second);
  ports_.AddPort(MakePort(1, "/dev/ttyUSB0"));
  EXPECT_EQ(a.added, 1);
  EXPECT_EQ(b.added, 1) << "each through its own session, once";
  delegate_->RemovePortObserver(first, &a);
  delegate_->RemovePortObserver(second, &b);
  // Removing the observers does not lower the count, so it cannot be used to tell whether anyone
  // still listens.
  EXPECT_EQ(delegate_->observation_count(), 2u) << "the observations stay";
}

}  // namespace
}  // namespace runtime
