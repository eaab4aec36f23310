// The GPU information first: its headers name the bindings namespace that gpu::ipc would hide.
#include "gpu/config/gpu_info.h"

#include "gpu/client/raster_command_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "gpu/client/testing/forked_command_service.h"
#include "graphics/core/color_type.h"

namespace gpu::client {
namespace {

using testing::ForkedCommandService;
using testing::ServiceMemory;
using testing::ServiceMode;
using Command = std::vector<uint32_t>;

// What the child service does besides recording: completes queries with `query_result`, fills
// readback ranges with a pattern and checks that purged ids in shared memory count up.
struct ServiceScript {
  // Stored in the record of each query the service ends. It is 64 bits wide so that a script can
  // ask for a value the 32-bit getter cannot hold, as WideResultTest does.
  uint64_t query_result = 7;
  // When false, a well-formed pixel readback is still accepted as a command, but neither its
  // pixels nor its success word is written. The YUV readback does not look at this flag.
  bool readbacks_succeed = true;
};

// Wraps modulo 256: byte 36 is 255 and byte 37 is 6. As 7 is odd, 256 neighbouring offsets get 256
// different values, so pixels copied from a slightly wrong offset do not match.
uint8_t PatternByte(size_t i) { return static_cast<uint8_t>(i * 7 + 3); }

// Builds the handler that runs for each command. Returning false refuses the command, which the
// fixture's TearDown reports through bad_commands, so the checks in here count as test assertions
// although they hold no gtest macros.
testing::ServiceCommandHandler RasterService(ServiceScript script) {
  // Begun queries, keyed by word 1 of the begin command, with the shared memory id, offset and
  // submit count of their record. The shared pointer keeps one map across copies of the handler
  // and lets the non-mutable lambda change it.
  auto begun = std::make_shared<std::map<uint32_t, std::tuple<int32_t, uint32_t, uint32_t>>>();
  return [script, begun](const CommandEntry* c, uint32_t size, ServiceMemory* memory) {
    switch (CommandId(c[0])) {
      case kBeginQueryCommand:
        (*begun)[c[1]] = {static_cast<int32_t>(c[3]), c[4], c[5]};
        return size == 6;
      case kEndQueryCommand: {
        // An end command must name a key that was begun. The entry is erased below, so a second
        // end without a new begin is refused.
        auto it = begun->find(c[1]);
        if (it == begun->end() || size != 3) return false;
        // These are copies, not references into the map, so they remain valid after the erase on
        // the next line.
        const auto [shm, offset, submit] = it->second;
        begun->erase(it);
        auto* record = reinterpret_cast<QueryResultRecord*>(memory->Address(shm, offset, 16));
        if (record == nullptr || c[2] != submit) return false;
        record->result = script.query_result;
        // The count is stored last and with release ordering: a reader that loads the new count
        // with acquire ordering also sees the result written before it.
        __atomic_store_n(&record->process_count, submit, __ATOMIC_RELEASE);
        return true;
      }
      case kRasterReadbackImagePixels: {
        if (size != 17) return false;
        // The last row counts without its padding. For 5x3 pixels with 24 bytes per row this is 24
        // * 2 + 5 * 4 = 68, not 72. The casts keep the products in 64 bits.
        const uint64_t bytes = uint64_t{c[6]} * (c[5] - 1) + uint64_t{c[4]} * 4;
        // The range is checked from its start, where the success word lies, up to the end of the
        // pixels, which begin c[12] bytes into it.
        uint8_t* base = memory->Address(static_cast<int32_t>(c[9]), c[10], c[12] + bytes);
        if (base == nullptr || c[11] != 8) return false;
        // A scripted failure leaves the memory as it was. Returning true keeps it apart from a
        // malformed command, which would raise bad_commands.
        if (!script.readbacks_succeed) return true;
        for (uint64_t i = 0; i < bytes; ++i) base[c[12] + i] = PatternByte(i);
        const uint32_t one = 1;
        std::memcpy(base, &one, 4);
        return true;
      }
      case kRasterReadbackYuvImagePixels: {
        if (size != 15) return false;
        // Chroma rows are half the height, rounded up: 4 rows of Y go with 2 rows each of U and V.
        const uint32_t height = c[2], rows = (height + 1) / 2;
        // V is the last plane, so its end bounds the whole range. With V at offset 48, 4 bytes per
        // row and 2 rows, the range is 56 bytes long.
        const uint32_t end = c[9] + c[10] * rows;
        uint8_t* base = memory->Address(static_cast<int32_t>(c[3]), c[4], end);
        if (base == nullptr || c[5] != 8) return false;
        std::memset(base + c[5], 'Y', size_t{c[6]} * height);
        std::memset(base + c[7], 'U', size_t{c[8]} * rows);
        std::memset(base + c[9], 'V', size_t{c[10]} * rows);
        const uint32_t one = 1;
        std::memcpy(base, &one, 4);
        return true;
      }
      case kRasterPurgedEntriesShared: {
        const uint32_t count = c[1];
        const uint8_t* ids = memory->Address(static_cast<int32_t>(c[2]), c[3], count * 4);
        if (ids == nullptr || size != 4) return false;
        // The handler does not know which ids to expect, so it takes the first as the base and
        // requires the rest to count up by one. A lost, repeated or reordered id breaks the run
        // and refuses the command.
        uint32_t first = 0;
        std::memcpy(&first, ids, 4);
        for (uint32_t i = 0; i < count; ++i) {
          uint32_t id = 0;
          std::memcpy(&id, ids + 4 * i, 4);
          if (id != first + i) return false;
        }
        return true;
      }
      // Other commands are accepted unchecked; the tests look at their recorded words instead.
      default:
        return true;
    }
  };
}

// Walks the recorded words from header to header. A header gives the size of its command in words,
// itself included, so adding the size reaches the next header.
std::vector<Command> SplitCommands(const std::vector<uint32_t>& words) {
  std::vector<Command> commands;
  for (size_t at = 0; at < words.size();) {
    const uint32_t size = CommandSize(words[at]);
    // A size of zero would keep the loop at the same word for ever, and a size beyond the end
    // would copy words that are not there. Either one fails the test and ends the walk, keeping
    // the commands split so far.
    if (size == 0 || at + size > words.size()) {
      ADD_FAILURE() << "bad command at " << at;
      break;
    }
    commands.emplace_back(words.begin() + at, words.begin() + at + size);
    at += size;
  }
  return commands;
}

// Keeps the order of the commands and returns copies, so a caller may pass the temporary list that
// Read() returns.
std::vector<Command> OfId(const std::vector<Command>& commands, uint32_t id) {
  std::vector<Command> out;
  for (const Command& command : commands) {
    if (CommandId(command[0]) == id) out.push_back(command);
  }
  return out;
}

// Setting the low bit of byte 15 makes the name nonzero whatever the seed. It can also change the
// last byte: seed 0x42 gives fifteen bytes 0x42 and then 0x43.
ImageName ValidName(uint8_t seed) {
  ImageName name{};
  name.fill(seed);
  name[15] |= 1;
  return name;
}

// Runs a client against a service that lives in the test. A test calls the client, then Read() to
// see which commands arrived; commands the handler refused surface in TearDown, even in tests that
// never look at them.
class RasterClientTest : public ::testing::Test {
 protected:
  // The default script lets gtest construct plain fixtures without arguments, while a derived
  // fixture passes its own.
  explicit RasterClientTest(ServiceScript script = {})
      : service_(ServiceMode::kReadOnFlush, RasterService(script)),
        client_(&service_, nullptr, RasterClientSettings{}) {}
  void SetUp() override { ASSERT_TRUE(client_.Initialize()); }
  void TearDown() override {
    // Finishing first makes the service execute what is still buffered. Without it, a bad command
    // at the end of a test would not be counted yet.
    client_.writer().Finish();
    EXPECT_EQ(service_.Stats().bad_commands, 0u) << "the service refused a command";
  }

  // Every command the service read so far.
  std::vector<Command> Read() {
    // Finishes so that buffered commands are recorded before they are taken. Taken commands do not
    // come back: the tests rely on a later call returning just what was sent since the one before.
    client_.writer().Finish();
    return SplitCommands(service_.TakeRecordedCommands());
  }

  // Declared before the client, which holds a pointer to it. Members are destroyed in reverse
  // order, so the service outlives the client.
  ForkedCommandService service_;
  RasterCommandClient client_;
};

TEST_F(RasterClientTest, PurgedIdsGoInlineUpTo1024AndThroughSharedMemoryBeyond) {
  for (uint32_t count : {1024u, 1025u}) {
    SCOPED_TRACE(count);
    ClientPaintCache* cache = client_.GetPaintCache();
    ASSERT_NE(cache, nullptr);
    // Empties the cache between rounds, so that the entry left over from the 1024 round is not
    // among the 1025 ids of the next.
    cache->PurgeAll();
    // A cache over budget purges its oldest entries; fill a fresh budget's worth one id at a time.
    const uint32_t first = 10'000 * count;
    const size_t entry_bytes = cache->budget_bytes();
    // Each entry takes the whole budget, so each Put pushes out the one before. The loop makes
    // count + 1 calls: ids first to first + count - 1 are purged and the last one stays. The two
    // rounds start at 10,240,000 and 10,250,000 and share no ids.
    for (uint32_t i = 0; i <= count; ++i) cache->Put(first + i, entry_bytes);
    client_.FlushPaintCachePurgedEntries();
    const std::vector<Command> commands = Read();
    const auto inline_commands = OfId(commands, kRasterPurgedEntriesInline);
    const auto shared_commands = OfId(commands, kRasterPurgedEntriesShared);
    if (count == 1024) {
      ASSERT_EQ(inline_commands.size(), 1u);
      EXPECT_TRUE(shared_commands.empty());
      const Command& c = inline_commands[0];
      // A header, the count and the ids themselves: 1024 + 2 = 1026 words.
      EXPECT_EQ(CommandSize(c[0]), count + 2);
      EXPECT_EQ(c[1], count);
      EXPECT_EQ(c[2], first);
      EXPECT_EQ(c.back(), first + count - 1);
    } else {
      EXPECT_TRUE(inline_commands.empty());
      ASSERT_EQ(shared_commands.size(), 1u) << "the service checked the ids it read";
      // The size no longer depends on the number of ids: a header, the count, the shared memory id
      // and the offset. The ids were checked by the handler, whose refusal would show in TearDown.
      EXPECT_EQ(CommandSize(shared_commands[0][0]), 4u);
      EXPECT_EQ(shared_commands[0][1], count);
    }
    // Nothing is sent twice.
    client_.FlushPaintCachePurgedEntries();
    EXPECT_TRUE(OfId(Read(), kRasterPurgedEntriesInline).empty());
  }
}

// In the normal case the end of a raster lists the purged ids and leaves the other entries alone.
// With aggressive freeing it drops the whole cache with a single clear command.
TEST_F(RasterClientTest, EndRasterClearsTheCacheWhenFreeingAggressively) {
  ClientPaintCache* cache = client_.GetPaintCache();
  cache->Put(1, 16);
  cache->Put(2, cache->budget_bytes());  // purges 1
  client_.EndRaster();
  auto commands = Read();
  EXPECT_EQ(OfId(commands, kRasterEndRaster).size(), 1u);
  EXPECT_EQ(OfId(commands, kRasterPurgedEntriesInline).size(), 1u);
  EXPECT_TRUE(OfId(commands, kRasterClearPaintCache).empty());

  cache->Put(3, 16);
  client_.SetAggressivelyFreeResources(true);  // purges everything at once
  cache->Put(4, 16);
  client_.EndRaster();
  commands = Read();
  // One clear comes from switching aggressive freeing on, the other from EndRaster, because entry
  // 4 was put in between. A clear covers the whole cache, so no ids are listed beside it.
  EXPECT_EQ(OfId(commands, kRasterClearPaintCache).size(), 2u);
  EXPECT_TRUE(OfId(commands, kRasterPurgedEntriesInline).empty());
  EXPECT_TRUE(OfId(commands, kRasterPurgedEntriesShared).empty());
  // An empty cache has nothing to clear.
  client_.EndRaster();
  EXPECT_TRUE(OfId(Read(), kRasterClearPaintCache).empty());
}

TEST_F(RasterClientTest, RasterBuffersAndTheirRasterCommand) {
  uint32_t allocated = 0;
  // Empty unmap: nothing written, the mapping released.
  ASSERT_NE(client_.MapRaster(256, &allocated), nullptr);
  EXPECT_GE(allocated, 256u);
  client_.UnmapRaster(0, 0);
  EXPECT_FALSE(client_.raster_mapped());
  EXPECT_TRUE(Read().empty());

  // A font buffer before a raster buffer is refused.
  EXPECT_EQ(client_.MapFontBuffer(64), nullptr);
  EXPECT_EQ(client_.GetError(), kGlInvalidOperation);
  EXPECT_FALSE(client_.font_mapped());
  // The text is still there after GetError() has taken the error code.
  EXPECT_EQ(client_.last_error_message(), "mapped font buffer with no raster buffer");

  // Raster data 0 with font data: both released, no Raster command.
  ASSERT_NE(client_.MapRaster(256, &allocated), nullptr);
  ASSERT_NE(client_.MapFontBuffer(64), nullptr);
  client_.UnmapRaster(0, 100);
  EXPECT_FALSE(client_.raster_mapped());
  EXPECT_FALSE(client_.font_mapped());
  EXPECT_TRUE(OfId(Read(), kRasterRaster).empty());

  // Raster and font data in one command.
  ASSERT_NE(client_.MapRaster(256, &allocated), nullptr);
  EXPECT_EQ(client_.MapRaster(16, &allocated), nullptr) << "mapped twice";
  EXPECT_EQ(client_.GetError(), kGlInvalidOperation);
  ASSERT_NE(client_.MapFontBuffer(64), nullptr);
  EXPECT_EQ(client_.MapFontBuffer(64), nullptr);
  EXPECT_EQ(client_.last_error_message(), "already mapped");
  // The refused second mappings did not disturb the first ones: this unmap still sends one command
  // for both buffers.
  client_.UnmapRaster(200, 200);
  auto raster = OfId(Read(), kRasterRaster);
  ASSERT_EQ(raster.size(), 1u);
  ASSERT_EQ(raster[0].size(), 7u);
  EXPECT_EQ(raster[0][3], 200u);
  EXPECT_NE(raster[0][4], 0u) << "the font buffer's shared memory";
  EXPECT_EQ(raster[0][6], 64u);

  // Raster data without font data: three zeros.
  ASSERT_NE(client_.MapRaster(256, &allocated), nullptr);
  client_.UnmapRaster(10, 10);
  raster = OfId(Read(), kRasterRaster);
  ASSERT_EQ(raster.size(), 1u);
  // Words 4 to 6 describe the font buffer, with its shared memory in word 4 and its size in word
  // 6. They are present but zero without one, so the command keeps its seven words.
  EXPECT_EQ((Command{raster[0][4], raster[0][5], raster[0][6]}), (Command{0, 0, 0}));

  client_.UnmapRaster(1, 1);
  EXPECT_EQ(client_.GetError(), kGlInvalidOperation) << "unmapped without a mapping";
  // Reading an error clears it, so the second read finds none.
  EXPECT_EQ(client_.GetError(), kGlNoError);
}

TEST_F(RasterClientTest, BeginRasterCopyAndArgumentCommands) {
  const ImageName name = ValidName(0x42);
  client_.BeginRaster({0.25f, 0.5f, 0.75f, 1.0f}, 1, 5, 6, 1, 0, graphics::GetSharedSrgbColorSpace(),
                      2.5f, name);
  // The color space is held from BeginRaster to EndRaster; the matching check after EndRaster
  // expects null.
  EXPECT_NE(client_.raster_color_space(), nullptr);
  client_.CopySharedImage(name, ValidName(0x10), 1, 2, 3, 4, 16, 8, true);
  // Refused, in the order of the checks, and nothing written.
  ImageName bad{};
  // Both names and both sizes are wrong at once. The message names just the source, which shows
  // that it is checked first; the next two calls each repair the earlier fault to reach the
  // following check.
  client_.CopySharedImage(bad, bad, 0, 0, 0, 0, -1, -1, false);
  EXPECT_EQ(client_.last_error_message(), "source name is not valid");
  client_.CopySharedImage(name, bad, 0, 0, 0, 0, -1, -1, false);
  EXPECT_EQ(client_.last_error_message(), "destination name is not valid");
  client_.CopySharedImage(name, name, 0, 0, 0, 0, 4, -1, false);
  EXPECT_EQ(client_.last_error_message(), "height < 0");
  EXPECT_EQ(client_.GetError(), kGlInvalidValue);

  const uint32_t four[] = {1, 2, 3, 4};
  const uint32_t seven[] = {1, 2, 3, 4, 5, 6, 7};
  client_.WriteArgumentCommand(kRasterFourArgument, four);
  client_.WriteArgumentCommand(kRasterSevenArgument, seven);
  // Passes the first two values of the array. The number of values has to fit the command id,
  // which is why the next call, with four values for a two-argument command, is refused.
  client_.WriteArgumentCommand(kRasterTwoArgumentC, {four, 2});
  client_.WriteArgumentCommand(kRasterTwoArgumentA, four);  // wrong count
  EXPECT_EQ(client_.GetError(), kGlInvalidEnum);
  client_.EndRaster();
  EXPECT_EQ(client_.raster_color_space(), nullptr);

  const auto commands = Read();
  const auto begin = OfId(commands, kRasterBeginRaster);
  ASSERT_EQ(begin.size(), 1u);
  ASSERT_EQ(begin[0].size(), 15u);
  float red = 0;
  // Words 1 to 4 carry the color's floats bit for bit. Copying the bytes reads one back without
  // accessing a uint32_t through a float pointer.
  std::memcpy(&red, &begin[0][1], 4);
  EXPECT_EQ(red, 0.25f);
  EXPECT_EQ((Command{begin[0][5], begin[0][6], begin[0][7], begin[0][8]}), (Command{1, 5, 6, 1}));
  EXPECT_EQ(std::memcmp(&begin[0][11], name.data(), 16), 0);
  const auto copy = OfId(commands, kRasterCopySharedImage);
  ASSERT_EQ(copy.size(), 1u);
  // A header, seven arguments and two names of 16 bytes each: 1 + 7 + 4 + 4 = 16 words.
  ASSERT_EQ(copy[0].size(), 16u);
  EXPECT_EQ((Command(copy[0].begin() + 1, copy[0].begin() + 8)), (Command{1, 2, 3, 4, 16, 8, 1}));
  // Each of these commands is its arguments plus one header word: 4 + 1, 7 + 1 and 2 + 1.
  EXPECT_EQ(OfId(commands, kRasterFourArgument).at(0).size(), 5u);
  EXPECT_EQ(OfId(commands, kRasterSevenArgument).at(0).size(), 8u);
  EXPECT_EQ(OfId(commands, kRasterTwoArgumentC).at(0).size(), 3u);
  EXPECT_TRUE(OfId(commands, kRasterTwoArgumentA).empty());
}

TEST_F(RasterClientTest, ReadbackPlacesPixelsAfterTheSuccessWordAndColorSpace) {
  struct Case {
    bool color_space;
    uint32_t pixels_offset;
  };
  // Word 11 is 8 in both cases, and without a color space the pixels start there too. With one,
  // they start 72 bytes later, at 80.
  for (const Case& c : {Case{false, 8}, Case{true, 80}}) {
    SCOPED_TRACE(c.color_space);
    graphics::ImageDescription description =
        graphics::MakeImageDescription(5, 3, graphics::kRgba8888ColorType, graphics::kPremulAlphaType);
    if (c.color_space) {
      description = graphics::MakeImageDescriptionWithColorSpace(description,
                                                                 graphics::GetSharedSrgbColorSpace());
    }
    std::vector<uint8_t> pixels(3 * 24, 0);
    // Without a callback the pixels are in place with no call to PollCompletedWork, unlike in the
    // second half of this test.
    client_.ReadbackImagePixels(ValidName(1), description, 24, 2, 3, 0, nullptr, pixels.data());
    const auto readback = OfId(Read(), kRasterReadbackImagePixels);
    ASSERT_EQ(readback.size(), 1u);
    const Command& w = readback[0];
    EXPECT_EQ((Command(w.begin() + 1, w.begin() + 9)),
              (Command{2, 3, 0, 5, 3, 24, graphics::kRgba8888ColorType, graphics::kPremulAlphaType}));
    EXPECT_EQ(w[11], 8u);
    EXPECT_EQ(w[12], c.pixels_offset);
    // (3 - 1) * 24 + 5 * 4 bytes came back.
    for (size_t i = 0; i < 68; ++i) ASSERT_EQ(pixels[i], PatternByte(i)) << i;
    // The buffer has 72 bytes, but the last row ends at 68. Its padding is not part of the
    // readback and must keep the zero it was filled with.
    EXPECT_EQ(pixels[68], 0);
  }

  // With a callback the readback waits for its query.
  std::vector<uint8_t> pixels(16, 0);
  // Empty means the callback has not run, which a plain bool could not tell from a failed
  // readback.
  std::optional<bool> outcome;
  client_.ReadbackImagePixels(ValidName(1),
                              graphics::MakeImageDescription(4, 1, graphics::kRgba8888ColorType,
                                                             graphics::kPremulAlphaType),
                              16, 0, 0, 0, [&](bool success) { outcome = success; }, pixels.data());
  const auto commands = Read();
  // The query encloses the readback. The service handles commands in order, so a completed query
  // means the readback before its end command has been executed.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(CommandId(commands[0][0]), kBeginQueryCommand);
  EXPECT_EQ(commands[0][1], kGlCommandsIssued);
  EXPECT_EQ(CommandId(commands[1][0]), kRasterReadbackImagePixels);
  EXPECT_EQ(CommandId(commands[2][0]), kEndQueryCommand);
  // Finishing in Read() let the service do its part; the callback is then run from this poll.
  client_.PollCompletedWork();
  ASSERT_EQ(outcome, std::optional<bool>(true));
  EXPECT_EQ(pixels[15], PatternByte(15));
}

TEST_F(RasterClientTest, YuvReadbackNeedsEvenSizesAndLongEnoughStrides) {
  uint8_t y[64], u[16], v[16];
  struct Refused {
    int32_t width, height;
    uint32_t y_stride, u_stride, v_stride;
  };
  // Each case breaks one rule for 4:2:0 planes and keeps the others: odd width, odd height, a Y
  // stride of 7 for 8 pixels, then a U and a V stride of 3 for 4 samples.
  for (const Refused& r : {Refused{7, 4, 8, 4, 4}, Refused{8, 3, 8, 4, 4}, Refused{8, 4, 7, 4, 4},
                           Refused{8, 4, 8, 3, 4}, Refused{8, 4, 8, 4, 3}}) {
    client_.ReadbackYuvImagePixels(ValidName(2), r.width, r.height,
                                   {y, r.y_stride, u, r.u_stride, v, r.v_stride}, nullptr, nullptr);
    EXPECT_EQ(client_.GetError(), kGlInvalidValue) << r.width << "x" << r.height;
  }
  EXPECT_TRUE(Read().empty());

  bool planes_ready = false;
  std::optional<bool> done;
  client_.ReadbackYuvImagePixels(ValidName(2), 8, 4, {y, 8, u, 4, v, 4},
                                 [&] { planes_ready = true; }, [&](bool ok) { done = ok; });
  const auto readback = OfId(Read(), kRasterReadbackYuvImagePixels);
  ASSERT_EQ(readback.size(), 1u);
  const Command& w = readback[0];
  // Y starts after the first 8 bytes and takes 8 * 4 = 32, so U starts at 40. U takes 4 * 2 = 8,
  // so V starts at 48.
  EXPECT_EQ((Command{w[1], w[2], w[5], w[6], w[7], w[8], w[9], w[10]}),
            (Command{8, 4, 8, 8, 40, 4, 48, 4}));
  // The layout function takes the height first, then the three strides. It must agree with the
  // offsets in the command, and its size of 56 is the end the service computes for the V plane.
  const YuvReadbackLayout layout = ComputeYuvReadbackLayout(4, 8, 4, 4);
  EXPECT_EQ((std::array<uint64_t, 4>{layout.y_offset, layout.u_offset, layout.v_offset, layout.size}),
            (std::array<uint64_t, 4>{8, 40, 48, 56}));
  client_.PollCompletedWork();
  EXPECT_TRUE(planes_ready);
  EXPECT_EQ(done, std::optional<bool>(true));
  // The last byte of each plane: 8 * 4 - 1 = 31 for Y and 4 * 2 - 1 = 7 for U and V. A copy that
  // stops a row early would miss them.
  EXPECT_EQ(y[31], 'Y');
  EXPECT_EQ(u[7], 'U');
  EXPECT_EQ(v[7], 'V');
}

TEST_F(RasterClientTest, TraceAndActiveUrlGoThroughBuckets) {
  client_.TraceBegin("cat", "name");
  EXPECT_EQ(client_.trace_nesting(), 1);
  client_.SetActiveUrl("https://example.test/");
  client_.SetActiveUrl("https://example.test/");
  client_.SetActiveUrl(std::string(2000, 'a'));
  const auto commands = Read();
  ASSERT_EQ(OfId(commands, kRasterTraceBegin).size(), 1u);
  // The command stays at three words however long the strings are; their characters travel in the
  // bucket commands.
  EXPECT_EQ(OfId(commands, kRasterTraceBegin)[0], (Command{MakeCommandHeader(3, 0x119), 1, 2}));
  EXPECT_EQ(OfId(commands, kRasterSetActiveUrl).size(), 2u) << "the same URL twice is one command";
  // Sizes: category 3, name 4, then both freed; the first URL; the long URL cut to 1024; freed.
  std::vector<uint32_t> sizes;
  for (const Command& c : OfId(commands, kSetBucketSizeCommand)) sizes.push_back(c[2]);
  // Lengths count no terminator: the first URL has 21 characters. The repeated URL adds neither a
  // 21 nor a 0, so it did not touch the bucket at all.
  EXPECT_EQ(sizes, (std::vector<uint32_t>{3, 4, 0, 0, 21, 0, 1024, 0}));
  const auto data = OfId(commands, kSetBucketDataImmediateCommand);
  ASSERT_GE(data.size(), 2u);
  // The bytes start after four words of command. The length is given because the data fills whole
  // words and need not end in a zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&data[0][4]), 3), "cat");
}

// Fonts: a client that hands out memory and records what was asked.
class RecordingFontClient final : public FontBufferClient {
 public:
  void* MapFontBuffer(uint32_t size) override {
    // Recorded before the refusal, so a refused request counts as well.
    requests.push_back(size);
    if (refuse) return nullptr;
    // The filler makes untouched bytes visible: a word that reads as zero was written as zero.
    // Assigning again may move the storage, so a pointer from an earlier call must not be used.
    buffer.assign(size, 0xEE);
    return buffer.data();
  }
  uint32_t Word(size_t index) const {
    uint32_t word;
    std::memcpy(&word, buffer.data() + 4 * index, 4);
    return word;
  }
  std::vector<uint32_t> requests;
  std::vector<uint8_t> buffer;
  bool refuse = false;
};

TEST(FontHandleManagerTest, NewHandlesStayLockedUntilSerialised) {
  ForkedCommandService service;
  RecordingFontClient client;
  FontHandleManager fonts(&client, &service);
  EXPECT_EQ(fonts.CreateHandle(), 1u);
  EXPECT_EQ(fonts.CreateHandle(), 2u);
  EXPECT_EQ(fonts.locked_ids(), (std::vector<uint32_t>{1, 2}));
  // A handle that is already locked can be locked again, whereas an id that was never created is
  // treated like a deleted one.
  EXPECT_TRUE(fonts.LockHandle(2));
  EXPECT_FALSE(fonts.LockHandle(9));
  EXPECT_TRUE(fonts.IsHandleDeleted(9));

  // A refused buffer advances nothing.
  client.refuse = true;
  fonts.SerializeFonts();
  // Both the serialised position and the locked list stay as they were, so the next SerializeFonts
  // sends the same handles in full.
  EXPECT_EQ(fonts.last_serialized_id(), 0);
  EXPECT_EQ(fonts.locked_ids().size(), 2u);

  client.refuse = false;
  fonts.SerializeFonts();
  // No strike bytes, 48 fixed bytes, two new handles of 12 bytes and two locked ids of 4: 80
  // bytes.
  EXPECT_EQ(client.requests.back(), 0u + 48 + 24 + 8);
  // Word 0 is the number of new handles. Records of three words follow, with handle id, buffer id
  // and byte offset, so two of them end at word 6 and the locked count is word 7.
  EXPECT_EQ(client.Word(0), 2u);
  const DiscardableHandle first = fonts.pool().GetHandle(fonts.handle_map()[0].second);
  EXPECT_EQ(client.Word(1), 1u);
  EXPECT_EQ(client.Word(2), static_cast<uint32_t>(first.buffer_id()));
  EXPECT_EQ(client.Word(3), first.byte_offset());
  EXPECT_EQ(client.Word(7), 2u) << "locked count";
  EXPECT_EQ(client.Word(10), 0u) << "no strike data";
  EXPECT_TRUE(fonts.locked_ids().empty());

  // Nothing new, nothing locked: nothing written.
  client.requests.clear();
  fonts.SerializeFonts();
  EXPECT_TRUE(client.requests.empty());
  // Locking again after the frame: the pool's word counts the lock.
  EXPECT_TRUE(fonts.LockHandle(1));
  EXPECT_EQ(first.WordValue(), 3);
  // A handle the service deleted cannot be locked and is forgotten.
  ASSERT_TRUE(service.DeleteDiscardableWord(first.buffer_id(), first.byte_offset()));
  EXPECT_FALSE(fonts.LockHandle(2) && fonts.IsHandleDeleted(2));
  EXPECT_TRUE(fonts.IsHandleDeleted(1));
  // Handle 1 had already been serialised, so finding it deleted drops it from the map at once.
  EXPECT_EQ(fonts.handle_map().size(), 1u);
}

TEST(FontHandleManagerTest, BufferSizeAndStrikeAlignment) {
  struct Case {
    uint32_t strike, new_count, locked;
    bool fits;
    uint32_t size;
  };
  // The size is strike + 48 + 12 * new_count + 4 * locked. The first case gives 40 + 48 + 36 + 4 =
  // 128. The last three pass 32 bits in a different term each: the strike size plus 48, 0x20000000
  // * 12 and 0x40000000 * 4.
  for (const Case& c : {Case{40, 3, 1, true, 128}, Case{0, 0, 1, true, 52},
                        Case{0xFFFFFFF0u, 0, 0, false, 0}, Case{0, 0x20000000u, 0, false, 0},
                        Case{0, 0, 0x40000000u, false, 0}}) {
    uint32_t size = 0;
    EXPECT_EQ(ComputeFontBufferSize(c.strike, c.new_count, c.locked, &size), c.fits) << c.strike;
    if (c.fits) {
      EXPECT_EQ(size, c.size);
    }
  }

  ForkedCommandService service;
  RecordingFontClient client;
  FontHandleManager fonts(&client, &service);
  fonts.CreateHandle();
  fonts.CreateHandle();
  const std::vector<uint8_t> descriptor(32, 0x5A);
  // The strike takes a handle of its own from the same numbering, after the two created above.
  EXPECT_EQ(fonts.glyph_cache().UseStrike(descriptor), 3u);
  fonts.SerializeFonts();
  // 40 strike bytes (8 of header, 32 of descriptor), 3 new handles, 3 locked ids.
  EXPECT_EQ(client.requests.back(), 40u + 48 + 36 + 12);
  // Counts and records end at byte 60; the strike size word; the data at the next 16 bytes.
  EXPECT_EQ(client.Word(10), 3u);
  // Word 0 is the new count, words 1 to 9 the three records, word 10 the locked count and words 11
  // to 13 the locked ids, which puts the strike size in word 14.
  EXPECT_EQ(client.Word(14), 40u);
  // The strike data starts at byte 64, the first multiple of 16 after 60. It holds the handle, the
  // descriptor's length and then, from byte 72, the descriptor.
  EXPECT_EQ(client.Word(16), 3u) << "the strike's handle";
  EXPECT_EQ(client.Word(17), 32u);
  EXPECT_EQ(client.buffer[72], 0x5A);

  // The same strike next frame is locked, not sent again.
  client.requests.clear();
  EXPECT_EQ(fonts.glyph_cache().UseStrike(descriptor), 3u);
  fonts.SerializeFonts();
  ASSERT_EQ(client.requests.size(), 1u);
  // With no new handles there are no records, so the locked count moves up to word 1, its single
  // id to word 2 and an empty strike size to word 3.
  EXPECT_EQ(client.Word(0), 0u);
  EXPECT_EQ(client.Word(1), 1u);
  EXPECT_EQ(client.Word(2), 3u);
  EXPECT_EQ(client.Word(3), 0u);
}

// A new handle the service deletes before it was serialised still goes out with the frame (its
// record read from a live entry), and is forgotten afterwards.
TEST(FontHandleManagerTest, DeletedNewHandleIsSerialisedBeforeItIsForgotten) {
  ForkedCommandService service;
  RecordingFontClient client;
  FontHandleManager fonts(&client, &service);
  fonts.CreateHandle();
  fonts.CreateHandle();
  const DiscardableHandle first = fonts.pool().GetHandle(fonts.handle_map()[0].second);
  ASSERT_TRUE(service.DeleteDiscardableWord(first.buffer_id(), first.byte_offset()));
  EXPECT_TRUE(fonts.IsHandleDeleted(1));
  // Asked twice on purpose: neither query may drop the entry while its record is still to be
  // written, as the map size below confirms.
  EXPECT_TRUE(fonts.IsHandleDeleted(1));
  EXPECT_EQ(fonts.handle_map().size(), 2u);
  fonts.SerializeFonts();
  EXPECT_EQ(client.Word(0), 2u);
  EXPECT_EQ(client.Word(1), 1u);
  EXPECT_EQ(client.Word(2), static_cast<uint32_t>(first.buffer_id()));
  EXPECT_EQ(client.Word(3), first.byte_offset());
  // The second record follows the first at word 4, so the deleted handle neither shifted nor
  // replaced it.
  EXPECT_EQ(client.Word(4), 2u);
  EXPECT_EQ(fonts.handle_map().size(), 1u);
  EXPECT_FALSE(fonts.LockHandle(1));
  EXPECT_TRUE(fonts.LockHandle(2));
}

TEST_F(RasterClientTest, GenQueriesOfNoneIsTwoWords) {
  client_.GenQueries(0, nullptr);
  uint32_t ids[2] = {};
  client_.GenQueries(2, ids);
  client_.GenQueries(-1, ids);
  EXPECT_EQ(client_.GetError(), kGlInvalidValue);
  // Deletes ids[0], which is 1. The refused call with -1 before it wrote nothing, hence three
  // commands in all.
  client_.DeleteQueries(1, ids);
  const auto commands = Read();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0], (Command{MakeCommandHeader(2, 0x103), 0}));
  EXPECT_EQ(commands[1], (Command{MakeCommandHeader(4, 0x103), 2, 1, 2}));
  EXPECT_EQ(commands[2], (Command{MakeCommandHeader(3, 0x104), 1, 1}));
  std::vector<std::pair<uint32_t, uint32_t>> used;
  client_.ExportUsedQueryIds(&used);
  // With id 1 deleted, id 2 is the one left in use.
  EXPECT_EQ(used, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 2}}));
}

TEST_F(RasterClientTest, BeginQueryChecksInOrder) {
  uint32_t id = 0;
  client_.GenQueries(1, &id);
  struct Case {
    uint32_t target, id, error;
  };
  // The cases are an id of 0, a target refused as an operation, a target refused as an enum, and
  // id 77, which was never generated.
  for (const Case& c : {Case{0x6004, 0, kGlInvalidOperation}, Case{0x84F7, id, kGlInvalidOperation},
                        Case{0x1234, id, kGlInvalidEnum}, Case{0x6004, 77, kGlInvalidOperation}}) {
    client_.BeginQuery(c.target, c.id);
    EXPECT_EQ(client_.GetError(), c.error) << std::hex << c.target << " " << c.id;
  }
  uint64_t value = 0;
  // Generating an id is not enough: until its first BeginQuery there is no query object to ask
  // about.
  EXPECT_FALSE(client_.GetQueryObjectValue("Get", id, kGlQueryResult, &value));
  EXPECT_EQ(client_.GetError(), kGlInvalidOperation) << "unknown to the tracker";
  client_.BeginQuery(0x6004, id);
  EXPECT_EQ(client_.GetError(), kGlNoError);
  client_.BeginQuery(0x6004, id);
  EXPECT_EQ(client_.GetError(), kGlInvalidOperation) << "already active";
  EXPECT_FALSE(client_.GetQueryObjectValue("Get", id, kGlQueryResult, &value));
  EXPECT_EQ(client_.GetError(), kGlInvalidOperation) << "still active";
  client_.EndQuery(0x6004);
  EXPECT_FALSE(client_.GetQueryObjectValue("Get", id, 0x1111, &value));
  EXPECT_EQ(client_.GetError(), kGlInvalidEnum);
  EXPECT_EQ(client_.last_error_message(), "pname was 0x1111");
  // No explicit flush or finish comes before this call, so asking for the result has to see the
  // query through by itself. The 7 is the script's default query_result.
  EXPECT_TRUE(client_.GetQueryObjectValue("Get", id, kGlQueryResult, &value));
  EXPECT_EQ(value, 7u);
  EXPECT_TRUE(client_.GetQueryObjectValue("Get", id, kGlQueryResultAvailableNoFlush, &value));
  EXPECT_EQ(value, 1u);
}

class WideResultTest : public RasterClientTest {
 protected:
  // The low 32 bits of this value are all zero, so plain truncation would give 0 and could not be
  // mistaken for the saturated 0xFFFFFFFF.
  WideResultTest() : RasterClientTest(ServiceScript{.query_result = uint64_t{1} << 32}) {}
};

TEST_F(WideResultTest, A64BitResultSaturatesInto32Bits) {
  uint32_t id = 0;
  client_.GenQueries(1, &id);
  client_.BeginQuery(kGlCommandsIssued, id);
  client_.EndQuery(kGlCommandsIssued);
  uint64_t wide = 0;
  EXPECT_TRUE(client_.GetQueryObjectValue("Get", id, kGlQueryResult, &wide));
  EXPECT_EQ(wide, uint64_t{1} << 32);
  uint32_t narrow = 0;
  client_.GetQueryObjectuiv(id, kGlQueryResult, &narrow);
  EXPECT_EQ(narrow, 0xFFFFFFFFu);
}

TEST_F(RasterClientTest, ErrorsReportTheirTextAndOutOfMemoryMayLoseTheContext) {
  std::vector<std::string> messages;
  // The id is appended by this lambda; the text before the # is the client's own.
  client_.set_error_message_callback(
      [&](const std::string& text, int32_t id) { messages.push_back(text + "#" + std::to_string(id)); });
  client_.SetGLError(kGlOutOfMemory, "Upload", "no room");
  client_.SetGLErrorInvalidEnum("BeginQuery", kGlCommandsCompleted, "target");
  EXPECT_EQ(messages, (std::vector<std::string>{"GL_OUT_OF_MEMORY : Upload: no room#0",
                                                "GL_INVALID_ENUM : BeginQuery: target was "
                                                "GL_COMMANDS_COMPLETED#0"}));
  EXPECT_TRUE(Read().empty()) << "out of memory without losing the context writes nothing";
  // Errors do not come back in the order they were raised: the invalid enum was second but is read
  // first. Each read clears just the error it returns.
  EXPECT_EQ(client_.GetError(), kGlInvalidEnum);
  EXPECT_EQ(client_.GetError(), kGlOutOfMemory);

  ForkedCommandService service(ServiceMode::kReadOnFlush, RasterService({}));
  RasterCommandClient losing(&service, nullptr, {.lose_context_on_out_of_memory = true});
  ASSERT_TRUE(losing.Initialize());
  losing.SetGLError(kGlOutOfMemory, "Upload", nullptr);
  losing.writer().Finish();
  // The same error that wrote nothing above now sends one command, with the error and the reset
  // status 0x8255. The null message is accepted.
  EXPECT_EQ(SplitCommands(service.TakeRecordedCommands()),
            (std::vector<Command>{{MakeCommandHeader(3, 0x108), 0x8253, 0x8255}}));

  EXPECT_EQ(client_.GetGraphicsResetStatus(), 0u);
  client_.MarkContextLost();
  // Unlike an error code, the reset status is not cleared by reading it.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client_.GetGraphicsResetStatus(), 0x8255u);
  // A service that lost the context is noticed at the next finish.
  EXPECT_EQ(losing.GetGraphicsResetStatus(), 0u);
  service.SetErrorCode(testing::kServiceLostCode);
  // Sending the command did not mark this client as lost; the status changes when the finish meets
  // the error code set on the service.
  losing.Finish();
  EXPECT_EQ(losing.GetGraphicsResetStatus(), 0x8255u);
}

TEST_F(RasterClientTest, TransferEntriesComeFromTheTransferBufferWhileRasterIsMapped) {
  // Give the mapped-memory pool a chunk with room.
  uint32_t allocated = 0;
  ASSERT_NE(client_.MapRaster(1024, &allocated), nullptr);
  void* entry = client_.transfer_cache().MapEntry(64);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(client_.transfer_cache().last_pool(), TransferPool::kTransferBuffer);
  // The refusal leaves the first entry mapped, and creating it as entry 9 on the next line still
  // works.
  EXPECT_EQ(client_.transfer_cache().MapEntry(64), nullptr) << "one entry at a time";
  EXPECT_TRUE(client_.transfer_cache().UnmapAndCreateEntry(3, 9));
  client_.UnmapRaster(0, 0);

  ASSERT_NE(client_.transfer_cache().MapEntry(64), nullptr);
  // With the raster unmapped, the same request is served from mapped memory instead.
  EXPECT_EQ(client_.transfer_cache().last_pool(), TransferPool::kMappedMemory);
  EXPECT_TRUE(client_.transfer_cache().UnmapAndCreateEntry(3, 10));
  EXPECT_FALSE(client_.transfer_cache().UnmapAndCreateEntry(3, 11)) << "nothing mapped";
  client_.transfer_cache().DeleteEntry(3, 9);
  client_.transfer_cache().DeleteEntry(3, 9);
  const auto commands = Read();
  const auto created = OfId(commands, kCreateTransferEntryCommand);
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ((Command{created[0][1], created[0][2], created[0][5]}), (Command{3, 9, 64}));
  // The second delete of entry 9 finds nothing and writes no command.
  EXPECT_EQ(OfId(commands, kDeleteTransferEntryCommand).size(), 1u);
  EXPECT_TRUE(client_.transfer_cache().HasEntry(3, 10));
}

TEST_F(RasterClientTest, EntriesOfAnEndedRasterGoOnlyWhenFreeingAggressively) {
  EXPECT_EQ(client_.raster_transfer_entry_capacity(), 1000u);
  // Three entries for three fates: 1 is used by one raster, 2 is taken up again by the next, and 3
  // is never used by a raster.
  for (uint32_t id : {1u, 2u, 3u}) {
    ASSERT_NE(client_.transfer_cache().MapEntry(32), nullptr);
    ASSERT_TRUE(client_.transfer_cache().UnmapAndCreateEntry(5, id));
  }
  // A raster refers to entries 1 and 2 (2 twice); they are let go when it ends.
  client_.UseTransferEntryInRaster(5, 1);
  client_.UseTransferEntryInRaster(5, 2);
  client_.UseTransferEntryInRaster(5, 2);
  EXPECT_EQ(client_.raster_transfer_entry_count(), 2u);
  EXPECT_TRUE(client_.released_transfer_entries().empty());
  client_.EndRaster();
  EXPECT_EQ(client_.raster_transfer_entry_count(), 0u);
  EXPECT_EQ(client_.raster_transfer_entry_capacity(), 1000u);
  // The type is in the upper 32 bits and the id in the lower, so type 5 with id 1 is 21474836481.
  // Entry 2 appears once although it was used twice.
  EXPECT_EQ(client_.released_transfer_entries(),
            (std::vector<uint64_t>{uint64_t{5} << 32 | 1, uint64_t{5} << 32 | 2}));

  // The next raster takes 2 back; freeing without aggression deletes nothing.
  client_.UseTransferEntryInRaster(5, 2);
  EXPECT_EQ(client_.released_transfer_entries(), (std::vector<uint64_t>{uint64_t{5} << 32 | 1}));
  client_.SetAggressivelyFreeResources(false);
  EXPECT_TRUE(OfId(Read(), kDeleteTransferEntryCommand).empty());

  // Aggressive freeing deletes the entries let go, and only those.
  client_.SetAggressivelyFreeResources(true);
  EXPECT_TRUE(client_.released_transfer_entries().empty());
  client_.Flush();
  const auto deleted = OfId(Read(), kDeleteTransferEntryCommand);
  ASSERT_EQ(deleted.size(), 1u);
  // Entry 2 is in use again and entry 3 was never let go, so entry 1 is the one deleted.
  EXPECT_EQ((Command{deleted[0][1], deleted[0][2]}), (Command{5, 1}));
  EXPECT_FALSE(client_.transfer_cache().HasEntry(5, 1));
  EXPECT_TRUE(client_.transfer_cache().HasEntry(5, 2));
  EXPECT_TRUE(client_.transfer_cache().HasEntry(5, 3));
}

TEST_F(RasterClientTest, TokensPassOnceTheServiceHasExecutedThem) {
  const int32_t token = client_.writer().InsertToken();
  EXPECT_FALSE(client_.HasTokenPassed(token)) << "nothing flushed yet";
  client_.Finish();
  EXPECT_TRUE(client_.HasTokenPassed(token));
}

TEST(RasterConfigurationTest, SupportedOnlyInsideTheRecordRange) {
  std::vector<CapabilityRecordC> records(2);
  // The sizes are the smallest and largest supported, both included: 1920x1080 itself passes
  // below. The empty sub_kinds of the second record do not restrict anything, as its cases pass
  // with sub-kind 2.
  records[0] = {.kind = 1, .size_a = {16, 16}, .size_b = {1920, 1080}, .sub_kinds = {2}};
  records[1] = {.kind = 2, .size_a = {64, 64}, .size_b = {640, 480}, .sub_kinds = {}};
  auto config = [](int32_t kind, int32_t w, int32_t h, std::optional<bool> f1, std::optional<bool> f2,
                   uint32_t sub_kind = 2) {
    RasterConfiguration c;
    c.kind = kind;
    // size_index selects the second size. The first, 0x0, lies below the minimum of both records,
    // so reading the wrong index would fail the supported cases.
    c.sizes = {{{0, 0}, {w, h}}};
    c.size_index = 1;
    c.flag_f1 = f1;
    c.flag_f2 = f2;
    c.sub_kind = sub_kind;
    return c;
  };
  struct Case {
    RasterConfiguration configuration;
    bool supported;
  };
  // Flag f1 must be present and false in both kinds. Kind 2 also needs f2 to be true, while kind 1
  // passes without it. The refused cases vary one thing each, such as a width of 800 against a
  // maximum of 640, or a kind with no record.
  const Case cases[] = {
      {config(2, 320, 240, false, true), true},
      {config(2, 320, 240, false, false), false},
      {config(2, 320, 240, false, std::nullopt), false},
      {config(2, 800, 240, false, true), false},
      {config(2, 320, 240, std::nullopt, true), false},
      {config(2, 320, 240, true, true), false},
      {config(1, 1920, 1080, false, std::nullopt), true},
      {config(1, 1920, 1080, false, std::nullopt, 1), false},
      {config(1, -5, 100, false, std::nullopt), false},
      {config(3, 320, 240, false, true), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ConfigurationSupportedByRecords(&cases[i].configuration, records), cases[i].supported)
        << i;
  }
  EXPECT_FALSE(ConfigurationSupportedByRecords(nullptr, records));
  ForkedCommandService service;
  RasterCommandClient hostless(&service, nullptr, {});
  // The same configuration passed against the records above; a client constructed with null in
  // place of the second argument supports nothing.
  EXPECT_FALSE(hostless.SupportsConfiguration(&cases[0].configuration));
  EXPECT_FALSE(hostless.SupportsRecordKind1());
  EXPECT_FALSE(hostless.SupportsRecordKind2());
}

}  // namespace
}  // namespace gpu::client
