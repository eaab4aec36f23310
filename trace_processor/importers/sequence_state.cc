/*
 * Finds the state of a packet sequence by id and changes its current generation as the sequence's
 * packets come in. A clear or new packet defaults swap in another SequenceStateGeneration, so
 * holders of the old one keep what it had, while interned data is added to the current generation
 * in place. Interned messages are stored as bytes under field id and iid; GetDecodedMessage and
 * GetSubMessage parse them once a caller asks.
 */
#include "trace_processor/importers/sequence_state.h"

#include <utility>

namespace trace_processor {

using tracing::proto::FindProtoField;
using tracing::proto::WireType;

// The decoder and the cached sub-messages move along, so a decoded message stays decoded; the
// source is left with a default blob and word 0.
LazyDecodedMessage::LazyDecodedMessage(LazyDecodedMessage&& other) noexcept
    : blob_(std::exchange(other.blob_, PacketBlob())),
      highest_id_(other.highest_id_),
      decoder_(std::move(other.decoder_)),
      word_(std::exchange(other.word_, 0)),
      sub_messages_(std::move(other.sub_messages_)) {}

LazyDecodedMessage& LazyDecodedMessage::operator=(LazyDecodedMessage&& other) noexcept {
  if (this != &other) {
    blob_ = std::exchange(other.blob_, PacketBlob());
    highest_id_ = other.highest_id_;
    decoder_ = std::move(other.decoder_);
    word_ = std::exchange(other.word_, 0);
    sub_messages_ = std::move(other.sub_messages_);
  }
  return *this;
}

const IndexedFieldDecoder& GetDecodedMessage(LazyDecodedMessage& message) {
  if (!message.decoder_) {
    message.decoder_ =
        std::make_unique<IndexedFieldDecoder>(message.blob_.data(), message.blob_.size(), message.highest_id_);
    // A word set before the first decode is lost here, so a caller has to decode the message
    // before it stores one.
    message.word_ = 0;
  }
  return *message.decoder_;
}

LazyDecodedMessage* GetSubMessage(LazyDecodedMessage& message, uint32_t field_id, uint32_t sub_highest_id) {
  // The first call for a field fixes its sub_highest_id: a later call with another value gets the
  // same object back.
  if (std::unique_ptr<LazyDecodedMessage>* cached = message.sub_messages_.Find(field_id))
    return cached->get();
  // The null entry goes in before the field is looked up, so a field that is absent or not
  // length-delimited is remembered as null and not searched for again.
  std::unique_ptr<LazyDecodedMessage>& entry =
      *message.sub_messages_.Insert(field_id, std::unique_ptr<LazyDecodedMessage>()).first;
  const ProtoFieldView field = GetDecodedMessage(message).Get(field_id);
  if (field.valid() && field.type() == WireType::kLengthDelimited)
    entry = std::make_unique<LazyDecodedMessage>(message.blob_.Slice(field.data(), field.size), sub_highest_id);
  return entry.get();
}

LazyDecodedMessage* SequenceStateGeneration::FindInternedSlow(uint32_t field_id, uint64_t iid) {
  auto messages = interned_data_.find(field_id);
  if (messages == interned_data_.end())
    return nullptr;
  auto message = messages->second.find(iid);
  if (message == messages->second.end())
    return nullptr;
  // Two keys that fall on the same slot overwrite each other; the one pushed out is simply looked
  // up here again.
  if (!found_)
    found_ = std::make_unique<std::array<FoundEntry, kFoundEntries>>();
  (*found_)[FoundSlot(field_id, iid)] = {iid, field_id, &message->second};
  return &message->second;
}

void SequenceStateGeneration::InternMessage(uint32_t field_id, PacketBlob bytes, TraceStats* stats) {
  const ProtoFieldView iid = FindProtoField(ProtoDecoder(bytes.data(), bytes.size()), 1);
  if (!iid.valid() || iid.type() != WireType::kVarInt) {
    ++stats->interned_messages_without_iid;
    return;
  }
  // When the iid is taken, try_emplace leaves the stored message alone, so pointers handed out for
  // it and its word stay good.
  interned_data_[field_id].try_emplace(iid.as_uint64(), std::move(bytes), InternedHighestId(field_id));
}

GenerationRef CreateGeneration(SequenceState* state, void* extra, InternedData interned_data,
                               std::optional<PacketBlob> defaults) {
  auto generation = std::make_shared<SequenceStateGeneration>(state, extra);
  generation->interned_data() = std::move(interned_data);
  if (defaults)
    generation->SetPacketDefaults(std::move(*defaults));
  return generation;
}

InternedData CopyInternedData(const InternedData& data) {
  InternedData copy;
  for (const auto& [field_id, messages] : data) {
    auto& inner = copy[field_id];
    for (const auto& [iid, message] : messages)
      inner.try_emplace(iid, message.blob(), message.highest_id());
  }
  return copy;
}

SequenceState* SequenceTable::Get(uint32_t sequence_id) {
  if (last_ && last_->sequence_id == sequence_id)
    return last_;
  // The map owns states through pointers, so the address kept in last_ and in the generations
  // survives a rehash.
  std::unique_ptr<SequenceState>& state = states_[sequence_id];
  if (!state) {
    state = std::make_unique<SequenceState>();
    state->sequence_id = sequence_id;
    state->generation = CreateGeneration(state.get(), nullptr, {}, std::nullopt);
  }
  last_ = state.get();
  return last_;
}

void SequenceTable::OnIncrementalStateCleared(SequenceState* state) {
  state->incremental_state_valid = true;
  state->timestamps_valid = false;
  state->default_thread_valid = false;
  // The old generation is replaced, not emptied, because packets may still hold a reference to it.
  state->generation = CreateGeneration(state, nullptr, {}, std::nullopt);
}

void SequenceTable::OnPacketDefaults(SequenceState* state, PacketBlob defaults) {
  // Copied by value first: default_thread() refers into the old generation, which may be destroyed
  // by the assignment below.
  const std::optional<SequenceStateGeneration::DefaultThread> thread = state->generation->default_thread();
  state->generation = CreateGeneration(state, nullptr, CopyInternedData(state->generation->interned_data()),
                                       std::move(defaults));
  state->generation->set_default_thread(thread);
}

void SequenceTable::OnInternedData(SequenceState* state, const PacketBlob& interned_data) {
  ProtoDecoder decoder(interned_data.data(), interned_data.size());
  // The walk ends at the first invalid field; fields of other wire types are skipped.
  for (ProtoFieldView field = ReadNextProtoField(decoder); field.valid(); field = ReadNextProtoField(decoder)) {
    if (field.type() == WireType::kLengthDelimited)
      state->generation->InternMessage(field.id(), interned_data.Slice(field.data(), field.size), stats_);
  }
}

}  // namespace trace_processor
