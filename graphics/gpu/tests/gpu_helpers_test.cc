/*
 * Tests the small building blocks of the GPU code one at a time: packed swizzles, growable lists,
 * resource keys, paint key blocks, callables, holders and buffers. Much of it concerns ownership,
 * so many tests count references, destructor runs or callback calls and check the count at the
 * moment it should change. The tests are independent of each other, and broken preconditions are
 * checked as process deaths with their message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/core/color_space.h"
#include "graphics/gpu/gpu_helpers.h"

namespace graphics::gpu {
namespace {

TEST(GpuHelpersTest, SwizzlesPackFourComponentCodes) {
  // The first letter goes into the lowest four bits. The letters r, g, b and a are 0 to 3, and the
  // digits 0 and 1 are 4 and 5, so "a000" reads 0x4443.
  EXPECT_EQ(ParseSwizzle("rgba"), 0x3210);
  EXPECT_EQ(ParseSwizzle("1111"), 0x5555);
  EXPECT_EQ(ParseSwizzle("a000"), 0x4443);
  EXPECT_EQ(SwizzleText(ParseSwizzle("bgr1")), "bgr1");
  EXPECT_DEATH(ParseSwizzle("rgbx"), "swizzle component 'x'");
}

TEST(GpuHelpersTest, ABorrowedListGrowsWithoutFreeingItsBuffer) {
  // This array stands in for storage the list must never free. The inner block ends the list's
  // life before the array is checked again.
  int32_t borrowed[4] = {};
  {
    Int32List list(borrowed, 4);
    EXPECT_FALSE(list.owns_storage());
    // The returned pointer is the slot just filled, and while the capacity of 4 lasts that slot
    // lies in the borrowed array.
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(AppendInt32(list, i * 10), borrowed + i);
    // The fifth value does not fit, so the list moves to storage of its own and any pointer to an
    // earlier slot no longer refers to the list.
    int32_t* fifth = AppendInt32(list, 40);
    EXPECT_NE(list.data, borrowed);
    EXPECT_EQ(fifth, list.data + 4);
    EXPECT_TRUE(list.owns_storage());
    EXPECT_GE(list.capacity(), 5);
    // The field holds the capacity doubled, with the lowest bit set once the list owns its
    // storage.
    EXPECT_EQ(list.capacity_field, static_cast<uint32_t>(list.capacity()) * 2 + 1);
    ASSERT_EQ(list.count, 5);
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(list[i], i * 10);
    // Growing an owned list frees its old block (the sanitizers watch both).
    for (int32_t i = 5; i < 100; ++i) AppendInt32(list, i * 10);
    EXPECT_EQ(list[99], 990);
  }
  // The borrowed buffer is untouched by the list's end and still usable.
  EXPECT_EQ(borrowed[3], 30);
}

TEST(GpuHelpersTest, ResourceKeysCopyByWordsAndEmptyKeysLeaveNothing) {
  std::vector<uint32_t> ten(10);
  for (uint32_t i = 0; i < 10; ++i) ten[i] = i + 1;
  ResourceKey big = ResourceKey::Make(3, ten);
  // Ten data words follow two header words, 48 bytes in all. The second header word holds the
  // domain in its low half and that byte size in its high half.
  ASSERT_EQ(big.word_count(), 12);
  EXPECT_TRUE(big.on_heap());
  EXPECT_EQ(big.words()[1], 3u | (48u << 16));

  ResourceKey copy;
  CopyResourceKey(copy, big);
  ASSERT_EQ(copy.word_count(), 12);
  EXPECT_EQ(std::memcmp(copy.words(), big.words(), 48), 0);
  // Copying a key onto itself must not free the words before they are read.
  CopyResourceKey(copy, copy);
  EXPECT_EQ(copy.word_count(), 12);

  ResourceKey empty;
  // The target held heap words before, so this also covers their release when an empty key
  // replaces them.
  CopyResourceKey(copy, empty);
  EXPECT_TRUE(copy.empty());
  EXPECT_FALSE(copy.on_heap());
  EXPECT_EQ(copy.word_count(), 0);

  // One data word is small enough to stay inside the object, unlike the ten above.
  ResourceKey small = ResourceKey::Make(9, {7});
  CopyResourceKey(copy, small);
  EXPECT_FALSE(copy.on_heap());
  EXPECT_EQ(copy.domain(), 9);

  UniqueResourceKey a{small, MakeSharedBytesCopy("abc", 3), "first"};
  UniqueResourceKey b{big, MakeSharedBytesCopy("xyz", 3), "second"};
  // An extra reference keeps the old data alive, so that its count can still be read after b has
  // let go of it.
  RefPtr<SharedBytes> b_data = b.data;
  CopyUniqueResourceKey(b, a);
  EXPECT_EQ(b.data.get(), a.data.get());
  EXPECT_EQ(a.data->count.load(), 2);
  EXPECT_EQ(b_data->count.load(), 1) << "the target's old data is released";
  EXPECT_EQ(b.tag, "first");
}

TEST(GpuHelpersTest, KeyBlocksWriteTheirDataThenOneId) {
  const float color[4] = {0.25f, 0.5f, 0.75f, 1};
  auto pair = std::make_shared<ColorSpacePair>(
      ColorSpacePair{GetSharedSrgbColorSpace(), GetSharedLinearSrgbColorSpace(), kPremulAlphaType, kPremulAlphaType});
  auto prepared = std::make_shared<ColorSpaceBlockData>(
      ColorSpaceBlockData{ColorTransformSteps(nullptr, kUnpremulAlphaType, nullptr, kPremulAlphaType)});
  // Each case names the id its callable must write and the number of floats that go with it.
  struct Case {
    KeyBlockCallable callable;
    int32_t id;
    size_t floats;
  } cases[] = {
      {MakeColorSpaceBlockCallable(GetSharedSrgbColorSpace(), kPremulAlphaType, GetSharedLinearSrgbColorSpace(),
                                   kPremulAlphaType),
       29, 36},
      {MakeColorSpacePairBlockCallable(pair), 29, 36},
      {MakePreparedColorSpaceBlockCallable(prepared), 29, 36},
      {MakePaintColorBlockCallable(color), 3, 4},
      {MakeAlphaOnlyPaintColorBlockCallable(color), 31, 4},
      {MakeSolidColorBlockCallable(color), 2, 4},
      {MakeDatalessBlockCallable(1), 1, 0},
      {MakeDatalessBlockCallable(33), 33, 0},
      {MakeDatalessBlockCallable(42), 42, 0},
  };
  for (const Case& c : cases) {
    // A fresh key for each case, so that the id and float counts belong to one callable alone.
    PaintKey key;
    c.callable(key);
    ASSERT_EQ(key.ids.count, 1) << c.id;
    EXPECT_EQ(key.ids[0], c.id);
    EXPECT_EQ(key.data.size(), c.floats) << c.id;
  }
  // The built conversion linearises sRGB: its flags say so and its curve is sRGB's.
  PaintKey key;
  cases[0].callable(key);
  EXPECT_EQ(key.data[1], 1.0f);
  EXPECT_NEAR(key.data[8], 2.4f, 1e-3);
  PaintKey alpha;
  cases[4].callable(alpha);
  // Only the alpha of the colour survives; the three colour channels are written as zero, not left
  // out, so the block keeps its four floats.
  EXPECT_EQ(alpha.data, (std::vector<float>{0, 0, 0, 1}));
}

TEST(GpuHelpersTest, CompositionCallablesWriteTheParentBeforeItsChildren) {
  const float red[4] = {1, 0, 0, 1};
  const float blue[4] = {0, 0, 1, 1};
  KeyBlockCallable filter = MakeComposeColorFilterCallable(
      MakeColorSpaceBlockCallable(GetSharedSrgbColorSpace(), kPremulAlphaType, GetSharedLinearSrgbColorSpace(),
                                  kPremulAlphaType),
      MakeDatalessBlockCallable(kKeyPriorOutput));
  PaintKey key;
  // The blend shader writes its own id 6, then the solid colour 2, the paint colour 3 and the
  // blender 7. The filter adds 9 with its children 29 and 1, and 42 ends the list.
  AppendBlendShaderBlock(key, MakeSolidColorBlockCallable(red), MakePaintColorBlockCallable(blue),
                         MakeBlendModeBlenderCallable(5));
  filter(key);
  MakeDatalessBlockCallable(kKeyFixedSourceIn)(key);
  EXPECT_EQ(std::vector<int32_t>(key.ids.data, key.ids.data + key.ids.count),
            (std::vector<int32_t>{6, 2, 3, 7, 9, 29, 1, 42}));
  EXPECT_EQ(key.data.size(), 4u + 4u + 1u + 36u);
  // Two colours of four floats each fill places 0 to 7, so the blender's single float is at 8.
  EXPECT_EQ(key.data[8], 5.0f) << "the blender's mode follows the two colours";
  // The second child is an empty callable, which is refused with a fatal error instead of leaving
  // a key that lacks a child.
  EXPECT_DEATH(AppendComposeBlock(key, MakeDatalessBlockCallable(1), {}), "a key block without its child");
}

struct Counted : RefCountedObject {};
// A global, because the function is passed as a template argument and has no object in which to
// leave its result.
int g_forwarded_count = 0;
void Forward(Counted* counted, int value, const std::string& object) {
  g_forwarded_count = counted->RefCountForTesting();
  EXPECT_EQ(value, 7);
  EXPECT_EQ(object, "captured");
}

TEST(GpuHelpersTest, ForwardingCallablesHoldTheirCountedArgumentForTheCall) {
  auto forward = MakeForwardingCallable<&Forward, std::string, Counted, int>(std::string("captured"));
  RefPtr<Counted> counted = MakeRef<Counted>();
  forward(counted.get(), 7);
  // One reference is the test's own and the other is held by the callable during the call; it is
  // gone again afterwards.
  EXPECT_EQ(g_forwarded_count, 2);
  EXPECT_EQ(counted->RefCountForTesting(), 1);
}

TEST(GpuHelpersTest, AHandOverHolderGivesItsObjectOnce) {
  struct Tracked {
    explicit Tracked(int* e) : ends(e) {}
    ~Tracked() { ++*ends; }
    int* ends;
  };
  int ends = 0;
  HandOverHolder<Tracked> holder;
  // Taking from a holder that was never filled gives null and is not an error.
  EXPECT_EQ(holder.Take(), nullptr);
  holder.Create(std::make_unique<Tracked>(&ends));
  holder.Create(std::make_unique<Tracked>(&ends));
  EXPECT_EQ(ends, 1) << "the replaced object is released";
  std::unique_ptr<Tracked> taken = holder.Take();
  ASSERT_NE(taken, nullptr);
  // The object now belongs to the caller, so the holder is empty and cannot destroy it a second
  // time.
  EXPECT_EQ(holder.Take(), nullptr);
  taken.reset();
  EXPECT_EQ(ends, 2);
}

TEST(GpuHelpersTest, OrientationMatricesMapTheImageOntoItself) {
  // Where the image's top-left corner lands for each code, for a 4 x 2 image.
  struct Case {
    int32_t code;
    Point origin;
  } cases[] = {{1, {0, 0}}, {2, {4, 0}}, {3, {4, 2}}, {4, {0, 2}}, {5, {0, 0}}, {6, {2, 0}}, {7, {2, 4}}, {8, {0, 4}}};
  for (const Case& c : cases) {
    TransformMatrix m = OrientationMatrix(4, 2, c.code);
    // Code 1 is the unchanged image, so the mask is checked only for the other codes.
    if (c.code != 1) {
      EXPECT_EQ(m.type_mask, 0x80);
    }
    Point origin = MapPointThroughMatrix(m, {0, 0});
    EXPECT_EQ(origin, c.origin) << c.code;
    Point corner = MapPointThroughMatrix(m, {4, 2});
    // Codes from 5 on swap the axes, so the 4 x 2 image covers 2 x 4. Codes 1 and 5 both keep the
    // corner at (0, 0), and only these extents tell them apart.
    const bool turned = c.code >= 5;
    EXPECT_FLOAT_EQ(std::abs(corner.x - origin.x), turned ? 2 : 4) << c.code;
    EXPECT_FLOAT_EQ(std::abs(corner.y - origin.y), turned ? 4 : 2) << c.code;
  }
  EXPECT_DEATH(OrientationMatrix(4, 2, 9), "orientation code 9");
}

TEST(GpuHelpersTest, SizedTaskHoldersStayWithinTheirLimit) {
  const int32_t limit[2] = {64, 32};
  struct Case {
    int32_t w, h;
    bool made;
  } cases[] = {{64, 32, true}, {65, 32, false}, {64, 33, false}, {0, 1, false}, {1, 1, true}};
  // The limit itself is allowed, one more in either direction is not, and neither is a size with a
  // zero side.
  for (const Case& c : cases) {
    const int32_t size[2] = {c.w, c.h};
    SizedTaskHolder* holder = CreateSizedTaskHolder(limit, size, "task", [] {});
    EXPECT_EQ(holder != nullptr, c.made) << c.w << "x" << c.h;
    if (holder) {
      // Width is in the low 32 bits and height in the high ones, so the height must be widened
      // before it is shifted.
      EXPECT_EQ(holder->maximum_size(), static_cast<int64_t>(c.w) | (static_cast<int64_t>(c.h) << 32));
      holder->Unref();
    }
  }
  int runs = 0;
  SizedTaskHolder* unsized = CreateSizedTaskHolder(nullptr, nullptr, "any", [&runs] { ++runs; });
  ASSERT_NE(unsized, nullptr);
  // Without a size the holder reports -1, which no accepted size can produce.
  EXPECT_EQ(unsized->maximum_size(), -1);
  unsized->Run();
  EXPECT_EQ(runs, 1);
  unsized->Unref();
}

TEST(GpuHelpersTest, CompletionCountersReportOnceWithTheStoredFlag) {
  struct Outcome {
    int calls = 0;
    bool success = false;
  } outcome;
  auto callback = [](void* context, bool success) {
    auto* o = static_cast<Outcome*>(context);
    ++o->calls;
    o->success = success;
  };
  auto* counter = new SharedCompletionCounter(callback, &outcome);
  // There are now two references: one is dropped when the callable runs and one by the direct
  // release below. The callback waits for the last.
  counter->Ref();
  DeferredCallable done = MakeCompletionCallable(counter, true);
  counter->StoreFailure();
  done();
  EXPECT_EQ(outcome.calls, 0);
  counter->Release(true);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_FALSE(outcome.success) << "the stored failure wins over the caller's success";

  Outcome other;
  auto* released = new SharedCompletionCounter(callback, &other);
  // With false no callable is made and the counter's only reference is dropped at once, so the
  // callback has already run here and the counter must not be used again.
  EXPECT_FALSE(MakeCompletionCallable(released, false));
  EXPECT_EQ(other.calls, 1);
  EXPECT_TRUE(other.success);
}

TEST(GpuHelpersTest, FulfilmentReleasesOnFailureAndAttachesOnSuccess) {
  struct Producer : TextureProducer {
    bool ok = true;
    bool Describe(TextureDescription& out) override {
      out = {8, 8, 18};
      return ok;
    }
  } producer;
  int releases = 0;
  auto release = [](void* context) { ++*static_cast<int*>(context); };
  TextureFactory wraps = [](const TextureDescription& d) {
    auto t = std::make_unique<WrappedTexture>();
    t->description = d;
    return t;
  };
  TextureFactory refuses = [](const TextureDescription&) { return std::unique_ptr<WrappedTexture>(); };

  std::unique_ptr<WrappedTexture> texture = FulfilTexture(producer, release, &releases, wraps);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->description.width, 8);
  EXPECT_EQ(releases, 0);
  // The release is tied to the texture's lifetime, so it must not have run while the texture was
  // still held.
  texture.reset();
  EXPECT_EQ(releases, 1) << "the release runs with the wrapped texture's end";

  // The producer succeeds here and the factory gives null. No texture exists to carry the release,
  // so it has to run before the call returns.
  EXPECT_EQ(FulfilTexture(producer, release, &releases, refuses), nullptr);
  EXPECT_EQ(releases, 2) << "a refused wrap drops the release record at once";
}

TEST(GpuHelpersTest, LazyObjectsRunTheirFactoryOnce) {
  int made = 0;
  LazyObject<int> lazy([&made]() {
    ++made;
    return std::make_unique<int>(5);
  });
  EXPECT_TRUE(lazy.Get());
  EXPECT_TRUE(lazy.Get());
  EXPECT_EQ(made, 1);
  EXPECT_EQ(*lazy.object(), 5);
  // An empty factory is accepted on construction; the fatal error comes only with the first Get.
  LazyObject<int> missing({});
  EXPECT_DEATH(missing.Get(), "lazy object without a factory");
}

TEST(GpuHelpersTest, ReservedBytesGrowTheBuffer) {
  ByteBuffer buffer;
  EXPECT_EQ(ReserveBufferBytes(buffer, 10), 0u);
  // The result is the offset at which the new bytes begin, which is the size before the call.
  EXPECT_EQ(ReserveBufferBytes(buffer, 100), 10u);
  EXPECT_EQ(buffer.size, 110u);
  // The storage may be larger than the bytes in use, so only a lower bound is checked.
  EXPECT_GE(buffer.bytes.size(), 110u);
  EXPECT_DEATH(ReserveBufferBytes(buffer, 1ull << 32), "buffer reservation too large");
}

}  // namespace
}  // namespace graphics::gpu
