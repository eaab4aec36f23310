/*
 * Checks that a notification record survives being written to a wire message and read back, and
 * that the reader refuses records beyond its limits. Sample supplies a filled record, which the
 * tests change either before writing, as a native record, or after it, as bytes in the message.
 * The byte changes use fixed offsets from the start of the record's struct, so they have to follow
 * any change in the wire layout.
 */
#include "render_common/notification_record.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "gtest/gtest.h"
#include "render_common/epoch_time.h"

namespace render_common {
namespace {

using ipc::bindings::Message;
using ipc::bindings::PayloadFragment;
using ipc::bindings::PayloadReader;

NotificationRecord Sample() {
  NotificationRecord r;
  r.title = u"Title";
  r.direction = 2;
  r.language = "en";
  r.body = u"Body";
  r.tag = "tag";
  r.image_url = "https://a.test/i.png";
  r.icon_url = "https://a.test/c.png";
  r.badge_url = "https://a.test/b.png";
  r.vibration_pattern = {100, 0, 200};
  // This is 1.5 seconds after 1970 in microseconds counted from 1601. The wire holds milliseconds
  // since 1970 as a double, here 1500, so the value comes back exactly.
  r.timestamp = kMicrosecondsFrom1601To1970 + 1500000;
  r.flag0 = true;
  r.flag2 = true;
  r.data = {9, 8, 7};
  auto action = std::make_unique<NotificationAction>();
  action->type = 1;
  action->action = "reply";
  action->title = u"Reply";
  action->icon_url = "https://a.test/r.png";
  action->placeholder = u"Type";
  r.actions.push_back(std::move(action));
  r.optional_time = 123;
  r.trailing_code = -4;
  return r;
}

// Writes `record`, lets `edit` change the wire struct (at its offset), reads it back.
bool RoundTrip(const NotificationRecord& record, NotificationRecord* out,
               void (*edit)(Message*, uint32_t) = nullptr) {
  Message m;
  PayloadFragment f{&m};
  SerializeNotificationRecord(record, &f);
  if (edit) edit(&m, static_cast<uint32_t>(f.offset));
  PayloadReader r(&m);
  return ReadNotificationRecord(r, static_cast<uint64_t>(f.offset), out);
}

TEST(NotificationRecordTest, WrittenRecordReadsBackEqual) {
  NotificationRecord read;
  ASSERT_TRUE(RoundTrip(Sample(), &read));
  // Each call to Sample allocates its own action, so this equality has to compare actions by
  // content and not by pointer.
  EXPECT_EQ(read, Sample());
}

TEST(NotificationRecordTest, LimitsOfTheRecord) {
  struct Case {
    const char* what;
    void (*change)(NotificationRecord*);
    bool reads;
  };
  // The cases sit on both sides of each limit: at most 99 vibration entries, each from 0 to 10000,
  // at most two actions and at most 1048576 bytes of data. The records are all written; it is the
  // read that refuses.
  const Case cases[] = {
      {"99 of 10000", [](NotificationRecord* r) { r->vibration_pattern.assign(99, 10000); }, true},
      {"a 100th", [](NotificationRecord* r) { r->vibration_pattern.assign(100, 1); }, false},
      {"10001", [](NotificationRecord* r) { r->vibration_pattern = {10001}; }, false},
      {"-1", [](NotificationRecord* r) { r->vibration_pattern = {5, -1}; }, false},
      {"two actions", [](NotificationRecord* r) { r->actions.push_back(CloneNotificationAction(*r->actions[0])); },
       true},
      {"three actions",
       [](NotificationRecord* r) {
         // The sample has one action, so the clone makes two and the null makes three: a null
         // entry counts towards the limit.
         r->actions.push_back(CloneNotificationAction(*r->actions[0]));
         r->actions.push_back(nullptr);
       },
       false},
      {"1 MiB of data", [](NotificationRecord* r) { r->data.assign(1048576, 1); }, true},
      {"one byte more", [](NotificationRecord* r) { r->data.assign(1048577, 1); }, false},
  };
  for (const Case& c : cases) {
    NotificationRecord record = Sample();
    c.change(&record);
    NotificationRecord read;
    EXPECT_EQ(RoundTrip(record, &read), c.reads) << c.what;
  }
}

TEST(NotificationRecordTest, TimeStampsThatAreNoNumberOrInfinite) {
  struct Case {
    double wire;
    int64_t time;
  };
  // NaN reads as plain 0, without the 1970 offset, and the infinities become the ends of the
  // int64_t range. An ordinary 2.5 is in milliseconds and adds 2500 microseconds to the offset.
  const Case cases[] = {
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::max()},
      {-std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::min()},
      {2.5, kMicrosecondsFrom1601To1970 + 2500},
  };
  for (const Case& c : cases) {
    Message m;
    PayloadFragment f{&m};
    SerializeNotificationRecord(Sample(), &f);
    // The timestamp lies 80 bytes into the struct. Patching its bytes puts in values such as NaN,
    // which the record's integer timestamp can't hold.
    std::memcpy(m.data() + f.offset + 80, &c.wire, 8);
    NotificationRecord read;
    ASSERT_TRUE(ReadNotificationRecord(PayloadReader(&m), static_cast<uint64_t>(f.offset), &read));
    EXPECT_EQ(read.timestamp, c.time) << c.wire;
  }
}

TEST(NotificationRecordTest, NullOptionalFieldsReadEmptyAndDamagedOnesFail) {
  NotificationRecord read;
  ASSERT_TRUE(RoundTrip(Sample(), &read, [](Message* m, uint32_t at) {
    // Eight zero bytes make each of these fields null, which the reader takes as an absent value
    // and not as damage.
    for (uint32_t field : {24u, 40u, 72u, 88u, 104u}) std::memset(m->data() + at + field, 0, 8);
  }));
  EXPECT_EQ(read.language, "");
  EXPECT_EQ(read.tag, "");
  EXPECT_TRUE(read.vibration_pattern.empty());
  EXPECT_TRUE(read.data.empty());
  EXPECT_FALSE(read.optional_time);
  // A pointer past the message.
  EXPECT_FALSE(RoundTrip(Sample(), &read, [](Message* m, uint32_t at) {
    const uint64_t far = 1u << 20;
    std::memcpy(m->data() + at + 8, &far, 8);
  }));
}

TEST(NotificationRecordTest, CopiesKeepNullActions) {
  NotificationRecord record = Sample();
  record.actions.insert(record.actions.begin(), nullptr);
  NotificationRecord copy = record;
  ASSERT_EQ(copy.actions.size(), 2u);
  EXPECT_EQ(copy.actions[0], nullptr);
  ASSERT_NE(copy.actions[1], nullptr);
  // The copy holds its own clone of the action, so changing or freeing one record's action leaves
  // the other's alone.
  EXPECT_NE(copy.actions[1].get(), record.actions[1].get());
  EXPECT_EQ(copy, record);
  NotificationRecord read;
  ASSERT_TRUE(RoundTrip(record, &read));
  // The null is written and read as an entry of its own, so the actions behind it keep their
  // index.
  EXPECT_EQ(read.actions[0], nullptr);
}

}  // namespace
}  // namespace render_common
