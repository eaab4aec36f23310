// The device-access delegate's choosers for real frames of a session's pages, over the scripted
// device manager: what is offered, how the application's answer grants and completes, the devices
// announced while the chooser is open, and a chooser replaced or left unanswered.
#include "runtime/api/device/device_chooser_controller.h"

#include <deque>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/api/device/device_access_delegate.h"
#include "runtime/api/device/tests/device_test_support.h"

namespace runtime {
namespace {

using engine::DeviceFilter;
using engine::DeviceRecord;

// What a chooser completed with: the ids granted, or "none".
struct Completion {
  bool done = false;
  std::vector<std::string> ids;
};

engine::DeviceChooserCallback Record(Completion* out) {
  return base::BindOnce(
      [](Completion* out, engine::DeviceRecordList devices) {
        out->done = true;
        for (const auto& device : devices) out->ids.push_back(device->id);
      },
      out);
}

engine::DeviceFilterList Filters(std::vector<DeviceFilter> filters) {
  engine::DeviceFilterList list;
  for (const DeviceFilter& filter : filters) list.push_back(std::make_unique<DeviceFilter>(filter));
  return list;
}

DeviceFilter VendorFilter(uint16_t vendor) {
  DeviceFilter filter;
  filter.device_tag = 0;
  filter.vendor_id = vendor;
  return filter;
}

class DeviceChooserControllerTest : public testing::DeviceTest {
 protected:
  void ReleaseObjects() override { delegate_.reset(); }
  // Completions of choosers a test leaves open: the next chooser for the frame, or the delegate
  // going in the teardown, completes them after the test's own frame has returned.
  std::deque<Completion> completions_;
  std::unique_ptr<DeviceAccessDelegate> delegate_ = std::make_unique<DeviceAccessDelegate>();
};

TEST_F(DeviceChooserControllerTest, OnePhysicalDeviceIsOfferedOnceAndTheSelectionGrantsEveryRecord) {
  SessionContext* session = OpenSession("select");
  fake_.AddDevice(testing::MakeDevice("k1", "Keypad", "", 0x1209, 1, "usb-1"));
  fake_.AddDevice(testing::MakeDevice("k2", "Keypad", "", 0x1209, 1, "usb-1"));
  fake_.AddDevice(testing::MakeDevice("m", "Meter", "SN-4", 0x1209, 2));
  engine::FrameHost* frame = OpenPage(session);
  ASSERT_TRUE(frame);
  ASSERT_FALSE(Run("prevent = true; onEvent = (name, details, select) => {"
                   " if (name === 'choose-hid-device') globalThis.select = select; }")
                   .IsEmpty());
  Completion completion;
  EXPECT_EQ(delegate_->RunDeviceChooser(frame, {}, {}, Record(&completion)), nullptr);
  ASSERT_TRUE(engine::testing::RunUntil([&] { return RunAs<bool>("typeof select === 'function'"); }));
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(heard[0][1].deviceList.map((d) => [d.deviceId, d.name]))"),
            R"([["usb-1","Keypad"],["m","Meter"]])");
  EXPECT_EQ(RunAs<bool>("heard[0][1].frame !== undefined"), true);
  EXPECT_FALSE(completion.done) << "the application has not answered yet";

  Run("select('usb-1'); select('m');");
  ASSERT_TRUE(completion.done);
  EXPECT_THAT(completion.ids, ::testing::ElementsAre("k1", "k2")) << "the second call does nothing";
  DeviceChooserContext* context = DeviceChooserContext::Get(session);
  const std::string origin = delegate_->GetChooserForTesting(frame)->requesting_origin();
  EXPECT_TRUE(delegate_->HasDeviceAccess(session, origin, *context->GetDeviceRecord("k1")));
  EXPECT_TRUE(delegate_->HasDeviceAccess(session, origin, *context->GetDeviceRecord("k2")));
  EXPECT_FALSE(delegate_->HasDeviceAccess(session, origin, *context->GetDeviceRecord("m")));
  EXPECT_EQ(delegate_->observation_count(), 1u);
}

TEST_F(DeviceChooserControllerTest, WhatTheFiltersAndTheBlocklistLeaveOut) {
  SessionContext* session = OpenSession("filters");
  DeviceRecord blocked = testing::MakeDevice("blocked", "Blocked", "", 0x1209, 3);
  blocked.blocked = true;
  DeviceRecord key = testing::MakeDevice("key", "Key", "", 0x1050, 4);
  key.collections = {{{0x01, 0xf1d0}, {}, {}, {}}};
  key.blocked = true;
  for (const DeviceRecord& record :
       {testing::MakeDevice("a", "A", "", 0x1209, 1), testing::MakeDevice("b", "B", "", 0x046d, 2), blocked, key})
    fake_.AddDevice(record);
  engine::FrameHost* frame = OpenPage(session);
  ASSERT_TRUE(frame);
  Run("prevent = true;");
  auto offered = [&](engine::DeviceFilterList filters, engine::DeviceFilterList exclusions) {
    Run("heard = [];");
    delegate_->RunDeviceChooser(frame, std::move(filters), std::move(exclusions), Record(&completions_.emplace_back()));
    EXPECT_TRUE(engine::testing::RunUntil([&] { return RunAs<bool>("heard.length > 0"); }));
    return RunAs<std::string>("heard[0][1].deviceList.map((d) => d.deviceId).join()");
  };
  // No filters admit every shown device; the blocked one and the security key are hidden.
  EXPECT_EQ(offered({}, {}), "a,b");
  EXPECT_EQ(offered(Filters({VendorFilter(0x046d)}), {}), "b");
  EXPECT_EQ(offered(Filters({VendorFilter(0x0001)}), {}), "") << "a filter that matches nothing offers nothing";
  EXPECT_EQ(offered({}, Filters({VendorFilter(0x1209)})), "b");
  // The override shows both, the security key's blocked flag not looked at.
  base::CommandLine::ForCurrentProcess()->AppendSwitch(kDisableHidBlocklistSwitch);
  EXPECT_EQ(offered({}, {}), "a,b,key");
  // Each chooser replaced by the next completed with no device.
  ASSERT_EQ(completions_.size(), 5u);
  for (size_t i = 0; i + 1 < completions_.size(); ++i)
    EXPECT_TRUE(completions_[i].done && completions_[i].ids.empty()) << i;
  EXPECT_FALSE(completions_.back().done);
}

TEST(DeviceFilterTest, FilterMatches) {
  DeviceRecord record = testing::MakeDevice("d", "D", "", 0x1209, 0x0007);
  record.collections = {{{0x06, 0x01}, {}, {}, {}}, {{0x02, 0x0c}, {}, {}, {}}};
  struct Case {
    int32_t device_tag;
    uint16_t vendor, product;
    int32_t usage_tag;
    uint16_t page, usage;
    bool matches;
  } cases[] = {
      {-1, 0, 0, -1, 0, 0, true},         {0, 0x1209, 0, -1, 0, 0, true},   {0, 0x1208, 0, -1, 0, 0, false},
      {1, 0x1209, 0x0007, -1, 0, 0, true}, {1, 0x1209, 0x0008, -1, 0, 0, false}, {-1, 0, 0, 0, 0x0c, 0, true},
      {-1, 0, 0, 0, 0x0d, 0, false},       {-1, 0, 0, 1, 0x0c, 0x02, true}, {-1, 0, 0, 1, 0x0c, 0x06, false},
      {7, 1, 1, 9, 1, 1, true},  // other tags match
  };
  for (const Case& c : cases) {
    DeviceFilter filter{c.device_tag, c.vendor, c.product, c.usage_tag, c.page, c.usage};
    EXPECT_EQ(DeviceChooserController::FilterMatches(filter, record), c.matches)
        << c.device_tag << " " << c.vendor << " " << c.product << " " << c.usage_tag << " " << c.page << " " << c.usage;
  }
  DeviceRecord bare = record;
  bare.collections.clear();
  EXPECT_FALSE(DeviceChooserController::FilterMatches({-1, 0, 0, 0, 0x0c, 0}, bare));
}

TEST_F(DeviceChooserControllerTest, DevicesComingAndGoingWhileOpen) {
  SessionContext* session = OpenSession("live");
  fake_.AddDevice(testing::MakeDevice("a", "A", "", 0x1209, 1));
  engine::FrameHost* frame = OpenPage(session);
  ASSERT_TRUE(frame);
  Run("prevent = true;");
  Completion& completion = completions_.emplace_back();  // still open when the test ends
  delegate_->RunDeviceChooser(frame, Filters({VendorFilter(0x1209)}), {}, Record(&completion));
  ASSERT_TRUE(engine::testing::RunUntil([&] { return RunAs<bool>("heard.length === 1"); }));
  fake_.AddDevice(testing::MakeDevice("b", "B", "", 0x1209, 2));
  fake_.AddDevice(testing::MakeDevice("x", "X", "", 0x0001, 2));  // not admitted: not announced
  // A change that makes a listed device fail the filter is announced as its removal.
  fake_.ChangeDevice(testing::MakeDevice("a", "A", "", 0x0002, 1));
  fake_.RemoveDevice("b");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return RunAs<bool>("heard.length === 4"); }));
  EXPECT_EQ(RunAs<std::string>("heard.slice(1).map((h) => h[0] + ' ' + h[1].device.deviceId).join()"),
            "hid-device-added b,hid-device-removed a,hid-device-removed b");
  EXPECT_TRUE(delegate_->GetChooserForTesting(frame)->group_order().empty());
  EXPECT_FALSE(completion.done);
}

TEST_F(DeviceChooserControllerTest, UnansweredReplacedAndUnknownSelections) {
  SessionContext* session = OpenSession("answers");
  fake_.AddDevice(testing::MakeDevice("a", "A", ""));
  engine::FrameHost* frame = OpenPage(session);
  ASSERT_TRUE(frame);
  // Nobody prevents the default: no device, at once.
  Completion unanswered;
  delegate_->RunDeviceChooser(frame, {}, {}, Record(&unanswered));
  ASSERT_TRUE(engine::testing::RunUntil([&] { return unanswered.done; }));
  EXPECT_TRUE(unanswered.ids.empty());

  // A new chooser for the frame completes the pending one with no device.
  Run("prevent = true; onEvent = (name, details, select) => { globalThis.select = select; };");
  Completion replaced, current;
  delegate_->RunDeviceChooser(frame, {}, {}, Record(&replaced));
  ASSERT_TRUE(engine::testing::RunUntil([&] { return RunAs<bool>("typeof select === 'function'"); }));
  delegate_->RunDeviceChooser(frame, {}, {}, Record(&current));
  EXPECT_TRUE(replaced.done);
  EXPECT_TRUE(replaced.ids.empty());

  // An id that was not offered: a process warning (the plain isolate has no runtime to hear it),
  // then no device. An empty selection cancels likewise.
  ASSERT_TRUE(engine::testing::RunUntil([&] { return RunAs<bool>("heard.length === 3"); }));
  Run("select('nothing-like-it')");
  EXPECT_TRUE(current.done);
  EXPECT_TRUE(current.ids.empty());
  Completion cancelled;
  delegate_->RunDeviceChooser(frame, {}, {}, Record(&cancelled));
  ASSERT_TRUE(engine::testing::RunUntil([&] { return RunAs<bool>("heard.length === 4"); }));
  Run("select()");
  EXPECT_TRUE(cancelled.done);
  EXPECT_TRUE(cancelled.ids.empty());

  // The frame's page going ends a pending chooser with no device.
  Completion orphaned;
  delegate_->RunDeviceChooser(frame, {}, {}, Record(&orphaned));
  ASSERT_TRUE(engine::testing::RunUntil([&] { return RunAs<bool>("heard.length === 5"); }));
  pages_.clear();
  EXPECT_TRUE(orphaned.done);
  EXPECT_EQ(delegate_->GetChooserForTesting(frame), nullptr);
}

}  // namespace
}  // namespace runtime
