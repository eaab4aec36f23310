/*
 * Takes a trace in chunks from its first bytes to the modules that parse its events. Each chunk
 * goes to a reader that detects the trace's kind and passes the bytes on, inflating them first if
 * they are gzipped. At the end of the file the reader checks that nothing was cut off, then the
 * sorter hands its events to the modules in order and the modules are told that the trace is over.
 * A failure is permanent: later chunks are refused, and the queued events are not handed on.
 */
#include "trace_processor/importers/trace_import_front_end.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "trace_processor/importers/trace_stream_reader.h"
#include "trace_processor/util/trace_file_type.h"
#include "tracing/base/uuid.h"

namespace trace_processor {

using tracing::MakeErrorStatus;

// Takes the chunks in order, holds them back until the first 64 bytes decide the trace's kind, then
// hands a protobuf trace to the stream reader and inflates a gzipped one into a reader of its own.
class TraceFileReader {
 public:
  static constexpr size_t kDetectionBytes = 64;
  // One round of inflating yields at most this much, so a small chunk that expands greatly is
  // passed on in pieces.
  static constexpr size_t kInflatedChunkSize = size_t{1} << 20;

  TraceFileReader(ImporterContext* context, bool allow_gzip) : context_(context), allow_gzip_(allow_gzip) {}
  ~TraceFileReader() {
    // gzip_ is set only while inflateInit2() has succeeded; Decide() resets it otherwise.
    if (gzip_)
      inflateEnd(gzip_.get());
  }

  // Chunks of 40 and 30 bytes: the first is held, the second brings the total to 70, and Decide()
  // then feeds both. After an error the reader must not be called again, as its state is left half
  // changed; TraceImportFrontEnd sees to that with failed_.
  TraceStatus Parse(PacketBlob chunk) {
    if (kind_ == Kind::kUndecided) {
      held_size_ += chunk.size();
      held_.push_back(std::move(chunk));
      if (held_size_ < kDetectionBytes)
        return TraceStatus::Ok();
      return Decide();
    }
    return Feed(chunk);
  }

  TraceStatus NotifyEndOfFile() {
    if (kind_ == Kind::kUndecided) {
      if (held_size_ == 0)
        return TraceStatus::Ok();
      // A trace shorter than 64 bytes is decided here, and its held bytes are parsed now.
      TraceStatus status = Decide();
      if (!status.ok)
        return status;
    }
    if (kind_ == Kind::kGzip) {
      if (!gzip_ended_)
        return MakeErrorStatus("the gzip stream of the trace is truncated");
      // inner_ is null when the gzip stream held no data, which counts as an empty trace.
      return inner_ ? inner_->NotifyEndOfFile() : TraceStatus::Ok();
    }
    const size_t pending = stream_->pending_bytes();
    if (pending != 0) {
      context_->stats.truncated_trace_bytes += pending;
      return MakeErrorStatus("the trace ends inside a packet: " + std::to_string(pending) + " bytes left unparsed");
    }
    return TraceStatus::Ok();
  }

 private:
  enum class Kind { kUndecided, kProtobuf, kGzip };

  TraceStatus Decide() {
    std::string head;
    for (const PacketBlob& blob : held_) {
      // With held chunks of 40 and 30 bytes this takes 40 and then 24.
      head.append(blob.view().substr(0, kDetectionBytes - head.size()));
      if (head.size() == kDetectionBytes)
        break;
    }
    const TraceFileType type = DetectTraceFileType(reinterpret_cast<const uint8_t*>(head.data()), head.size());
    if (type == TraceFileType::ProtobufTrace) {
      kind_ = Kind::kProtobuf;
      stream_ = std::make_unique<TraceStreamReader>(context_);
    } else if (type == TraceFileType::GzipStream && allow_gzip_) {
      kind_ = Kind::kGzip;
      // Value-initialized, so the allocator fields are null and zlib uses its own allocator.
      gzip_ = std::make_unique<z_stream>();
      // Adding 16 to the window bits makes zlib expect a gzip header and trailer rather than a
      // zlib one.
      if (inflateInit2(gzip_.get(), 16 + MAX_WBITS) != Z_OK) {
        gzip_.reset();
        return MakeErrorStatus("the gzip decompressor could not start");
      }
    } else {
      // A gzip stream gets here only when allow_gzip_ is false, that is, in the reader of already
      // inflated data.
      return MakeErrorStatus("traces of kind " + std::string(TraceFileTypeName(type)) +
                             (type == TraceFileType::GzipStream ? " inside a gzip stream" : "") +
                             " cannot be imported: only protobuf traces, plain or gzipped, can");
    }
    // kind_ is set by now, so Feed() knows where the held chunks go. They are fed in arrival
    // order.
    std::vector<PacketBlob> held = std::move(held_);
    held_.clear();
    for (const PacketBlob& blob : held) {
      TraceStatus status = Feed(blob);
      if (!status.ok)
        return status;
    }
    return TraceStatus::Ok();
  }

  TraceStatus Feed(const PacketBlob& chunk) {
    if (kind_ == Kind::kProtobuf)
      return stream_->ParseTraceChunk(chunk);
    return Inflate(chunk);
  }

  // The z_stream keeps its state between calls, so a gzip member may span several chunks.
  TraceStatus Inflate(const PacketBlob& chunk) {
    z_stream* stream = gzip_.get();
    stream->next_in = const_cast<Bytef*>(chunk.data());
    stream->avail_in = chunk.size();
    while (stream->avail_in != 0) {
      // The restart waits until more input is there. After the last member gzip_ended_ therefore
      // stays true, which NotifyEndOfFile() needs to tell a complete stream from a truncated one.
      if (gzip_ended_) {  // another member follows
        if (inflateReset(stream) != Z_OK)
          return MakeErrorStatus("the gzip decompressor could not restart");
        gzip_ended_ = false;
      }
      // A new string each round, because the previous one was given away to a PacketBlob.
      std::string output(kInflatedChunkSize, '\0');
      stream->next_out = reinterpret_cast<Bytef*>(output.data());
      stream->avail_out = static_cast<uInt>(output.size());
      const int result = inflate(stream, Z_NO_FLUSH);
      // Z_BUF_ERROR means that no progress was possible in this call; zlib can go on after it, so
      // it is not an error here.
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
        return MakeErrorStatus(std::string("the gzip stream of the trace is corrupt: ") +
                               (stream->msg ? stream->msg : "zlib error " + std::to_string(result)));
      gzip_ended_ = result == Z_STREAM_END;
      output.resize(output.size() - stream->avail_out);
      if (!output.empty()) {
        // The inner reader outlives a member, so a packet may cross from one member into the next.
        // Passing false limits the nesting to one gzip layer.
        if (!inner_)
          inner_ = std::make_unique<TraceFileReader>(context_, false);
        TraceStatus status = inner_->Parse(PacketBlob::Adopt(std::move(output)));
        if (!status.ok)
          return status;
      }
    }
    return TraceStatus::Ok();
  }

  ImporterContext* context_;
  bool allow_gzip_;
  Kind kind_ = Kind::kUndecided;
  std::vector<PacketBlob> held_;
  size_t held_size_ = 0;
  // stream_ is set for a protobuf trace; gzip_ and, from the first inflated byte on, inner_ for a
  // gzipped one.
  std::unique_ptr<TraceStreamReader> stream_;
  std::unique_ptr<z_stream> gzip_;
  bool gzip_ended_ = false;
  std::unique_ptr<TraceFileReader> inner_;
};

TraceImportFrontEnd::TraceImportFrontEnd(const ImportConfig& config)
    : config_(config), context_(std::make_unique<ImporterContext>()) {
  // The built-in schemas are checked by the tests; their statuses are not looked at here.
  context_->descriptor_pool.AddFromFileDescriptorSet(BuiltinDescriptorSet(0), {}, false);
  context_->descriptor_pool.AddFromFileDescriptorSet(BuiltinDescriptorSet(1), {}, false);
  AddImporterModules(context_.get());
}

// Defaulted here because destroying reader_ needs the complete TraceFileReader.
TraceImportFrontEnd::~TraceImportFrontEnd() = default;

TraceStatus TraceImportFrontEnd::Parse(PacketBlob chunk) {
  if (chunk.size() == 0)
    return TraceStatus::Ok();
  if (failed_ || ended_)
    return MakeErrorStatus(failed_ ? "the trace is refused after an earlier chunk failed"
                                   : "the trace has already ended");
  if (!reader_)
    reader_ = std::make_unique<TraceFileReader>(context_.get(), true);
  const auto start = std::chrono::steady_clock::now();
  // Hashes the leading bytes as delivered, still compressed for a gzipped trace, and has to run
  // before the chunk is moved away. With 100 bytes left, a 30-byte chunk leaves 70. The hash
  // carries over, so how the trace is cut into chunks does not change the final value; the id is
  // stored again after each such chunk, so a short trace has one too.
  if (fingerprint_remaining_ != 0 && !fingerprint_stopped_) {
    const uint32_t n = std::min(fingerprint_remaining_, chunk.size());
    for (uint32_t i = 0; i < n; ++i)
      fingerprint_ = (fingerprint_ ^ chunk.data()[i]) * kFnvPrime;
    fingerprint_remaining_ -= n;
    const std::string uuid = tracing::UuidToPrettyString(tracing::MakeUuid(fingerprint_, 0));
    context_->metadata.SetString(kMetadataTraceUuid, context_->strings.Intern(uuid));
  }
  TraceStatus status = reader_->Parse(std::move(chunk));
  if (!status.ok)
    failed_ = true;
  context_->stats.parse_trace_duration_ns += static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
  return status;
}

TraceStatus TraceImportFrontEnd::NotifyEndOfFile() {
  if (failed_)
    return MakeErrorStatus("the trace is refused after an earlier chunk failed");
  if (ended_)
    return TraceStatus::Ok();
  // Set before the reader runs, so that a second call does not hand the events on again.
  ended_ = true;
  if (reader_) {
    TraceStatus status = reader_->NotifyEndOfFile();
    if (!status.ok) {
      failed_ = true;
      return status;
    }
  }
  // Hand the sorted packets to the modules of the fields they carry.
  ImporterContext& context = *context_;
  auto parse_track_event = [&](int64_t timestamp, QueuedEventPayload& payload, std::string_view event_bytes) {
    if (context.first_module)
      context.first_module->ParseTrackEvent(timestamp, payload, event_bytes);
  };
  auto parse_packet = [&](int64_t timestamp, uint8_t, const SortablePacket& packet) {
    // Returns before the decoder is built, which would be wasted work without modules.
    if (context.modules_by_field.empty() && context.modules_for_all_fields.empty())
      return;
    IndexedFieldDecoder decoder(packet.packet.data(), packet.packet.size(), kPacketHighestId);
    // Fields go in ascending order, and a module registered for two fields that are both present
    // gets the packet twice.
    for (uint32_t field = 0; field < context.modules_by_field.size(); ++field) {
      if (context.modules_by_field[field].empty() || !decoder.Has(field))
        continue;
      for (ImporterModule* module : context.modules_by_field[field])
        module->ParsePacket(decoder, packet, timestamp, field);
    }
    // These modules come last and get field 0, which is no valid protobuf field number.
    for (ImporterModule* module : context.modules_for_all_fields)
      module->ParsePacket(decoder, packet, timestamp, 0);
  };
  context.sorter.ExtractAll(parse_packet, parse_track_event);
  // Comes after the extraction, so each module has seen its events by then.
  for (const std::unique_ptr<ImporterModule>& module : context.modules)
    module->NotifyEndOfTrace();
  return TraceStatus::Ok();
}

}  // namespace trace_processor
