#include "tracing/proto/message_writer.h"

#include "tracing/base/fatal.h"

namespace tracing::proto {

void ProtoMessageWriter::Reset(ProtoStreamWriter* stream, ProtoMessageArena* arena) {
  stream_ = stream;
  arena_ = arena;
  nested_ = nullptr;
  length_field_ = nullptr;
  size_ = 0;
  finalized_ = false;
}

void ProtoMessageWriter::AppendProtoBytes(uint32_t id, const void* data, size_t size) {
  TRACING_CHECK(size < kMaxMessageLength) << "a field of " << size << " bytes";
  if (nested_)
    FinishNestedMessage();
  uint8_t header[16];
  uint8_t* end = WriteVarInt(MakeTag(id, WireType::kLengthDelimited), header);
  end = WriteVarInt(size, end);
  size_t header_size = static_cast<size_t>(end - header);
  stream_->WriteSmall(header, header_size);
  stream_->WriteBytes(static_cast<const uint8_t*>(data), size);
  size_ += static_cast<uint32_t>(header_size + size);
}

void ProtoMessageWriter::AppendPackedVarInts(uint32_t id, const uint64_t* values, size_t count) {
  size_t payload = 0;
  for (size_t i = 0; i < count; ++i)
    payload += VarIntSize(values[i]);
  TRACING_CHECK(payload < kMaxMessageLength) << "a packed field of " << payload << " bytes";
  if (nested_)
    FinishNestedMessage();
  uint8_t buffer[16];
  uint8_t* end = WriteVarInt(MakeTag(id, WireType::kLengthDelimited), buffer);
  end = WriteVarInt(payload, end);
  stream_->WriteSmall(buffer, static_cast<size_t>(end - buffer));
  size_ += static_cast<uint32_t>(end - buffer);
  for (size_t i = 0; i < count; ++i) {
    end = WriteVarInt(values[i], buffer);
    stream_->WriteSmall(buffer, static_cast<size_t>(end - buffer));
  }
  size_ += static_cast<uint32_t>(payload);
}

void ProtoMessageWriter::AppendRawBytes(const void* data, size_t size) {
  if (nested_)
    FinishNestedMessage();
  stream_->WriteBytes(static_cast<const uint8_t*>(data), size);
  size_ += static_cast<uint32_t>(size);
}

ProtoMessageWriter* ProtoMessageWriter::BeginNestedMessage(uint32_t id) {
  TRACING_CHECK(arena_) << "a message without an arena cannot nest";
  DCHECK(!finalized_);
  if (nested_)
    FinishNestedMessage();
  uint8_t tag[16];
  uint8_t* end = WriteVarInt(MakeTag(id, WireType::kLengthDelimited), tag);
  size_t tag_size = static_cast<size_t>(end - tag);
  stream_->WriteSmall(tag, tag_size);
  uint8_t* length_field = stream_->ReserveBytes(kMessageLengthFieldSize);
  size_ += static_cast<uint32_t>(tag_size + kMessageLengthFieldSize);

  ProtoMessageWriter* message = arena_->NewMessage();
  message->Reset(stream_, arena_);
  message->length_field_ = length_field;
  nested_ = message;
  return message;
}

void ProtoMessageWriter::FinishNestedMessage() {
  ProtoMessageWriter* nested = nested_;
  DCHECK(nested);
  nested_ = nullptr;
  size_ += nested->Finalize();
  arena_->DeleteLastMessage(nested);
}

uint32_t ProtoMessageWriter::Finalize() {
  if (finalized_)
    return size_;
  if (nested_)
    FinishNestedMessage();
  if (length_field_) {
    TRACING_CHECK(size_ < kMaxMessageLength) << "a nested message of " << size_ << " bytes";
    WriteRedundantVarInt(size_, length_field_);
    length_field_ = nullptr;
  }
  finalized_ = true;
  return size_;
}

ProtoMessageArena::ProtoMessageArena() { blocks_.push_back(std::make_unique<Block>()); }
ProtoMessageArena::~ProtoMessageArena() = default;

ProtoMessageWriter* ProtoMessageArena::NewMessage() {
  Block* block = blocks_[current_].get();
  if (block->used == Block::kCapacity) {
    // Keep emptied blocks as spares, so a depth swinging across a block edge allocates nothing.
    if (++current_ == blocks_.size())
      blocks_.push_back(std::make_unique<Block>());
    block = blocks_[current_].get();
  }
  return &block->messages[block->used++];
}

void ProtoMessageArena::DeleteLastMessage(ProtoMessageWriter* message) {
  Block* block = blocks_[current_].get();
  DCHECK(block->used > 0 && &block->messages[block->used - 1] == message);
  (void)message;
  if (--block->used == 0 && current_ > 0)
    --current_;
}

void ProtoMessageArena::Reset() {
  if (blocks_.empty())
    blocks_.push_back(std::make_unique<Block>());
  blocks_.resize(1);
  blocks_.front()->used = 0;
  current_ = 0;
}

}  // namespace tracing::proto
