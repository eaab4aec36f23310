/*
 * Writes variable-length fields and manages the storage of nested writers. The tagged fields
 * settle their payload size first, so an oversized one is dropped before anything reaches the
 * stream; otherwise WriteField finishes any open nested message and writes tag and length, and the
 * payload follows. A finished nested message gives its arena slot back, so arena use follows
 * nesting depth, not message count.
 */
#include "tracing/proto/message_writer.h"

#include <cstdlib>

#include "tracing/base/fatal.h"

namespace tracing::proto {

void ProtoMessageWriter::AppendProtoBytes(uint32_t id, const void* data, size_t size) {
  if (size >= kMaxMessageLength) [[unlikely]] {
    // Readers skip such a field and a nested message could not hold it: leave it out.
    LOG(ERROR) << "dropping field " << id << " of " << size << " bytes: a trace field holds less than "
               << kMaxMessageLength << " bytes";
    return;
  }
  WriteField([id, size](uint8_t* out) {
    out = WriteVarIntBytes(MakeTag(id, WireType::kLengthDelimited), out);
    return WriteVarIntBytes(size, out);
  });
  stream_->WriteBytes(static_cast<const uint8_t*>(data), size);
}

void ProtoMessageWriter::AppendPackedVarInts(uint32_t id, const uint64_t* values, size_t count) {
  // The length precedes the values, so a first pass sizes them: 1 and 300 take 1 + 2 = 3 bytes.
  // With no values the field is still written, with length 0.
  size_t payload = 0;
  for (size_t i = 0; i < count; ++i)
    payload += VarIntSize(values[i]);
  if (payload >= kMaxMessageLength) [[unlikely]] {
    LOG(ERROR) << "dropping packed field " << id << " of " << payload
               << " bytes: a trace field holds less than " << kMaxMessageLength << " bytes";
    return;
  }
  WriteField([id, payload](uint8_t* out) {
    out = WriteVarInt(MakeTag(id, WireType::kLengthDelimited), out);
    return WriteVarInt(payload, out);
  });
  for (size_t i = 0; i < count; ++i) {
    uint8_t buffer[16];
    uint8_t* end = WriteVarInt(values[i], buffer);
    stream_->WriteBytes(buffer, static_cast<size_t>(end - buffer));
  }
}

void ProtoMessageWriter::AppendRawBytes(const void* data, size_t size) {
  // Otherwise these bytes would count toward the nested message, whose size runs up to the stream
  // position.
  if (nested_)
    FinishNestedMessage();
  stream_->WriteBytes(static_cast<const uint8_t*>(data), size);
}

void ProtoMessageWriter::CloseInPlaceChildOutOfLine() { CloseInPlaceChild(); }

void ProtoMessageWriter::FailNoArena() {
  TRACING_FATAL() << "a message without an arena cannot nest";
  std::abort();
}

void ProtoMessageWriter::FailOversized(uint64_t size) {
  TRACING_FATAL() << "a nested message of " << size << " bytes (the limit is " << kMaxMessageLength
                  << ")";
  std::abort();
}

ProtoMessageArena::ProtoMessageArena() {
  blocks_.push_back(std::make_unique<Block>());
  current_block_ = blocks_.front().get();
}

ProtoMessageArena::~ProtoMessageArena() = default;

// Called when the current block is full. Blocks are held by pointer, so growing the vector leaves
// the open writers where they are.
ProtoMessageArena::Block* ProtoMessageArena::NextBlock() {
  // Emptied blocks stay as spares, so a depth swinging across a block edge allocates nothing.
  if (++current_ == blocks_.size())
    blocks_.push_back(std::make_unique<Block>());
  current_block_ = blocks_[current_].get();
  return current_block_;
}

// Called once the current block is empty; the one before it is still full, and the emptied one is
// ready for NextBlock with used at 0.
void ProtoMessageArena::PreviousBlock() {
  --current_;
  current_block_ = blocks_[current_].get();
}

void ProtoMessageArena::Reset() {
  if (blocks_.empty())
    blocks_.push_back(std::make_unique<Block>());
  blocks_.resize(1);
  blocks_.front()->used = 0;
  current_ = 0;
  current_block_ = blocks_.front().get();
}

}  // namespace tracing::proto
