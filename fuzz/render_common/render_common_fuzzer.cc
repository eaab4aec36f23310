// The stored form of user-agent metadata, the wire readers of the shared records, ad-size texts
// and media types, over arbitrary bytes. A stored form that reads back must write back to one that
// reads equal; an ad size is (0, 0) or a finite, non-negative number with a unit of 0 to 3; a page
// set-up record found laid out as its writer lays it must be one its claiming reader accepts, and
// kept as its block it must be forwarded as a record that reader reads as it read the first, and
// convert back to the tree that reader reads.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ipc/bindings/render/bindings.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/core/core.h"
#include "render_common/auction_record.h"
#include "render_common/bidding_group.h"
#include "render_common/commit_params_record.h"
#include "render_common/context_url_record.h"
#include "render_common/database_keys.h"
#include "render_common/flag_set_pair.h"
#include "render_common/frame_policy.h"
#include "render_common/frame_setup_records.h"
#include "render_common/frame_state_record.h"
#include "render_common/kept_page_setup.h"
#include "render_common/media_type_classes.h"
#include "render_common/page_preferences.h"
#include "render_common/payload_helpers.h"
#include "render_common/renderer_settings.h"
#include "render_common/user_agent_metadata.h"
#include "render_common/view_geometry.h"
#include "render_common/widget_geometry.h"
#include "render_common/written_page_setup.h"

namespace {

template <typename Record, typename Read, typename Serialize>
void RoundTrip(const ipc::bindings::PayloadReader& reader, Read read, Serialize serialize) {
  Record record;
  if (!read(reader, ipc::bindings::kMessageHeaderSize, &record)) return;
  Record copy = record;
  ipc::bindings::Message again(0, 0);
  ipc::bindings::PayloadFragment f{&again};
  serialize(copy, &f);
  Record reread;
  if (!read(ipc::bindings::PayloadReader(&again), ipc::bindings::kMessageHeaderSize, &reread) || !(reread == record))
    std::abort();
}

// The payload's bytes in a message that holds what a page set-up record's endpoints need (seven
// associated ids and a handle of a fresh pipe, as the writer appends them to a message of its own).
ipc::bindings::Message WithPageEndpoints(const ipc::bindings::Message& payload) {
  ipc::bindings::IpcHandle ours = 0, theirs = 0;
  ipc::core::CreateMessagePipe(nullptr, &ours, &theirs);
  ipc::core::Close(ours);
  ipc::bindings::Message m(payload.data(), payload.size(), {theirs});
  m.set_associated({1, 2, 3, 4, 5, 6, 7});
  return m;
}

std::vector<uint8_t> PayloadBytes(const ipc::bindings::Message& m) {
  return std::vector<uint8_t>(m.payload(), m.data() + m.size());
}

// The one-pass check of the writer's layout, then the claiming reader, which must accept whatever
// the check found. The record then kept as its block (read from a copy of the message, keeping
// the copy's buffer as the stub's read does) is
// forwarded with the bytes it came with, those no reader reads included (a struct's unused tail,
// which our writer leaves zero): read again, it must be written as the tree read first is; and
// its conversion back to a tree must be written as that tree, byte for byte.
void CheckWrittenPageSetup(const ipc::bindings::Message& payload) {
  static const bool core = [] {
    ipc::core::IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    ipc::core::InitializeIpcCore(configuration);
    return true;
  }();
  (void)core;
  ipc::bindings::Message m = WithPageEndpoints(payload);
  render_common::WrittenPageSetup found;
  if (!render_common::FindWrittenPageSetup(ipc::bindings::PayloadReader(&m, true), ipc::bindings::kMessageHeaderSize,
                                           &found)) {
    return;
  }
  if (found.begin != ipc::bindings::kMessageHeaderSize || found.end > m.size()) std::abort();
  std::unique_ptr<render_common::PageSetupRecord> read;
  if (!render_common::ReadPageSetupRecord(ipc::bindings::PayloadReader(&m, true), ipc::bindings::kMessageHeaderSize,
                                          &read)) {
    std::abort();
  }
  auto written = [](auto& record, auto serialize) {
    ipc::bindings::Message w(0, 0);
    ipc::bindings::PayloadFragment f{&w};
    serialize(record, &f);
    return w;
  };
  const ipc::bindings::Message tree = written(*read, render_common::SerializePageSetupRecord);
  // Read as a call's last value, the record keeps the copy's buffer; otherwise it copies the block.
  auto kept_from_copy = [&](bool last_value) {
    ipc::bindings::Message copy = WithPageEndpoints(payload);
    ipc::bindings::PayloadReader reader(&copy, true);
    std::unique_ptr<render_common::KeptPageSetup> kept;
    const bool kept_read =
        last_value ? render_common::ReadKeptPageSetup(reader, ipc::bindings::kMessageHeaderSize, &kept,
                                                      ipc::bindings::kLastValueOfMessage)
                   : render_common::ReadKeptPageSetup(reader, ipc::bindings::kMessageHeaderSize, &kept);
    if (!kept_read || !kept->is_block()) std::abort();
    return kept;
  };
  auto kept = kept_from_copy(true);
  ipc::bindings::Message block = written(*kept, render_common::SerializeKeptPageSetup);
  std::unique_ptr<render_common::PageSetupRecord> forwarded;
  if (!render_common::ReadPageSetupRecord(ipc::bindings::PayloadReader(&block, true),
                                          ipc::bindings::kMessageHeaderSize, &forwarded)) {
    std::abort();
  }
  const ipc::bindings::Message reread = written(*forwarded, render_common::SerializePageSetupRecord);
  auto converted = render_common::KeptPageSetup::ToRecord(kept_from_copy(false));
  const ipc::bindings::Message again = written(*converted, render_common::SerializePageSetupRecord);
  for (const ipc::bindings::Message* w : {&reread, &again}) {
    if (PayloadBytes(*w) != PayloadBytes(tree) || w->associated_count() != tree.associated_count() ||
        w->handle_count() != tree.handle_count()) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace render_common;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (const auto m = UnmarshalUserAgentMetadata(bytes)) {
    const auto again = UnmarshalUserAgentMetadata(MarshalUserAgentMetadata(m));
    if (!again || !UserAgentMetadataEqual(*again, *m)) std::abort();
  }

  const AdDimension size_value = ParseAdSizeText(bytes);
  if (size_value.unit < 0 || size_value.unit > 3 || !(size_value.value >= 0) || std::isinf(size_value.value))
    std::abort();
  if (size > 64 && !(size_value == AdDimension{})) std::abort();
  IsSupportedImageMediaType(bytes);
  IsSupportedNonImageMediaType(bytes);
  MatchesMediaTypePattern(bytes, "application/*+json");

  // The same bytes as a payload after a message header.
  ipc::bindings::Message message(0, 0);
  const uint32_t at = message.Allocate(static_cast<uint32_t>(size));
  if (size != 0) std::memcpy(message.data() + at, data, size);
  const ipc::bindings::PayloadReader reader(&message);
  const uint64_t payload = ipc::bindings::kMessageHeaderSize;
  RendererSettingsRecord settings;
  ReadRendererSettingsRecord(reader, payload, &settings);
  PagePreferencesRecord preferences;
  ReadPagePreferencesRecord(reader, payload, &preferences);
  ViewGeometryRecord geometry;
  ReadViewGeometryRecord(reader, payload, &geometry);
  WidgetGeometryRecord widget;
  ReadWidgetGeometryRecord(reader, payload, &widget);
  TaggedValuePair range;
  ReadTaggedValuePair(reader, payload, &range);
  KeyPathRecord path;
  ReadKeyPathRecord(reader, payload, &path);
  FlagSetPair pair;
  ReadFlagSetPair(reader, payload, &pair);
  TokenPair tokens;
  ReadTwoNestedRecords(reader, payload, &tokens);
  std::array<uint8_t, 32> digest{};
  ReadFixed32Bytes(reader, payload, &digest);
  FramePolicyRecord policy;
  ReadFramePolicyRecord(reader, payload, &policy);
  std::unique_ptr<ContextUrlRecord> context_url;
  ReadContextUrlRecord(reader, payload, &context_url);
  std::unique_ptr<PageSetupRecord> page_setup;
  ReadPageSetupRecord(reader, payload, &page_setup);
  CheckWrittenPageSetup(message);
  std::unique_ptr<FrameSetupRecord> frame_setup;
  ReadFrameSetupRecord(reader, payload, &frame_setup);
  AuctionRecord auction;
  ReadAuctionRecord(reader, payload, &auction);
  LargeOptionalPartRecord parts;
  if (ReadLargeOptionalPartRecord(reader, payload, &parts)) OptionalListToMessage(parts);

  // Records that read must write back to bytes that read equal.
  std::unique_ptr<CommitParamsRecord> commit;
  if (ReadCommitParamsRecord(reader, payload, &commit)) {
    ipc::bindings::Message again(0, 0);
    ipc::bindings::PayloadFragment f{&again};
    WriteCommitParamsRecord(commit.get(), &f);
    std::unique_ptr<CommitParamsRecord> reread;
    if (!ReadCommitParamsRecord(ipc::bindings::PayloadReader(&again), payload, &reread) || !(*reread == *commit))
      std::abort();
  }
  std::unique_ptr<CommittedFrameState> frame_state;
  ReadCommittedFrameState(reader, payload, &frame_state);
  RoundTrip<ipc::bindings::RequestParamsRecord>(reader, ipc::bindings::ReadRequestParamsRecord,
                                                ipc::bindings::SerializeRequestParamsRecord);
  RoundTrip<ipc::bindings::RequestCompanionRecord>(reader, ipc::bindings::ReadRequestCompanionRecord,
                                                   ipc::bindings::SerializeRequestCompanionRecord);
  RoundTrip<ipc::bindings::ExtendedRequestRecord>(reader, ipc::bindings::ReadExtendedRequestRecord,
                                                  ipc::bindings::SerializeExtendedRequestRecord);
  return 0;
}
