// What the glyph harness and its corpus test do with one input: the first byte chooses what the
// rest is, as another process would send it: 0 a remote typeface description (a proxy typeface is
// made of it), 1 a glyph descriptor (checked; a valid one makes a strike whose glyphs are asked
// for), 2 a strike's glyph buffer (merged into a strike, then every glyph's image and outline read).
#ifndef BRONTILE_FUZZ_GRAPHICS_GLYPH_INPUT_H_
#define BRONTILE_FUZZ_GRAPHICS_GLYPH_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "graphics/text/glyph.h"
#include "graphics/text/glyph_descriptor.h"
#include "graphics/text/glyph_strike.h"
#include "graphics/text/typeface.h"

namespace fuzz {

// Answers whether the input was accepted.
inline bool ExerciseGlyphInput(const uint8_t* data, size_t size) {
  if (size < 1) return false;
  // The reader wants 4-byte aligned items: its own copy.
  std::vector<uint32_t> words((size - 1 + 3) / 4 + 1);
  if (size > 1) std::memcpy(words.data(), data + 1, size - 1);
  const size_t length = size - 1;
  graphics::EffectReader reader(words.data(), length);
  graphics::GlyphStrikeCache cache;
  graphics::RefPtr<graphics::Typeface> empty = graphics::MakeRef<graphics::Typeface>();
  switch (data[0] % 3) {
    case 0: {
      std::optional<graphics::RemoteTypefaceDescription> description;
      graphics::ReadRemoteTypefaceDescription(&description, reader);
      if (!description) return false;
      graphics::ProxyTypeface proxy(*description, graphics::MakeRef<graphics::DiscardableHandleManager>(), false);
      return proxy.GlyphCount() >= 0 && proxy.GlyphCount() <= graphics::kMaxRemoteGlyphCount;
    }
    case 1: {
      if (!graphics::IsValidGlyphDescriptor(words.data(), length)) return false;
      graphics::StrikeRequest request;
      graphics::InitStrikeRequestFromDescriptor(&request, *reinterpret_cast<const graphics::GlyphDescriptor*>(words.data()),
                                                empty);
      graphics::RefPtr<graphics::GlyphStrike> strike = cache.FindOrCreateStrike(request);
      strike->Lock();
      for (uint16_t g = 0; g < 4; ++g) strike->PrepareGlyphImage(strike->FindOrMakeGlyph(graphics::PackGlyphId(g)));
      strike->Unlock();
      return true;
    }
    default: {
      graphics::StrikeRequest request;
      graphics::MakeStrikeRequestWithoutDevice(&request, graphics::TextFont{empty}, nullptr);
      graphics::RefPtr<graphics::GlyphStrike> strike = cache.FindOrCreateStrike(request);
      if (!strike->MergeGlyphsFromBuffer(reader)) return false;
      // Every byte of every image, and every outline's bounds.
      uint32_t sum = 0;
      strike->Lock();
      for (uint32_t id = 0; id < 64; ++id) {
        graphics::GlyphRecord* glyph = strike->FindOrMakeGlyph(id);
        if (glyph->image)
          for (size_t i = 0; i < graphics::GlyphImageSize(*glyph); ++i) sum += glyph->image[i];
        if (const graphics::VectorPath* path = graphics::GetGlyphOutlinePath(*glyph)) {
          // Outline coordinates come from the input: only widths a uint32_t holds are summed.
          const float width = path->bounds().width();
          sum += width >= 0 && width < 1e9f ? uint32_t(width) : 1u;
        }
      }
      strike->Unlock();
      static volatile uint32_t sink;
      sink = sum;
      (void)sink;
      return true;
    }
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_GRAPHICS_GLYPH_INPUT_H_
