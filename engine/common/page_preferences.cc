/*
 * Turns a page's settings record into bytes and back. The fields travel in a fixed order without
 * names or tags, so writer and reader must go through them in the same order with the same types.
 * The flags, mode and scale go straight into the payload; the engine settings are serialized as a
 * message of their own and follow as one string.
 */
#include "engine/common/page_preferences.h"

#include <string>
#include <utility>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace engine {
namespace {

// The engine settings as the payload of a bindings message of their own: their wire struct.
std::string SettingsBytes(const render_common::PagePreferencesRecord& settings) {
  ipc::bindings::Message message(0, 0);
  ipc::bindings::PayloadFragment fragment{&message};
  render_common::SerializePagePreferencesStruct(settings, &fragment);
  // The header goes along, because ReadSettingsBytes rebuilds a message from these bytes and reads
  // from kMessageHeaderSize on.
  return std::string(reinterpret_cast<const char*>(message.data()), message.size());
}

bool ReadSettingsBytes(const std::string& bytes, render_common::PagePreferencesRecord* settings) {
  if (bytes.size() < ipc::bindings::kMessageHeaderSize) return false;
  ipc::bindings::Message message(bytes.data(), static_cast<uint32_t>(bytes.size()), {});
  // Decoding into a copy leaves the caller's settings as they were when it fails part way.
  render_common::PagePreferencesRecord read = *settings;
  if (!render_common::ReadPagePreferencesRecord(ipc::bindings::PayloadReader(&message),
                                                ipc::bindings::kMessageHeaderSize, &read)) {
    return false;
  }
  *settings = std::move(read);
  return true;
}

}  // namespace

void WritePagePreferences(const PagePreferencesRecord& r, PayloadWriter* w) {
  // Swapping two flags here but not in ReadPagePreferences would still read without error and
  // exchange their values.
  w->Bool(r.scripts_enabled)
      .Bool(r.useIsolatedWorld)
      .Bool(r.isWebView)
      .Bool(r.runtimeInSubframes)
      .Bool(r.textServiceEnabled)
      .Bool(r.pluginsEnabled)
      .Bool(r.storageKindZeroAllowed)
      .Bool(r.embeddedPagesEnabled)
      .Bool(r.startsHidden)
      .Bool(r.offscreen)
      .Bool(r.runtimeIntegration)
      .Bool(r.runtimeInWorkers)
      .Bool(r.rendererFlagA)
      .Bool(r.rendererFlagB)
      .Bool(r.extraPageBindings)
      .I32(r.rendererModeA)
      .F32(r.deviceScaleAdjustment)
      .String(SettingsBytes(r.settings));
}

// The chain stops at the first failed read. Fields read before it keep their new values, so `r` is
// whole only when this returns true.
bool ReadPagePreferences(PayloadReader* reader, PagePreferencesRecord* r) {
  bool ok = reader->Bool(&r->scripts_enabled) && reader->Bool(&r->useIsolatedWorld) && reader->Bool(&r->isWebView) &&
            reader->Bool(&r->runtimeInSubframes) && reader->Bool(&r->textServiceEnabled) &&
            reader->Bool(&r->pluginsEnabled) && reader->Bool(&r->storageKindZeroAllowed) &&
            reader->Bool(&r->embeddedPagesEnabled) && reader->Bool(&r->startsHidden) && reader->Bool(&r->offscreen) &&
            reader->Bool(&r->runtimeIntegration) && reader->Bool(&r->runtimeInWorkers) &&
            reader->Bool(&r->rendererFlagA) && reader->Bool(&r->rendererFlagB) &&
            reader->Bool(&r->extraPageBindings) && reader->I32(&r->rendererModeA) &&
            reader->F32(&r->deviceScaleAdjustment);
  std::string settings;
  return ok && reader->String(&settings) && ReadSettingsBytes(settings, &r->settings);
}

}  // namespace engine
