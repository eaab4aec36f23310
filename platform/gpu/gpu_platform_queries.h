// Adapter-side queries that only some desktops have: the display-driver diagnostics containers, the
// overlay support of the adapter's output, and the feature list of a GL translation layer. Linux has
// no provider of any of them, so each getter answers null unless a test installed one.
#ifndef BRONTILE_PLATFORM_GPU_GPU_PLATFORM_QUERIES_H_
#define BRONTILE_PLATFORM_GPU_GPU_PLATFORM_QUERIES_H_

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// One container of the diagnostics tree: named properties and named child containers.
class DiagnosticsContainer {
 public:
  enum class ValueType { kText, kUnsigned32, kSigned32, kBool, kOther };
  struct Value {
    ValueType type = ValueType::kOther;
    std::u16string text;
    uint32_t unsigned_value = 0;
    int32_t signed_value = 0;
    bool bool_value = false;
  };

  virtual ~DiagnosticsContainer() = default;
  virtual uint32_t PropertyCount() = 0;
  // False when the index has no property. Names are UTF-16.
  virtual bool PropertyName(uint32_t index, std::u16string* name) = 0;
  virtual bool PropertyValue(const std::u16string& name, Value* value) = 0;
  virtual uint32_t ChildCount() = 0;
  virtual bool ChildName(uint32_t index, std::u16string* name) = 0;
  virtual std::unique_ptr<DiagnosticsContainer> Child(const std::u16string& name) = 0;
};

// Overlay planes of the adapter's output.
class OverlaySupportQuery {
 public:
  // Bits of FormatSupportFlags.
  static constexpr uint32_t kDirect = 0x1;
  static constexpr uint32_t kScaling = 0x2;

  virtual ~OverlaySupportQuery() = default;
  virtual bool SupportFlag1() = 0;
  virtual bool SupportFlag2() = 0;
  // The overlay support bits of a DXGI format number; 0 when unknown.
  virtual uint32_t FormatSupportFlags(uint32_t dxgi_format) = 0;
};

// The feature-query extension of a GL translation layer on its EGL display.
class TranslationLayerQuery {
 public:
  virtual ~TranslationLayerQuery() = default;
  virtual bool HasFeatureQueryExtension() = 0;
  // The display attribute query (the feature count is attribute 0x3465); false when it fails.
  virtual bool QueryDisplayAttribute(int32_t attribute, intptr_t* value) = 0;
  // The indexed string query; null when there is no such string.
  virtual const char* QueryStringAt(int32_t token, int32_t index) = 0;
};

// The providers in use (not owned); null when the desktop has none. Tests install fakes.
DiagnosticsContainer* GetDiagnosticsRootContainer();
OverlaySupportQuery* GetOverlaySupportQuery();
TranslationLayerQuery* GetTranslationLayerQuery();
void SetDiagnosticsRootContainerForTesting(DiagnosticsContainer* container);
void SetOverlaySupportQueryForTesting(OverlaySupportQuery* query);
void SetTranslationLayerQueryForTesting(TranslationLayerQuery* query);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_GPU_GPU_PLATFORM_QUERIES_H_
