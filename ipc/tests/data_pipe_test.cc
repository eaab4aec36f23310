// Data pipes inside one process: result codes, two-phase transfers, signals and streaming
// through a small ring.
#include <cstdlib>
#include <functional>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files/scoped_temp_dir.h"
#include "ipc/core/core.h"
#include "ipc/core/core_internal.h"
#include "ipc/tests/core_test_util.h"

namespace ipc::core {
namespace {

// Fixture that owns both ends of one pipe at a time. A zero handle means there is nothing to
// close, so a test that closes an end itself must also zero the member, or TearDown would close
// the same handle again.
class DataPipeTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::EnsureCore(); }
  void TearDown() override {
    if (producer_) Close(producer_);
    if (consumer_) Close(consumer_);
  }
  // Capacity is in bytes, not elements: Create(4, 16) gives a ring of four elements. The members
  // are overwritten without being closed, so a test that calls this in a loop has to close and
  // zero both ends first. The assertion returns only from this helper, not from the calling test.
  void Create(uint32_t element, uint32_t capacity) {
    DataPipeOptions options{sizeof(DataPipeOptions), 0, element, capacity};
    ASSERT_EQ(CreateDataPipe(&options, &producer_, &consumer_), kOk);
  }
  IpcHandle producer_ = 0;
  IpcHandle consumer_ = 0;
};

TEST_F(DataPipeTest, CreationOptions) {
  struct Case {
    uint32_t element;
    uint32_t capacity;
    uint32_t result;
  };
  // The refused pairs are a ring too small for one element, an element of zero bytes, and a
  // capacity of 6 that is not a multiple of 4. A capacity of 0 is accepted.
  for (const Case& c : {Case{4, 2, kInvalidArgument}, Case{0, 16, kInvalidArgument},
                        Case{4, 6, kInvalidArgument}, Case{4, 16, kOk}, Case{1, 0, kOk}}) {
    DataPipeOptions options{sizeof(DataPipeOptions), 0, c.element, c.capacity};
    IpcHandle p = 0;
    IpcHandle q = 0;
    EXPECT_EQ(CreateDataPipe(&options, &p, &q), c.result) << c.element << "/" << c.capacity;
    // The handles start at 0 and are closed only if creation filled them in, so refused cases have
    // nothing to release.
    if (p) Close(p);
    if (q) Close(q);
  }
  // No options: 65536 single bytes.
  ASSERT_EQ(CreateDataPipe(nullptr, &producer_, &consumer_), kOk);
  std::vector<uint8_t> bytes(70000, 1);
  // The count goes in as the bytes offered and comes back as the bytes taken: of 70000 offered,
  // 65536 fit and the call still succeeds.
  uint32_t n = static_cast<uint32_t>(bytes.size());
  ASSERT_EQ(WriteData(producer_, bytes.data(), &n, nullptr), kOk);
  EXPECT_EQ(n, 65536u);
}

TEST_F(DataPipeTest, ResultCodes) {
  Create(4, 16);
  const DataPipeCallOptions all_or_none{sizeof(DataPipeCallOptions), kDataPipeAllOrNone};
  const DataPipeCallOptions peek{sizeof(DataPipeCallOptions), kReadDataPeek};
  const DataPipeCallOptions query{sizeof(DataPipeCallOptions), kReadDataQuery};
  const DataPipeCallOptions discard{sizeof(DataPipeCallOptions), kReadDataDiscard};
  const DataPipeCallOptions bad{sizeof(DataPipeCallOptions), kReadDataDiscard | kReadDataPeek};
  uint8_t buffer[64] = {};
  uint32_t n;
  // A step is a deferred call with its expected result. The calls capture the locals by reference,
  // so they share one count, one buffer and one span, and each sets the count before using it.
  struct Step {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t result;
  };
  void* span = nullptr;
  uint32_t span_size = 0;
  // The order matters, because each step starts from the ring the previous ones left. The partial
  // write takes 16 of 20 bytes, the peek leaves all 16, the discard removes 4, and no two-phase
  // write commits anything, so 12 bytes remain at the end. The commit of 64 is larger than the
  // whole ring, so no span could cover it.
  const std::vector<Step> steps = {
      {"empty read, peer open", [&] { n = 4; return ReadData(consumer_, nullptr, buffer, &n); },
       kShouldWait},
      {"not a multiple of the element",
       [&] { n = 6; return WriteData(producer_, buffer, &n, nullptr); }, kInvalidArgument},
      {"zero-byte write", [&] { n = 0; return WriteData(producer_, buffer, &n, nullptr); }, kOk},
      {"all-or-none too large",
       [&] { n = 20; return WriteData(producer_, buffer, &n, &all_or_none); }, kOutOfRange},
      {"nothing was written", [&] { n = 0; return ReadData(consumer_, &query, nullptr, &n); },
       kOk},
      {"partial write fills", [&] { n = 20; return WriteData(producer_, buffer, &n, nullptr); },
       kOk},
      {"full ring", [&] { n = 4; return WriteData(producer_, buffer, &n, nullptr); }, kShouldWait},
      {"discard with peek", [&] { n = 4; return ReadData(consumer_, &bad, buffer, &n); },
       kInvalidArgument},
      {"peek", [&] { n = 8; return ReadData(consumer_, &peek, buffer, &n); }, kOk},
      {"peek sent no count: still full",
       [&] { n = 4; return WriteData(producer_, buffer, &n, nullptr); }, kShouldWait},
      {"all-or-none read too large",
       [&] { n = 20; return ReadData(consumer_, &all_or_none, buffer, &n); }, kOutOfRange},
      {"discard", [&] { n = 4; return ReadData(consumer_, &discard, nullptr, &n); }, kOk},
      {"end without begin", [&] { return EndWriteData(producer_, 0, nullptr); },
       kFailedPrecondition},
      {"begin", [&] { return BeginWriteData(producer_, nullptr, &span, &span_size); }, kOk},
      {"write during two-phase", [&] { n = 4; return WriteData(producer_, buffer, &n, nullptr); },
       kBusy},
      {"second begin", [&] { return BeginWriteData(producer_, nullptr, &span, &span_size); },
       kBusy},
      {"commit beyond the span", [&] { return EndWriteData(producer_, 64, nullptr); },
       kInvalidArgument},
      {"the failed end still ended it",
       [&] { return EndWriteData(producer_, 0, nullptr); }, kFailedPrecondition},
  };
  for (const Step& step : steps) EXPECT_EQ(step.call(), step.result) << step.what;
  n = 0;
  // A query reports the bytes waiting without consuming them, so the same 12 are still there for
  // the read below.
  ASSERT_EQ(ReadData(consumer_, &query, nullptr, &n), kOk);
  EXPECT_EQ(n, 12u);
  // Once the producer is gone, the rest can still be read; then the pipe reports the closure.
  Close(producer_);
  producer_ = 0;
  // Without the all-or-none flag, asking for more than the ring holds is not an error; the count
  // comes back as 12.
  n = 64;
  ASSERT_EQ(ReadData(consumer_, nullptr, buffer, &n), kOk);
  EXPECT_EQ(n, 12u);
  n = 4;
  // The first step read an equally empty ring and got kShouldWait. With the producer closed no
  // data can come, so the result is final instead.
  EXPECT_EQ(ReadData(consumer_, nullptr, buffer, &n), kFailedPrecondition);
  HandleSignalsState state{};
  ASSERT_EQ(QueryHandleSignals(consumer_, &state), kOk);
  EXPECT_EQ(state.satisfied, kSignalPeerClosed);
  // The comparison is exact: readable must no longer even be satisfiable once the ring is drained
  // and the peer is gone.
  EXPECT_EQ(state.satisfiable, kSignalPeerClosed);
}

TEST_F(DataPipeTest, ClosedConsumerFailsWrites) {
  Create(1, 8);
  Close(consumer_);
  consumer_ = 0;
  uint32_t n = 1;
  // One byte would fit in the empty ring of 8, so only the closed peer can make this fail.
  EXPECT_EQ(WriteData(producer_, "x", &n, nullptr), kFailedPrecondition);
  void* span = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(BeginWriteData(producer_, nullptr, &span, &size), kFailedPrecondition);
}

TEST_F(DataPipeTest, SignalsOfBothEnds) {
  Create(1, 4);
  HandleSignalsState state{};
  ASSERT_EQ(QueryHandleSignals(producer_, &state), kOk);
  EXPECT_EQ(state.satisfied, kSignalWritable);
  ASSERT_EQ(QueryHandleSignals(consumer_, &state), kOk);
  EXPECT_EQ(state.satisfied, 0u);
  // An empty pipe with a live producer satisfies nothing yet, but may still become readable or see
  // its peer close.
  EXPECT_EQ(state.satisfiable, kSignalReadable | kSignalPeerClosed);
  // Exactly the capacity, leaving out the literal's terminator, so the producer stops being
  // writable.
  uint32_t n = 4;
  ASSERT_EQ(WriteData(producer_, "full", &n, nullptr), kOk);
  ASSERT_EQ(QueryHandleSignals(producer_, &state), kOk);
  EXPECT_EQ(state.satisfied, 0u);
  ASSERT_EQ(QueryHandleSignals(consumer_, &state), kOk);
  EXPECT_EQ(state.satisfied, kSignalReadable);
}

// A watcher armed on one end wakes for what the other end does, plain or two-phase, from another
// thread: the consumer's for the producer's write, the producer's (its ring full) for the
// consumer's read.
TEST_F(DataPipeTest, EachEndsTransfersWakeTheOthersWatcher) {
  for (const bool two_phase : {false, true}) {
    SCOPED_TRACE(two_phase ? "two-phase" : "plain");
    Create(1, 4);
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the watcher is armed by then
      if (two_phase) {
        void* span = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(BeginWriteData(producer_, nullptr, &span, &size), kOk);
        // The ring is new and empty with a capacity of 4, and the test counts on the span covering
        // all of it.
        std::memcpy(span, "full", 4);
        EXPECT_EQ(EndWriteData(producer_, 4, nullptr), kOk);
      } else {
        uint32_t n = 4;
        EXPECT_EQ(WriteData(producer_, "full", &n, nullptr), kOk);
      }
    });
    EXPECT_TRUE(testing::WaitForSignals(consumer_, kSignalReadable, std::chrono::seconds(5)));
    // The thread uses the members by reference, so it has to finish before the handles are queried
    // or closed.
    writer.join();
    HandleSignalsState state{};
    ASSERT_EQ(QueryHandleSignals(producer_, &state), kOk);
    // The ring must be full here. If the producer were still writable, the second wait would be
    // satisfied before the reader did anything.
    EXPECT_EQ(state.satisfied & kSignalWritable, 0u);
    std::thread reader([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (two_phase) {
        const void* span = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(BeginReadData(consumer_, nullptr, &span, &size), kOk);
        // Consuming 2 of the 4 bytes is enough to make the producer writable again.
        EXPECT_EQ(EndReadData(consumer_, 2, nullptr), kOk);
      } else {
        char bytes[2];
        uint32_t n = 2;
        EXPECT_EQ(ReadData(consumer_, nullptr, bytes, &n), kOk);
      }
    });
    EXPECT_TRUE(testing::WaitForSignals(producer_, kSignalWritable, std::chrono::seconds(5)));
    reader.join();
    // The exchange zeroes the member as it closes the handle, leaving the fixture ready for the
    // next Create and for TearDown.
    Close(std::exchange(producer_, 0));
    Close(std::exchange(consumer_, 0));
  }
}

// Streams `total` bytes through the pipe in uneven chunks, mixing plain and two-phase calls on
// both ends, and returns what came out.
std::vector<uint8_t> Stream(IpcHandle producer, IpcHandle consumer,
                            const std::vector<uint8_t>& input) {
  // A fixed seed makes the sequence of chunk sizes and call kinds repeatable from run to run.
  std::mt19937 random(7);
  std::vector<uint8_t> output;
  size_t written = 0;
  // One thread plays both ends, taking a write turn and then a read turn. A full or empty ring
  // just ends that turn, and the loop stops when as many bytes have come out as went in.
  while (output.size() < input.size()) {
    if (written < input.size()) {
      // Between 1 and 3000 bytes, cut to what is left: with 100 bytes remaining, at most 100 are
      // offered.
      const uint32_t want =
          std::min<uint32_t>(1 + random() % 3000, static_cast<uint32_t>(input.size() - written));
      if (random() % 2) {
        uint32_t n = want;
        const uint32_t r = WriteData(producer, input.data() + written, &n, nullptr);
        // Advance by the count accepted, not the count wanted. After kShouldWait the position
        // stays put and a later turn offers the same bytes again.
        if (r == kOk) written += n;
        EXPECT_TRUE(r == kOk || r == kShouldWait) << r;
      } else {
        void* span = nullptr;
        uint32_t size = 0;
        if (BeginWriteData(producer, nullptr, &span, &size) == kOk) {
          // The span can be shorter than the chunk wanted, so the copy and the commit both use the
          // smaller size.
          const uint32_t n = std::min(size, want);
          std::memcpy(span, input.data() + written, n);
          EXPECT_EQ(EndWriteData(producer, n, nullptr), kOk);
          written += n;
        }
      }
    }
    if (random() % 2) {
      uint8_t chunk[2500];
      uint32_t n = 1 + random() % sizeof(chunk);
      const uint32_t r = ReadData(consumer, nullptr, chunk, &n);
      if (r == kOk) output.insert(output.end(), chunk, chunk + n);
      EXPECT_TRUE(r == kOk || r == kShouldWait) << r;
    } else {
      const void* span = nullptr;
      uint32_t size = 0;
      if (BeginReadData(consumer, nullptr, &span, &size) == kOk) {
        const uint32_t n = std::min<uint32_t>(size, 1 + random() % 2500);
        const auto* bytes = static_cast<const uint8_t*>(span);
        // Copy before ending the read, since ending it gives the consumed bytes back to the
        // producer for reuse. Bytes beyond n stay in the ring for a later turn.
        output.insert(output.end(), bytes, bytes + n);
        EXPECT_EQ(EndReadData(consumer, n, nullptr), kOk);
      }
    }
  }
  return output;
}

TEST_F(DataPipeTest, OneMebibyteThroughASmallRing) {
  Create(1, 4096);
  // 1048576 bytes through a ring of 4096 is 256 times its capacity, so the positions have to wrap
  // around many times.
  std::vector<uint8_t> input(1 << 20);
  std::mt19937 random(1);
  for (uint8_t& b : input) b = static_cast<uint8_t>(random());
  const std::vector<uint8_t> output = Stream(producer_, consumer_, input);
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string in_path = dir.GetPath().Append("in").value();
  const std::string out_path = dir.GetPath().Append("out").value();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before cmp reads it.
  std::ofstream(in_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  std::ofstream(out_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(output.data()),
             static_cast<std::streamsize>(output.size()));
  // cmp exits with 0 only if the files match in both content and length; -s keeps it from
  // printing.
  EXPECT_EQ(std::system(("cmp -s " + in_path + " " + out_path).c_str()), 0);
}

// A peer's byte counts are checked against the ring: a count the ring cannot hold moves
// nothing, and the pipe treats its peer as gone.
TEST_F(DataPipeTest, UntrustedByteCountsNeverPassTheRing) {
  struct Case {
    const char* what;
    std::vector<uint8_t> parcel;
  };
  // Each parcel breaks a different rule for a ring of 16 bytes with elements of 4: a count that is
  // too large, a count that splits an element, and a message of five bytes where the others have
  // four.
  const std::vector<Case> cases = {
      {"beyond the capacity", {0xe8, 0x03, 0, 0}},
      {"not whole elements", {6, 0, 0, 0}},
      {"not a count", {1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Create(4, 16);
    auto* producer = static_cast<DataPipeEnd*>(UnboxDriverObject(producer_));
    // Putting the parcel straight on the producer's control portal bypasses WriteData and its
    // checks, so the consumer receives the count as if its peer had sent it.
    ASSERT_EQ(RoutingApi().Put(producer->control_portal_handle(), c.parcel.data(),
                               c.parcel.size(), nullptr, 0, 0, nullptr),
              kOk);
    const DataPipeCallOptions query{sizeof(DataPipeCallOptions), kReadDataQuery};
    uint32_t n = 0;
    ASSERT_EQ(ReadData(consumer_, &query, nullptr, &n), kOk) << c.what;
    EXPECT_EQ(n, 0u) << c.what;
    uint8_t buffer[16];
    n = sizeof(buffer);
    // The producer handle is still open, so an ordinary empty pipe would answer kShouldWait here.
    EXPECT_EQ(ReadData(consumer_, nullptr, buffer, &n), kFailedPrecondition) << c.what;
    Close(producer_);
    Close(consumer_);
    producer_ = consumer_ = 0;
  }
}

TEST_F(DataPipeTest, SerialisedEndsAreChecked) {
  SharedMemoryRegion region = SharedMemoryRegion::Create(64);
  ASSERT_TRUE(region.is_valid());
  // Builds a serialised end: six 32-bit words, 24 bytes in all, at the front, and the shared
  // buffer's own header starting at the offset given by the first argument.
  auto build = [&](uint32_t header, uint32_t mode, uint32_t element, uint32_t offset,
                   uint32_t size) {
    std::vector<uint8_t> bytes(header + SharedBuffer::kHeaderSize, 0);
    const uint32_t words[] = {header, mode, element, 0, offset, size};
    std::memcpy(bytes.data(), words, sizeof(words));
    // The buffer gets a duplicate, so the one region of 64 bytes can serve every case.
    SharedBuffer buffer(region.Duplicate());
    std::vector<ScopedFd> fds;
    EXPECT_TRUE(buffer.Serialize(bytes.data() + header, SharedBuffer::kHeaderSize, &fds));
    return std::make_pair(bytes, std::move(fds));
  };
  struct Case {
    const char* what;
    uint32_t header, mode, element, offset, size;
    bool accepted;
  };
  // The ring is 64 bytes. The valid case has 16 bytes of data starting at 8. Each refused case
  // spoils one field: 5 does not divide 64, an offset must be below 64, 68 exceeds the ring, and 6
  // is not a multiple of 4.
  for (const Case& c : {Case{"valid", 24, 1, 4, 8, 16, true},
                        Case{"header not a multiple of 8", 28, 1, 4, 0, 0, false},
                        Case{"unknown mode", 24, 2, 4, 0, 0, false},
                        Case{"element does not divide", 24, 1, 5, 0, 0, false},
                        Case{"offset at the capacity", 24, 1, 4, 64, 0, false},
                        Case{"size beyond the capacity", 24, 1, 4, 0, 68, false},
                        Case{"size not whole elements", 24, 1, 4, 0, 6, false}}) {
    auto [bytes, fds] = build(c.header, c.mode, c.element, c.offset, c.size);
    Ref<DataPipeEnd> end = DataPipeEnd::Deserialize(bytes.data(), bytes.size(), fds);
    EXPECT_EQ(static_cast<bool>(end), c.accepted) << c.what;
  }
  // A buffer whose descriptor is smaller than it claims is refused before anything maps it.
  auto [bytes, fds] = build(24, 1, 4, 0, 0);
  const uint32_t claimed = 1 << 20;
  // Skips the 24 bytes of pipe header and the first 4 of the buffer header to overwrite the size
  // stored there, claiming 1048576 bytes for a region of 64.
  std::memcpy(bytes.data() + 24 + 4, &claimed, 4);
  EXPECT_FALSE(DataPipeEnd::Deserialize(bytes.data(), bytes.size(), fds));
}

}  // namespace
}  // namespace ipc::core
