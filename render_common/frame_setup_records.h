// The records that set up a page and its frames in a renderer: `PageSetupRecord` (settings,
// preferences and the page's first frame), `FrameSetupRecord`, `ViewSetupRecord` and the two
// variants of the first frame, with their writers and readers (layouts in
// ipc/bindings/defs/render/page_and_frame_setup.toml). Readers fill a fresh record and install it
// in the output whether or not the read succeeds; the caller drops a record whose read failed.
// Read with claims (`PayloadReader::claims()`), the page setup's readers also refuse what its
// validator refuses, so that an endpoint can leave the validator to the read.
#ifndef BRONTILE_RENDER_COMMON_FRAME_SETUP_RECORDS_H_
#define BRONTILE_RENDER_COMMON_FRAME_SETUP_RECORDS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "base/random_token.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/values.h"
#include "net/base/origin.h"
#include "render_common/flag_set_pair.h"
#include "render_common/page_preferences.h"
#include "render_common/renderer_settings.h"
#include "render_common/view_geometry.h"

namespace render_common {

using SetupToken = base::RandomToken;

// A token of one of two kinds.
struct TwoKindToken {
  SetupToken token;
  uint32_t kind = 0;  // 0 or 1
  bool operator==(const TwoKindToken&) const = default;
};

// An associated interface of the message's own connection and its version.
struct AssociatedRemote {
  ipc::bindings::PendingAssociated holder;
  uint32_t version = 0;
};

// The engine parts these records carry.
struct FrameStateRecord {
  int64_t sequence = 0;
  std::string state;
  bool operator==(const FrameStateRecord&) const = default;
};
struct OwnedHandleRecord {
  ipc::bindings::IpcHandle handle = 0;  // owned
  uint64_t size = 0;
  OwnedHandleRecord() = default;
  OwnedHandleRecord(const OwnedHandleRecord&) = delete;
  OwnedHandleRecord& operator=(const OwnedHandleRecord&) = delete;
  ~OwnedHandleRecord();
};
struct HandlePairRecord {
  ipc::bindings::IpcHandle first = 0;  // owned
  ipc::bindings::IpcHandle second = 0;
  HandlePairRecord() = default;
  HandlePairRecord(const HandlePairRecord&) = delete;
  HandlePairRecord& operator=(const HandlePairRecord&) = delete;
  ~HandlePairRecord();
};
// An engine object known only through its interface.
class PolymorphicPart {
 public:
  explicit PolymorphicPart(int32_t kind) : kind_(kind) {}
  virtual ~PolymorphicPart() = default;
  int32_t kind() const { return kind_; }

 private:
  int32_t kind_;
};

struct ViewSetupRecord {
  // Provided, so that a record made in place (optional::emplace()) is not zeroed whole before its
  // members' own initializers run; every member has one.
  ViewSetupRecord() {}

  int32_t number = 0;
  AssociatedRemote remote_1;
  ipc::bindings::PendingAssociated receiver_1;
  AssociatedRemote remote_2;
  ipc::bindings::PendingAssociated receiver_2;
  ViewGeometryRecord geometry;
  std::optional<TwoKindToken> kinded_token;
};

// For the readers: a record whose tokens the read fills in (or draws where a message has none),
// so that no fresh token is drawn only to be overwritten.
struct ForReadingSetup {};

struct FrameSetupVariant0 {
  FrameSetupVariant0() = default;
  explicit FrameSetupVariant0(ForReadingSetup) : frame_token{}, token_2{} {}

  SetupToken frame_token = SetupToken::Create();
  int32_t number = -2;
  ipc::bindings::PendingAssociated receiver;
  ipc::bindings::InterfaceEndpoint remote;
  AssociatedRemote associated;
  bool flag = true;
  SetupToken token_2 = SetupToken::Create();
  std::unique_ptr<OwnedHandleRecord> owned_handles;
  std::optional<ViewSetupRecord> view;
  std::unique_ptr<PolymorphicPart> part;
  std::optional<TwoKindToken> kinded_token;
};

struct FrameSetupVariant1 {
  FrameSetupVariant1() = default;
  explicit FrameSetupVariant1(ForReadingSetup) : frame_token{} {}

  SetupToken frame_token = SetupToken::Create();
  std::unique_ptr<HandlePairRecord> pair_a;
  std::unique_ptr<HandlePairRecord> pair_b;
};

// The page's first frame: one of the two variants, each with its record or without one; the
// record is held in place.
class PageFrameSetup {
 public:
  // Provided for the reason ViewSetupRecord's is.
  PageFrameSetup() {}

  uint32_t tag() const { return tag_; }
  FrameSetupVariant0* variant_0() { return tag_ == 0 && v0_ ? &*v0_ : nullptr; }
  const FrameSetupVariant0* variant_0() const { return tag_ == 0 && v0_ ? &*v0_ : nullptr; }
  FrameSetupVariant1* variant_1() { return tag_ == 1 && v1_ ? &*v1_ : nullptr; }
  const FrameSetupVariant1* variant_1() const { return tag_ == 1 && v1_ ? &*v1_ : nullptr; }
  // The held record of the same variant is replaced (by the given one's contents; none for null);
  // another variant is destroyed.
  void SetFrameSetupVariant0(std::unique_ptr<FrameSetupVariant0> record);
  void SetFrameSetupVariant1(std::unique_ptr<FrameSetupVariant1> record);
  // The same with a fresh record for a reader to fill, made in place.
  FrameSetupVariant0& EmplaceFrameSetupVariant0(ForReadingSetup);
  FrameSetupVariant1& EmplaceFrameSetupVariant1(ForReadingSetup);

 private:
  void Select(uint32_t tag);

  uint32_t tag_ = 0;
  std::optional<FrameSetupVariant0> v0_;
  std::optional<FrameSetupVariant1> v1_;
};

struct PageSetupRecord {
  PageSetupRecord() = default;
  // For the reader: preferences without their default font families, which a read replaces
  // (a page read without preferences is given the defaults).
  struct ForReading {};
  explicit PageSetupRecord(ForReading) : preferences(PagePreferencesRecord::WithoutDefaultFamilies{}) {}

  RendererSettingsRecord settings;
  PagePreferencesRecord preferences;
  std::string text_1;
  std::optional<TwoKindToken> kinded_token;
  std::unique_ptr<FrameStateRecord> frame_state;
  SetupToken token_1;
  std::optional<PageFrameSetup> first_frame;
  bool flag_1 = false;
  bool flag_2 = false;
  bool flag_3 = false;
  bool flag_4 = false;
  int32_t mode_1 = 0;  // 0..3
  int32_t mode_2 = 0;  // 0..1
  std::optional<net::Origin> origin;
  ipc::bindings::PendingAssociated receiver;
  std::optional<int32_t> number;
  TokenPair token_pair;
  int32_t mode_3 = 0;  // 0..3
};

struct FrameSetupRecord {
  FrameSetupRecord() = default;
  explicit FrameSetupRecord(ForReadingSetup) : frame_token{}, token_3{} {}

  SetupToken frame_token = SetupToken::Create();
  int32_t number_1 = 0;
  std::optional<TwoKindToken> kinded_tokens[4];
  ipc::bindings::InterfaceEndpoint remote;
  int32_t mode = 0;  // 0..1
  std::unique_ptr<FrameStateRecord> frame_state;
  SetupToken token_2;
  std::unique_ptr<std::string> text_record;
  std::optional<ViewSetupRecord> view;
  bool flag = true;
  SetupToken token_3 = SetupToken::Create();
  std::unique_ptr<OwnedHandleRecord> owned_handles;
  ipc::bindings::PendingAssociated receiver;
  AssociatedRemote associated;
};

// The second mode's wire value (0 or 1); the reader refuses any other.
uint32_t WriteModeTwoEnum(int32_t mode);
bool ReadModeTwoEnum(uint32_t wire_value, int32_t* out);

// Header writers of the setup structs at `at`, freshly allocated: {size, 0}, and the 64-bit data
// word of each inline union zeroed (page setup 40 and 72, first variant 88, view setup 56, frame
// setup 32, 48, 64 and 80).
void InitStructHeader128Zero40_72(ipc::bindings::Message* m, uint32_t at);
void InitStructHeader96Zero88(ipc::bindings::Message* m, uint32_t at);
void InitStructHeader64Zero56(ipc::bindings::Message* m, uint32_t at);
void InitStructHeader160Zero32_48_64_80(ipc::bindings::Message* m, uint32_t at);

// Endpoints and handles move out of the record into the message.
void SerializePageSetupRecord(PageSetupRecord& record, ipc::bindings::PayloadFragment* fragment);
void SerializeFrameSetupRecord(FrameSetupRecord& record, ipc::bindings::PayloadFragment* fragment);
// The kinded token as its inline union at `at` (16 zero bytes when absent).
void SerializeTokenUnion16(const std::optional<TwoKindToken>& token, ipc::bindings::Message* m, uint32_t at);

bool ReadPageSetupRecord(const ipc::bindings::PayloadReader& r, uint64_t at, std::unique_ptr<PageSetupRecord>* out);
bool ReadFrameSetupRecord(const ipc::bindings::PayloadReader& r, uint64_t at, std::unique_ptr<FrameSetupRecord>* out);
bool ReadViewSetupRecord(const ipc::bindings::PayloadReader& r, uint64_t at, std::optional<ViewSetupRecord>* out);
// Tag 0 or 1 with a variant struct (null: a variant without a record); another tag fails.
bool ReadPageFrameSetup(const ipc::bindings::PayloadReader& r, uint64_t at, std::optional<PageFrameSetup>* out);
bool ReadTwoKindToken(const ipc::bindings::PayloadReader& r, uint64_t at, std::optional<TwoKindToken>* out);
// An array of kinded-token unions at `array` {16 * n + 8, n}: the vector is resized to the count
// when it differs; an element whose size word is 0 keeps its value, the others are read. The first
// failure returns false.
bool ReadTwoKindTokenArray(const ipc::bindings::PayloadReader& r, uint64_t array, std::vector<TwoKindToken>* out);

// The engine parts on their own, as the commit interfaces carry them: each struct at `at` (owned
// handle record {24, 0; +8 handle, +16 u64 size}, polymorphic part {16, 0; +8 i32 kind}); the
// handle moves out of the record. A reader installs a fresh part whatever the outcome.
void SerializeOwnedHandleRecord(OwnedHandleRecord& record, ipc::bindings::PayloadFragment* fragment);
bool ReadOwnedHandleRecord(const ipc::bindings::PayloadReader& r, uint64_t at, std::unique_ptr<OwnedHandleRecord>* out);
void SerializePolymorphicPart(PolymorphicPart& part, ipc::bindings::PayloadFragment* fragment);
bool ReadPolymorphicPart(const ipc::bindings::PayloadReader& r, uint64_t at, std::unique_ptr<PolymorphicPart>* out);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_FRAME_SETUP_RECORDS_H_
