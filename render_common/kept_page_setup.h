// A page set-up record kept as the block of wire bytes its writer lays out (SerializePageSetupRecord,
// from the page struct to the end of its last object, pointers relative to the block), beside the
// endpoints it carries as objects: the seven associated ends and the first frame's interface
// endpoint with its handle. Writing it into a message is one copy of the block and the endpoints'
// indices put into the copied fields; reading it from a message is the one-pass layout check
// (FindWrittenPageSetup), the endpoints taken out of the message's lists, and one copy out of the
// block, or none where the record is the call's last value (the message's buffer then kept as the
// record's, the block where it came). The accessors decode the block where it lies.
//
// A received record of a shape the check leaves to the reader (a second variant, owned handles,
// a user-agent override with metadata, ...), and a record a sender makes of its tree, are kept as
// their trees (`PageSetupRecord`) instead, read and written as before; the accessors answer from
// the tree. A tree is written by SerializePageSetupRecord; a block is forwarded with the bytes it
// came with, which are those SerializePageSetupRecord writes for its tree (a record with bytes
// no reader reads set where our writer leaves zeros, such as a struct's unused tail, is not taken
// as a block: it is read into its tree, and forwarded with the zeros).
#ifndef BRONTILE_RENDER_COMMON_KEPT_PAGE_SETUP_H_
#define BRONTILE_RENDER_COMMON_KEPT_PAGE_SETUP_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/values.h"
#include "net/base/origin.h"
#include "render_common/flag_set_pair.h"
#include "render_common/frame_setup_records.h"
#include "render_common/page_preferences.h"
#include "render_common/renderer_settings.h"
#include "render_common/view_geometry.h"
#include "render_common/written_page_setup.h"

namespace render_common {

// The endpoints of a page set-up record, as its users bind them. An associated remote's version
// stays with the record.
struct PageSetupEndpoints {
  ipc::bindings::PendingAssociated frame_receiver;
  ipc::bindings::PendingAssociated frame_associated;
  ipc::bindings::PendingAssociated view_remote_1;
  ipc::bindings::PendingAssociated view_receiver_1;
  ipc::bindings::PendingAssociated view_remote_2;
  ipc::bindings::PendingAssociated view_receiver_2;
  ipc::bindings::PendingAssociated page_receiver;
  ipc::bindings::InterfaceEndpoint frame_remote;
};

class KeptPageSetup {
 public:
  // A sender's record: kept as its tree, which is written field by field into the one message it
  // goes in (a record received is kept as its block, and forwarded as one copy).
  static std::unique_ptr<KeptPageSetup> FromRecord(std::unique_ptr<PageSetupRecord> record);

  KeptPageSetup(const KeptPageSetup&) = delete;
  KeptPageSetup& operator=(const KeptPageSetup&) = delete;
  ~KeptPageSetup();

  // True when the record is held as its block, false when as its tree.
  bool is_block() const { return tree_ == nullptr; }
  // The block's bytes (empty for a tree).
  const uint8_t* block_data() const { return tree_ ? nullptr : Block(); }
  uint32_t block_size() const { return tree_ ? 0 : static_cast<uint32_t>(layout_.end - layout_.begin); }

  // What the record holds, decoded where it lies.
  RendererSettingsRecord settings() const;
  PagePreferencesRecord preferences() const;
  std::string_view text_1() const;
  std::optional<TwoKindToken> kinded_token() const;
  std::optional<FrameStateRecord> frame_state() const;
  SetupToken token_1() const;
  bool flag_1() const { return Flags() & 1; }
  bool flag_2() const { return Flags() & 2; }
  bool flag_3() const { return Flags() & 4; }
  bool flag_4() const { return Flags() & 8; }
  int32_t mode_1() const;
  int32_t mode_2() const;
  int32_t mode_3() const;
  std::optional<net::Origin> origin() const;
  std::optional<int32_t> number() const;
  TokenPair token_pair() const;

  // The first frame: its variant's tag (none without a first frame) and, for a first variant with
  // its record, what it holds (none otherwise, and for the view's members without a view).
  std::optional<uint32_t> first_frame_tag() const;
  std::optional<SetupToken> frame_token() const;
  std::optional<int32_t> frame_number() const;
  std::optional<bool> frame_flag() const;
  std::optional<SetupToken> frame_token_2() const;
  std::optional<int32_t> frame_part_kind() const;
  std::optional<TwoKindToken> frame_kinded_token() const;
  std::optional<int32_t> view_number() const;
  std::optional<ViewGeometryRecord> view_geometry() const;
  std::optional<TwoKindToken> view_kinded_token() const;

  // The endpoints leave the record (those it does not hold come out empty); given back, they take
  // the places they came from (a tree without such a place drops them).
  PageSetupEndpoints TakeEndpoints();
  void SetEndpoints(PageSetupEndpoints endpoints);

  // The record as its tree, with its endpoints.
  static std::unique_ptr<PageSetupRecord> ToRecord(std::unique_ptr<KeptPageSetup> kept);

 private:
  friend void SerializeKeptPageSetup(KeptPageSetup& kept, ipc::bindings::PayloadFragment* fragment);
  friend bool ReadKeptPageSetup(const ipc::bindings::PayloadReader& r, uint64_t at,
                                std::unique_ptr<KeptPageSetup>* out);
  friend bool ReadKeptPageSetup(const ipc::bindings::PayloadReader& r, uint64_t at,
                                std::unique_ptr<KeptPageSetup>* out, ipc::bindings::LastValueOfMessage);

  KeptPageSetup() = default;
  // The block FindWrittenPageSetup found in `message`, with its endpoints made in place from the
  // message's lists (`handle`, the first frame's, taken out before): with `take_bytes` the
  // message's buffer becomes the record's (unless it is much larger than the block), otherwise
  // the block is copied out.
  KeptPageSetup(ipc::bindings::Message* message, const WrittenPageSetup& found, ipc::bindings::IpcHandle handle,
                bool take_bytes);
  static bool Read(const ipc::bindings::PayloadReader& r, uint64_t at, std::unique_ptr<KeptPageSetup>* out,
                   bool take_bytes);
  const uint8_t* Block() const { return block_.data() + layout_.begin; }
  // A block's offset as an offset in block_ (0 stays null).
  uint64_t InMessage(uint64_t offset) const { return offset == 0 ? 0 : layout_.begin + offset; }
  ipc::bindings::PayloadReader Reader() const;
  uint8_t Flags() const;
  // The first variant's struct in the block, 0 when there is none.
  uint64_t Variant0() const;
  uint64_t View() const;

  // The bytes the block lies in, as a message without lists, so that the record's readers read it
  // as they read it in a message: the block copied out to offset 0 of a buffer of its own, or the
  // received message's bytes as they came, the block at `layout_.begin`.
  mutable ipc::bindings::Message block_;
  // `begin` and `end` in block_; the fields relative to `begin`.
  WrittenPageSetup layout_;
  ipc::bindings::PendingAssociated associated_[kWrittenPageAssociated];
  ipc::bindings::InterfaceEndpoint remote_;
  std::unique_ptr<PageSetupRecord> tree_;
};

// The record's bytes from `fragment`'s message on (the endpoints move into its lists; an end the
// record no longer holds is written as none, as the tree's writer writes it).
void SerializeKeptPageSetup(KeptPageSetup& kept, ipc::bindings::PayloadFragment* fragment);
// The page struct at `at`: laid out as our writer lays it, the record is kept as its block;
// otherwise it is read into its tree by ReadPageSetupRecord, which accepts and refuses what it
// always has. A fresh record is installed whatever the outcome (the caller drops one whose read
// failed). The block is copied out of the message.
bool ReadKeptPageSetup(const ipc::bindings::PayloadReader& r, uint64_t at, std::unique_ptr<KeptPageSetup>* out);
// The same for the last value a call's reader reads: a record kept as its block takes the
// message's buffer with it rather than a copy (unless the buffer is much larger than the block),
// and the message is left without bytes.
bool ReadKeptPageSetup(const ipc::bindings::PayloadReader& r, uint64_t at, std::unique_ptr<KeptPageSetup>* out,
                       ipc::bindings::LastValueOfMessage);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_KEPT_PAGE_SETUP_H_
