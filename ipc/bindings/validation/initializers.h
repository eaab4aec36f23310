// Initialisers of fresh payload structs. A serializer calls one on the block it has just reserved
// for a struct, before it writes the fields: the header becomes {size, version 0} and the data word
// of each inline union field is cleared (the union's own serializer writes its size and tag). No
// other byte is written.
#ifndef BRONTILE_IPC_BINDINGS_VALIDATION_INITIALIZERS_H_
#define BRONTILE_IPC_BINDINGS_VALIDATION_INITIALIZERS_H_

#include <cstdint>
#include <cstring>

namespace ipc::bindings {

// The shape behind every named initialiser: `Size` and the offsets of the union data words (a union
// at offset u has its data word at u + 8).
template <uint32_t Size, uint32_t... DataWords>
inline void* InitStructHeader(void* block) {
  static_assert(Size >= 8 && Size % 8 == 0);
  static_assert(((DataWords >= 16 && DataWords % 8 == 0 && DataWords + 8 <= Size) && ...));
  const uint64_t header = Size;  // {u32 size, u32 version 0}
  std::memcpy(block, &header, sizeof(header));
  const uint64_t zero = 0;
  ((std::memcpy(static_cast<char*>(block) + DataWords, &zero, sizeof(zero))), ...);
  return block;
}

// The same for a size known only at run time, without union data words.
inline void* InitStructHeader(void* block, uint32_t size) {
  const uint64_t header = size;
  std::memcpy(block, &header, sizeof(header));
  return block;
}

// The initialisers serializers call, by size and union offsets.
inline void* InitStructHeader8(void* b) { return InitStructHeader<8>(b); }
inline void* InitStructHeader16(void* b) { return InitStructHeader<16>(b); }
inline void* InitStructHeader24(void* b) { return InitStructHeader<24>(b); }
inline void* InitStructHeader24Zero16(void* b) { return InitStructHeader<24, 16>(b); }
inline void* InitStructHeader32(void* b) { return InitStructHeader<32>(b); }
inline void* InitStructHeader32Zero16(void* b) { return InitStructHeader<32, 16>(b); }
inline void* InitStructHeader32Zero24(void* b) { return InitStructHeader<32, 24>(b); }
inline void* InitStructHeader40(void* b) { return InitStructHeader<40>(b); }
inline void* InitStructHeader40Zero24(void* b) { return InitStructHeader<40, 24>(b); }
inline void* InitStructHeader40Zero32(void* b) { return InitStructHeader<40, 32>(b); }
inline void* InitStructHeader48(void* b) { return InitStructHeader<48>(b); }
inline void* InitStructHeader48Zero32(void* b) { return InitStructHeader<48, 32>(b); }
inline void* InitStructHeader48Zero40(void* b) { return InitStructHeader<48, 40>(b); }
inline void* InitStructHeader56(void* b) { return InitStructHeader<56>(b); }
inline void* InitStructHeader64(void* b) { return InitStructHeader<64>(b); }
inline void* InitStructHeader64Zero32(void* b) { return InitStructHeader<64, 32>(b); }
inline void* InitStructHeader72(void* b) { return InitStructHeader<72>(b); }
inline void* InitStructHeader72Zero48(void* b) { return InitStructHeader<72, 48>(b); }
inline void* InitStructHeader80(void* b) { return InitStructHeader<80>(b); }
inline void* InitStructHeader88(void* b) { return InitStructHeader<88>(b); }
inline void* InitStructHeader88Zero56(void* b) { return InitStructHeader<88, 56>(b); }
inline void* InitStructHeader96(void* b) { return InitStructHeader<96>(b); }
inline void* InitStructHeader104(void* b) { return InitStructHeader<104>(b); }
inline void* InitStructHeader112(void* b) { return InitStructHeader<112>(b); }
inline void* InitStructHeader120(void* b) { return InitStructHeader<120>(b); }
inline void* InitStructHeader120Zero16_32_48(void* b) {
  return InitStructHeader<120, 16, 32, 48>(b);
}
inline void* InitStructHeader128(void* b) { return InitStructHeader<128>(b); }
inline void* InitStructHeader136(void* b) { return InitStructHeader<136>(b); }
inline void* InitStructHeader152(void* b) { return InitStructHeader<152>(b); }
inline void* InitStructHeader152Zero24_96_144(void* b) {
  return InitStructHeader<152, 24, 96, 144>(b);
}
inline void* InitStructHeader168(void* b) { return InitStructHeader<168>(b); }
inline void* InitStructHeader192(void* b) { return InitStructHeader<192>(b); }
inline void* InitStructHeader224(void* b) { return InitStructHeader<224>(b); }
inline void* InitStructHeader240(void* b) { return InitStructHeader<240>(b); }
inline void* InitStructHeader248(void* b) { return InitStructHeader<248>(b); }
inline void* InitStructHeader264(void* b) { return InitStructHeader<264>(b); }
inline void* InitStructHeader272(void* b) { return InitStructHeader<272>(b); }

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_VALIDATION_INITIALIZERS_H_
