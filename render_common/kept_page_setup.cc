#include "render_common/kept_page_setup.h"

#include <cstring>
#include <utility>
#include <vector>

#include "ipc/bindings/validation/validation_context.h"

namespace render_common {

namespace wire = ipc::bindings;

namespace {

// Which of the associated ends, in the writer's order, are remotes (their version in the word
// after the index).
constexpr bool kAssociatedIsRemote[kWrittenPageAssociated] = {false, true, true, false, true, false, false};

// The page struct's fields (the block begins with it).
constexpr uint64_t kSettings = 8, kPreferences = 16, kText1 = 24, kKindedToken = 32, kFrameState = 48,
                   kToken1 = 56, kFirstFrame = 64, kFlags = 80, kMode1 = 84, kMode2 = 88, kOrigin = 96,
                   kNumber = 104, kTokenPair = 112, kMode3 = 120;
// The first variant's and its view's.
constexpr uint64_t kFrameToken = 8, kFrameNumber = 16, kFrameFlag = 40, kFrameToken2 = 48, kFrameView = 64,
                   kFramePart = 72, kFrameKindedToken = 80;
constexpr uint64_t kViewNumber = 8, kViewGeometry = 40, kViewKindedToken = 48;

template <typename T>
T Get(const uint8_t* d, uint64_t at) {
  T v;
  std::memcpy(&v, d + at, sizeof(T));
  return v;
}

// The pointer field's target in a block the layout check took (so every pointer names an object
// inside it); 0 for null.
uint64_t Target(const uint8_t* d, uint64_t field) {
  const uint64_t offset = Get<uint64_t>(d, field);
  return offset == 0 ? 0 : field + offset;
}

// The token struct {24, 0; high, low} the field names.
SetupToken TokenAt(const uint8_t* d, uint64_t field) {
  const uint64_t s = Target(d, field);
  return {Get<uint64_t>(d, s + 8), Get<uint64_t>(d, s + 16)};
}

// A holder {16, 0; +8 token struct}.
SetupToken WrappedTokenAt(const uint8_t* d, uint64_t field) { return TokenAt(d, Target(d, field) + 8); }

// The inline union {size, tag; +8 holder}: none when its size is 0.
std::optional<TwoKindToken> KindedTokenAt(const uint8_t* d, uint64_t at) {
  if (Get<uint32_t>(d, at) == 0) return std::nullopt;
  return TwoKindToken{WrappedTokenAt(d, at + 8), Get<uint32_t>(d, at + 4)};
}

// A byte array {8 + n, n; bytes} the field names; empty for null.
std::string_view BytesAt(const uint8_t* d, uint64_t field) {
  const uint64_t a = Target(d, field);
  if (a == 0) return {};
  return std::string_view(reinterpret_cast<const char*>(d + a + 8), Get<uint32_t>(d, a + 4));
}

}  // namespace

KeptPageSetup::~KeptPageSetup() = default;

std::unique_ptr<KeptPageSetup> KeptPageSetup::FromRecord(std::unique_ptr<PageSetupRecord> record) {
  // A record is written with its endpoints once, so laying out a block before that one write
  // would only add a copy to it: the tree is written straight into the message.
  std::unique_ptr<KeptPageSetup> kept(new KeptPageSetup);
  kept->tree_ = std::move(record);
  return kept;
}

wire::PayloadReader KeptPageSetup::Reader() const { return wire::PayloadReader(&block_, false); }

uint8_t KeptPageSetup::Flags() const {
  if (tree_) {
    return (tree_->flag_1 ? 1 : 0) | (tree_->flag_2 ? 2 : 0) | (tree_->flag_3 ? 4 : 0) | (tree_->flag_4 ? 8 : 0);
  }
  return Block()[kFlags] & 15;
}

uint64_t KeptPageSetup::Variant0() const {
  // The check takes only a first variant with its record.
  return tree_ ? 0 : Target(Block(), kFirstFrame + 8);
}

uint64_t KeptPageSetup::View() const { return tree_ ? 0 : Target(Block(), Variant0() + kFrameView); }

RendererSettingsRecord KeptPageSetup::settings() const {
  if (tree_) return tree_->settings;
  RendererSettingsRecord out;
  const uint64_t s = Target(Block(), kSettings);
  if (s != 0) ReadRendererSettingsRecord(Reader(), InMessage(s), &out);
  return out;
}

PagePreferencesRecord KeptPageSetup::preferences() const {
  if (tree_) return tree_->preferences;
  const uint64_t s = Target(Block(), kPreferences);
  if (s == 0) return PagePreferencesRecord();
  PagePreferencesRecord out{PagePreferencesRecord::WithoutDefaultFamilies{}};
  ReadPagePreferencesRecord(Reader(), InMessage(s), &out);
  return out;
}

std::string_view KeptPageSetup::text_1() const {
  return tree_ ? std::string_view(tree_->text_1) : BytesAt(Block(), kText1);
}

std::optional<TwoKindToken> KeptPageSetup::kinded_token() const {
  return tree_ ? tree_->kinded_token : KindedTokenAt(Block(), kKindedToken);
}

std::optional<FrameStateRecord> KeptPageSetup::frame_state() const {
  if (tree_) return tree_->frame_state ? std::optional<FrameStateRecord>(*tree_->frame_state) : std::nullopt;
  const uint8_t* d = Block();
  const uint64_t s = Target(d, kFrameState);
  if (s == 0) return std::nullopt;
  return FrameStateRecord{Get<int64_t>(d, s + 8), std::string(BytesAt(d, s + 16))};
}

SetupToken KeptPageSetup::token_1() const { return tree_ ? tree_->token_1 : TokenAt(Block(), kToken1); }
int32_t KeptPageSetup::mode_1() const { return tree_ ? tree_->mode_1 : Get<int32_t>(Block(), kMode1); }
int32_t KeptPageSetup::mode_2() const { return tree_ ? tree_->mode_2 : Get<int32_t>(Block(), kMode2); }
int32_t KeptPageSetup::mode_3() const { return tree_ ? tree_->mode_3 : Get<int32_t>(Block(), kMode3); }

std::optional<net::Origin> KeptPageSetup::origin() const {
  if (tree_) return tree_->origin;
  const uint8_t* d = Block();
  const uint64_t s = Target(d, kOrigin);
  if (s == 0) return std::nullopt;
  return net::Origin::FromSerialized(BytesAt(d, s + 8));
}

std::optional<int32_t> KeptPageSetup::number() const {
  if (tree_) return tree_->number;
  const uint64_t s = Target(Block(), kNumber);
  if (s == 0) return std::nullopt;
  return Get<int32_t>(Block(), s + 8);
}

TokenPair KeptPageSetup::token_pair() const {
  if (tree_) return tree_->token_pair;
  TokenPair out;
  ReadTwoNestedRecords(Reader(), InMessage(Target(Block(), kTokenPair)), &out);
  return out;
}

std::optional<uint32_t> KeptPageSetup::first_frame_tag() const {
  if (tree_) return tree_->first_frame ? std::optional<uint32_t>(tree_->first_frame->tag()) : std::nullopt;
  return 0;
}

namespace {

const FrameSetupVariant0* TreeVariant0(const PageSetupRecord& p) {
  return p.first_frame ? p.first_frame->variant_0() : nullptr;
}

const ViewSetupRecord* TreeView(const PageSetupRecord& p) {
  const FrameSetupVariant0* v = TreeVariant0(p);
  return v && v->view ? &*v->view : nullptr;
}

}  // namespace

std::optional<SetupToken> KeptPageSetup::frame_token() const {
  if (tree_) {
    const FrameSetupVariant0* v = TreeVariant0(*tree_);
    return v ? std::optional<SetupToken>(v->frame_token) : std::nullopt;
  }
  return WrappedTokenAt(Block(), Variant0() + kFrameToken);
}

std::optional<int32_t> KeptPageSetup::frame_number() const {
  if (tree_) {
    const FrameSetupVariant0* v = TreeVariant0(*tree_);
    return v ? std::optional<int32_t>(v->number) : std::nullopt;
  }
  return Get<int32_t>(Block(), Variant0() + kFrameNumber);
}

std::optional<bool> KeptPageSetup::frame_flag() const {
  if (tree_) {
    const FrameSetupVariant0* v = TreeVariant0(*tree_);
    return v ? std::optional<bool>(v->flag) : std::nullopt;
  }
  return (Block()[Variant0() + kFrameFlag] & 1) != 0;
}

std::optional<SetupToken> KeptPageSetup::frame_token_2() const {
  if (tree_) {
    const FrameSetupVariant0* v = TreeVariant0(*tree_);
    return v ? std::optional<SetupToken>(v->token_2) : std::nullopt;
  }
  return WrappedTokenAt(Block(), Variant0() + kFrameToken2);
}

std::optional<int32_t> KeptPageSetup::frame_part_kind() const {
  if (tree_) {
    const FrameSetupVariant0* v = TreeVariant0(*tree_);
    return v && v->part ? std::optional<int32_t>(v->part->kind()) : std::nullopt;
  }
  const uint64_t s = Target(Block(), Variant0() + kFramePart);
  if (s == 0) return std::nullopt;
  return Get<int32_t>(Block(), s + 8);
}

std::optional<TwoKindToken> KeptPageSetup::frame_kinded_token() const {
  if (tree_) {
    const FrameSetupVariant0* v = TreeVariant0(*tree_);
    return v ? v->kinded_token : std::nullopt;
  }
  return KindedTokenAt(Block(), Variant0() + kFrameKindedToken);
}

std::optional<int32_t> KeptPageSetup::view_number() const {
  if (tree_) {
    const ViewSetupRecord* view = TreeView(*tree_);
    return view ? std::optional<int32_t>(view->number) : std::nullopt;
  }
  return Get<int32_t>(Block(), View() + kViewNumber);
}

std::optional<ViewGeometryRecord> KeptPageSetup::view_geometry() const {
  if (tree_) {
    const ViewSetupRecord* view = TreeView(*tree_);
    return view ? std::optional<ViewGeometryRecord>(view->geometry) : std::nullopt;
  }
  ViewGeometryRecord out;
  const uint64_t s = Target(Block(), View() + kViewGeometry);
  if (s != 0) ReadViewGeometryRecord(Reader(), InMessage(s), &out);
  return out;
}

std::optional<TwoKindToken> KeptPageSetup::view_kinded_token() const {
  if (tree_) {
    const ViewSetupRecord* view = TreeView(*tree_);
    return view ? view->kinded_token : std::nullopt;
  }
  return KindedTokenAt(Block(), View() + kViewKindedToken);
}

PageSetupEndpoints KeptPageSetup::TakeEndpoints() {
  PageSetupEndpoints e;
  if (tree_) {
    if (tree_->first_frame) {
      if (FrameSetupVariant0* v = tree_->first_frame->variant_0()) {
        e.frame_receiver = std::move(v->receiver);
        e.frame_associated = std::move(v->associated.holder);
        e.frame_remote = std::move(v->remote);
        if (v->view) {
          e.view_remote_1 = std::move(v->view->remote_1.holder);
          e.view_receiver_1 = std::move(v->view->receiver_1);
          e.view_remote_2 = std::move(v->view->remote_2.holder);
          e.view_receiver_2 = std::move(v->view->receiver_2);
        }
      }
    }
    e.page_receiver = std::move(tree_->receiver);
    return e;
  }
  e.frame_receiver = std::move(associated_[0]);
  e.frame_associated = std::move(associated_[1]);
  e.view_remote_1 = std::move(associated_[2]);
  e.view_receiver_1 = std::move(associated_[3]);
  e.view_remote_2 = std::move(associated_[4]);
  e.view_receiver_2 = std::move(associated_[5]);
  e.page_receiver = std::move(associated_[6]);
  e.frame_remote = std::move(remote_);
  return e;
}

namespace {

// The endpoints into the places a tree holds for them (those it has no place for are dropped).
void PutTreeEndpoints(PageSetupRecord* p, PageSetupEndpoints e) {
  if (p->first_frame) {
    if (FrameSetupVariant0* v = p->first_frame->variant_0()) {
      v->receiver = std::move(e.frame_receiver);
      v->associated.holder = std::move(e.frame_associated);
      v->remote = std::move(e.frame_remote);
      if (v->view) {
        v->view->remote_1.holder = std::move(e.view_remote_1);
        v->view->receiver_1 = std::move(e.view_receiver_1);
        v->view->remote_2.holder = std::move(e.view_remote_2);
        v->view->receiver_2 = std::move(e.view_receiver_2);
      }
    }
  }
  p->receiver = std::move(e.page_receiver);
}

}  // namespace

void KeptPageSetup::SetEndpoints(PageSetupEndpoints e) {
  if (tree_) {
    PutTreeEndpoints(tree_.get(), std::move(e));
    return;
  }
  associated_[0] = std::move(e.frame_receiver);
  associated_[1] = std::move(e.frame_associated);
  associated_[2] = std::move(e.view_remote_1);
  associated_[3] = std::move(e.view_receiver_1);
  associated_[4] = std::move(e.view_remote_2);
  associated_[5] = std::move(e.view_receiver_2);
  associated_[6] = std::move(e.page_receiver);
  remote_ = std::move(e.frame_remote);
}

std::unique_ptr<PageSetupRecord> KeptPageSetup::ToRecord(std::unique_ptr<KeptPageSetup> kept) {
  if (kept->tree_) return std::move(kept->tree_);
  const uint8_t* d = kept->Block();
  const uint32_t* fields = kept->layout_.associated_fields;
  auto version = [&](uint32_t k) { return kept->associated_[k].valid() ? Get<uint32_t>(d, fields[k] + 4) : 0u; };
  auto p = std::make_unique<PageSetupRecord>(PageSetupRecord::ForReading{});
  p->settings = kept->settings();
  p->preferences = kept->preferences();
  p->text_1 = std::string(kept->text_1());
  p->kinded_token = kept->kinded_token();
  if (auto state = kept->frame_state()) p->frame_state = std::make_unique<FrameStateRecord>(std::move(*state));
  p->token_1 = kept->token_1();
  FrameSetupVariant0& v = p->first_frame.emplace().EmplaceFrameSetupVariant0(ForReadingSetup{});
  v.frame_token = *kept->frame_token();
  v.number = *kept->frame_number();
  v.flag = *kept->frame_flag();
  v.token_2 = *kept->frame_token_2();
  if (auto kind = kept->frame_part_kind()) v.part = std::make_unique<PolymorphicPart>(*kind);
  v.kinded_token = kept->frame_kinded_token();
  ViewSetupRecord& view = v.view.emplace();
  view.number = *kept->view_number();
  view.geometry = *kept->view_geometry();
  view.kinded_token = kept->view_kinded_token();
  v.associated.version = version(1);
  view.remote_1.version = version(2);
  view.remote_2.version = version(4);
  const uint8_t flags = kept->Flags();
  p->flag_1 = flags & 1;
  p->flag_2 = flags & 2;
  p->flag_3 = flags & 4;
  p->flag_4 = flags & 8;
  p->mode_1 = kept->mode_1();
  p->mode_2 = kept->mode_2();
  p->origin = kept->origin();
  p->number = kept->number();
  p->token_pair = kept->token_pair();
  p->mode_3 = kept->mode_3();
  PutTreeEndpoints(p.get(), kept->TakeEndpoints());
  return p;
}

void SerializeKeptPageSetup(KeptPageSetup& kept, wire::PayloadFragment* fragment) {
  if (kept.tree_) {
    SerializePageSetupRecord(*kept.tree_, fragment);
    return;
  }
  wire::Message* m = fragment->message;
  const uint32_t size = kept.block_size();
  const uint32_t at = m->AllocateUnfilled(size);
  // Nothing below moves the message's bytes.
  uint8_t* d = m->data() + at;
  std::memcpy(d, kept.Block(), size);
  fragment->offset = at;
  // The endpoints' indices in the copied fields, as the tree's writer puts them: an end the
  // record no longer holds is written as none (with a remote's version 0). The ids held go into
  // the message's list in one step.
  const uint32_t listed = m->associated_count();
  uint32_t ids[kWrittenPageAssociated];
  uint32_t n = 0;
  for (uint32_t k = 0; k < kWrittenPageAssociated; ++k) {
    uint8_t* field = d + kept.layout_.associated_fields[k];
    wire::PendingAssociated& end = kept.associated_[k];
    uint32_t index = wire::kInvalidHandleIndex;
    if (end.valid()) {
      ids[n] = end.take_id();
      index = listed + n++;
    } else if (kAssociatedIsRemote[k]) {
      std::memset(field + 4, 0, 4);
    }
    std::memcpy(field, &index, 4);
  }
  m->AppendAssociated(ids, n);
  uint32_t words[2] = {wire::kInvalidHandleIndex, 0};
  if (kept.remote_.valid()) {
    words[1] = kept.remote_.version();
    words[0] = m->AppendHandle(kept.remote_.release());
  }
  std::memcpy(d + kept.layout_.endpoint_field, words, 8);
}

namespace {

// The associated end at `index` in the message's list, taken out of it.
wire::PendingAssociated TakenEnd(wire::Message* m, const std::weak_ptr<wire::Endpoint>& router, uint32_t index) {
  return wire::PendingAssociated(router, m->TakeAssociated(index));
}

// Whether a received message's buffer is kept as the record's own rather than the block copied
// out of it: when the record is most of what it holds (a large buffer reused for a small message
// would otherwise stay held as long as the record).
bool KeepsBuffer(const wire::Message& m, uint64_t block_size) { return m.capacity() <= 2 * block_size + 1024; }

}  // namespace

KeptPageSetup::KeptPageSetup(wire::Message* m, const WrittenPageSetup& found, wire::IpcHandle handle,
                             bool take_bytes)
    : layout_(found),
      associated_{TakenEnd(m, m->router(), found.first_associated + 0),
                  TakenEnd(m, m->router(), found.first_associated + 1),
                  TakenEnd(m, m->router(), found.first_associated + 2),
                  TakenEnd(m, m->router(), found.first_associated + 3),
                  TakenEnd(m, m->router(), found.first_associated + 4),
                  TakenEnd(m, m->router(), found.first_associated + 5),
                  TakenEnd(m, m->router(), found.first_associated + 6)},
      remote_(handle, Get<uint32_t>(m->data(), found.begin + found.endpoint_field + 4)) {
  static_assert(kWrittenPageAssociated == 7, "the ends are made one by one above");
  const uint64_t size = found.end - found.begin;
  if (take_bytes && KeepsBuffer(*m, size)) {
    block_.TakeBytesFrom(m);
    return;
  }
  const uint32_t block = block_.AllocateUnfilled(static_cast<uint32_t>(size));
  std::memcpy(block_.data() + block, m->data() + found.begin, size);
  layout_.begin = 0;
  layout_.end = size;
}

bool KeptPageSetup::Read(const wire::PayloadReader& r, uint64_t at, std::unique_ptr<KeptPageSetup>* out,
                         bool take_bytes) {
  WrittenPageSetup found;
  if (!FindWrittenPageSetup(r, at, &found)) {
    out->reset(new KeptPageSetup);
    return ReadPageSetupRecord(r, at, &(*out)->tree_);
  }
  wire::Message* m = r.message();
  // A handle taken before is refused, as the reader refuses it.
  const wire::IpcHandle handle = m->TakeHandle(found.endpoint_handle);
  if (handle == 0) {
    out->reset(new KeptPageSetup);
    return false;
  }
  out->reset(new KeptPageSetup(m, found, handle, take_bytes));
  return true;
}

bool ReadKeptPageSetup(const wire::PayloadReader& r, uint64_t at, std::unique_ptr<KeptPageSetup>* out) {
  return KeptPageSetup::Read(r, at, out, false);
}

bool ReadKeptPageSetup(const wire::PayloadReader& r, uint64_t at, std::unique_ptr<KeptPageSetup>* out,
                       wire::LastValueOfMessage) {
  return KeptPageSetup::Read(r, at, out, true);
}

}  // namespace render_common
