// A D3DCompile stand-in for the stage tests: the "bytecode" is the HLSL text it was given, in a COM
// blob that owns its bytes; the live blobs are counted.
#ifndef BRONTILE_WEBGPU_D3D_TESTS_FAKE_D3D_COMPILE_H_
#define BRONTILE_WEBGPU_D3D_TESTS_FAKE_D3D_COMPILE_H_

#include <string>

#include "webgpu/d3d/hlsl_compile.h"

namespace webgpu::fake_d3d {

inline int live_blobs = 0;
struct Blob {
  D3DComBlob com;
  std::string bytes;
  uint32_t refs = 1;
};
inline uint32_t BRONTILE_D3D_CALL AddRef(D3DComBlob* blob) { return ++reinterpret_cast<Blob*>(blob)->refs; }
inline uint32_t BRONTILE_D3D_CALL Release(D3DComBlob* blob) {
  auto* fake = reinterpret_cast<Blob*>(blob);
  const uint32_t left = --fake->refs;
  if (left == 0) {
    delete fake;
    --live_blobs;
  }
  return left;
}
inline void* BRONTILE_D3D_CALL Pointer(D3DComBlob* blob) { return reinterpret_cast<Blob*>(blob)->bytes.data(); }
inline size_t BRONTILE_D3D_CALL Size(D3DComBlob* blob) { return reinterpret_cast<Blob*>(blob)->bytes.size(); }
inline const D3DComBlobVtbl kVtbl = {nullptr, AddRef, Release, Pointer, Size};
inline D3DComBlob* NewBlob(std::string bytes) {
  ++live_blobs;
  return &(new Blob{{&kVtbl}, std::move(bytes)})->com;
}

inline HResult BRONTILE_D3D_CALL Compile(const void* source, size_t size, const char*, const void*, void*,
                                         const char*, const char*, uint32_t, uint32_t, D3DComBlob** code,
                                         D3DComBlob**) {
  *code = NewBlob(std::string(static_cast<const char*>(source), size));
  return kSOk;
}

}  // namespace webgpu::fake_d3d

#endif  // BRONTILE_WEBGPU_D3D_TESTS_FAKE_D3D_COMPILE_H_
