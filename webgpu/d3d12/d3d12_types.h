// The few Direct3D 12 records this back end's logic builds, laid out as the runtime's
// root-signature serialisers take them (64-bit: pointers 8-aligned), and the COM blob they return.
#ifndef BRONTILE_WEBGPU_D3D12_D3D12_TYPES_H_
#define BRONTILE_WEBGPU_D3D12_D3D12_TYPES_H_

#include <cstddef>
#include <cstdint>

#include "webgpu/d3d/d3d_shared.h"

namespace webgpu {

// Mirrors the Direct3D 12 root-signature structures in memory, so that a description can be built
// here and handed to a serialiser by pointer. Descriptor ranges are gathered into tables; a table,
// a set of inline constants or a single descriptor makes a parameter; parameters make a signature
// description. Templates share the parameter and signature shapes between versions 1.0 and 1.1,
// whose ranges and root descriptors differ. The structures own no memory: the arrays behind their
// raw pointers must stay alive until the serialiser returns.
inline constexpr uint32_t kD3D12RangeSrv = 0;
inline constexpr uint32_t kD3D12RangeUav = 1;
inline constexpr uint32_t kD3D12RangeCbv = 2;
inline constexpr uint32_t kD3D12RangeSampler = 3;
inline constexpr uint32_t kD3D12RangeFlagDataVolatile = 0x2;
inline constexpr uint32_t kD3D12RangeFlagStaticKeepingBufferBoundsChecks = 0x10000;
// Places a range straight after the one before it in the table: behind a range of 3 descriptors at
// offset 0, an appended range starts at 3.
inline constexpr uint32_t kD3D12DescriptorRangeOffsetAppend = 0xFFFFFFFF;
inline constexpr uint32_t kD3D12PlaceholderRegisterSpace = 0xFFFFFFF0;

struct D3D12DescriptorRange {
  uint32_t RangeType;
  uint32_t NumDescriptors;
  uint32_t BaseShaderRegister;
  uint32_t RegisterSpace;
  uint32_t OffsetInDescriptorsFromTableStart;
};
// Flags comes before the offset, which makes this 24 bytes against 20 for the 1.0 range, so an
// array of one cannot be read as the other.
struct D3D12DescriptorRange1 {
  uint32_t RangeType;
  uint32_t NumDescriptors;
  uint32_t BaseShaderRegister;
  uint32_t RegisterSpace;
  uint32_t Flags;
  uint32_t OffsetInDescriptorsFromTableStart;
  bool operator==(const D3D12DescriptorRange1&) const = default;
};

inline constexpr uint32_t kD3D12ParameterDescriptorTable = 0;
inline constexpr uint32_t kD3D12Parameter32BitConstants = 1;
inline constexpr uint32_t kD3D12ParameterCbv = 2;
inline constexpr uint32_t kD3D12ParameterSrv = 3;
inline constexpr uint32_t kD3D12ParameterUav = 4;
inline constexpr uint32_t kD3D12VisibilityAll = 0;
inline constexpr uint32_t kD3D12VisibilityVertex = 1;
inline constexpr uint32_t kD3D12VisibilityPixel = 5;

struct D3D12RootConstants {
  uint32_t ShaderRegister;
  uint32_t RegisterSpace;
  uint32_t Num32BitValues;
};
struct D3D12RootDescriptor {
  uint32_t ShaderRegister;
  uint32_t RegisterSpace;
};
struct D3D12RootDescriptor1 {
  uint32_t ShaderRegister;
  uint32_t RegisterSpace;
  uint32_t Flags;
};
template <typename R>
struct D3D12RootDescriptorTableOf {
  uint32_t NumDescriptorRanges;
  const R* pDescriptorRanges;
};
// ParameterType tells which union member is live: DescriptorTable for 0, Constants for 1,
// Descriptor for 2 to 4.
template <typename R, typename D>
struct D3D12RootParameterOf {
  uint32_t ParameterType;
  union {
    D3D12RootDescriptorTableOf<R> DescriptorTable;
    D3D12RootConstants Constants;
    D Descriptor;
  };
  uint32_t ShaderVisibility;
};
using D3D12RootParameter = D3D12RootParameterOf<D3D12DescriptorRange, D3D12RootDescriptor>;
using D3D12RootParameter1 = D3D12RootParameterOf<D3D12DescriptorRange1, D3D12RootDescriptor1>;
// 4 bytes of type, 4 of padding, the 16-byte union, 4 of visibility and 4 of tail padding make 32.
static_assert(sizeof(D3D12RootParameter) == 32 && offsetof(D3D12RootParameter, ShaderVisibility) == 24);

template <typename P>
struct D3D12RootSignatureDescOf {
  uint32_t NumParameters;
  const P* pParameters;
  uint32_t NumStaticSamplers;
  const void* pStaticSamplers;
  uint32_t Flags;
};
using D3D12RootSignatureDesc = D3D12RootSignatureDescOf<D3D12RootParameter>;
using D3D12RootSignatureDesc1 = D3D12RootSignatureDescOf<D3D12RootParameter1>;
// Both pointers need 4 bytes of padding before them and Flags 4 after it, which gives five 8-byte
// slots.
static_assert(sizeof(D3D12RootSignatureDesc) == 40);

inline constexpr uint32_t kD3DRootSignatureVersion10 = 1;
inline constexpr uint32_t kD3DRootSignatureVersion11 = 2;
inline constexpr uint32_t kD3D12RootSignatureFlagAllowInputLayout = 1;

// Version must agree with the member filled in: 1 goes with Desc_1_0, 2 with Desc_1_1.
struct D3D12VersionedRootSignatureDesc {
  uint32_t Version;
  union {
    D3D12RootSignatureDesc Desc_1_0;
    D3D12RootSignatureDesc1 Desc_1_1;
  };
};

using D3D12SerializeRootSignatureFn = HResult(BRONTILE_D3D_CALL*)(const D3D12RootSignatureDesc* desc, uint32_t version,
                                                  D3DComBlob** blob, D3DComBlob** error_blob);
using D3D12SerializeVersionedRootSignatureFn = HResult(BRONTILE_D3D_CALL*)(const D3D12VersionedRootSignatureDesc* desc,
                                                           D3DComBlob** blob, D3DComBlob** error_blob);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D12_D3D12_TYPES_H_
