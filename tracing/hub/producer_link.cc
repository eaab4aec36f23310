/*
 * Copies a producer's committed chunks into the hub and carries the hub's requests back to the
 * producer. Source, trigger and instance reports go straight to the hub under the link's id, while
 * the hub's requests are queued on a task runner through Post. InstallSharedMemory has to come
 * before CommitChunks, which otherwise hands over no data. Setting up an instance and registering
 * a writer also record buffer numbers in the link, which the header's accessors expose.
 */
#include "tracing/hub/producer_link.h"

#include "base/logging.h"
#include "tracing/hub/tracing_hub.h"

namespace tracing {

HubProducerLink::HubProducerLink(uint16_t id, uint32_t uid, int32_t pid, TracingHub* hub,
                                 TraceTaskRunner* task_runner, ProducerCallbacks* producer, std::string name,
                                 std::string version_label, bool same_process, bool scrape_on_stop)
    : id_(id),
      uid_(uid),
      pid_(pid),
      hub_(hub),
      task_runner_(task_runner),
      producer_(producer),
      name_(std::move(name)),
      version_label_(std::move(version_label)),
      same_process_(same_process),
      scrape_on_stop_(scrape_on_stop) {}

// The hub detaches first, while the maps and layout it can reach through the link still exist.
// Disconnected is called directly, since a posted notice would find its weak reference dead and do
// nothing. Both hub_ and producer_ must therefore still be alive here.
HubProducerLink::~HubProducerLink() {
  hub_->DetachProducer(id_);
  producer_->Disconnected();
  weak_factory_.InvalidateWeakReferences();
  same_process_manager_.reset();  // before the region it writes into
}

// Looks the link up again when the task runs, so a link destroyed in between means no call.
// Notices outlive the caller's frame and must capture their arguments by value.
template <typename F>
void HubProducerLink::Post(F notice) {
  task_runner_->PostTask([weak = weak_factory_.GetWeakReference(), notice = std::move(notice)] {
    if (HubProducerLink* link = weak.get())
      notice(link->producer_);
  });
}

void HubProducerLink::PostConnected() {
  Post([](ProducerCallbacks* producer) { producer->Connected(); });
}

void HubProducerLink::RequestDisconnect() {
  // The owner of the link ends the connection; the hub forgets the producer when it goes.
  LOG(INFO) << "producer " << id_ << " asks to be disconnected";
}

void HubProducerLink::RegisterWriter(uint16_t writer_id, uint32_t target_buffer) {
  writer_buffers_[writer_id] = static_cast<uint16_t>(target_buffer);
}

void HubProducerLink::UnregisterWriter(uint16_t writer_id) { writer_buffers_.erase(writer_id); }

// Bad entries are skipped one by one without failing the request. The callback may be null;
// otherwise it runs before this returns, not as a posted task.
void HubProducerLink::CommitChunks(const CommitRequest& request, Callable callback) {
  if (!region_) {
    // Nothing to copy from: the request is dropped, but its waiter still hears back.
    LOG(ERROR) << "producer " << id_ << " committed before its shared memory was installed";
    if (callback)
      callback();
    return;
  }
  for (const CommitRequest::ChunkToMove& entry : request.chunks_to_move) {
    // Applies to inline entries too: with 4 pages, an entry naming page 4 is skipped even if it
    // carries its own bytes.
    if (entry.page >= layout_.page_count)
      continue;
    ChunkView chunk;
    const bool inline_bytes = entry.data.has_value();
    if (inline_bytes) {
      // A chunk holds its 8-byte preamble and at most 65535 bytes in all.
      const size_t size = entry.data->size();
      if (size < kChunkPreambleSize || size > 0xffff)
        continue;
      // The view wants a mutable pointer, but inline bytes are only read here and are never
      // released as a chunk.
      chunk.begin = const_cast<uint8_t*>(entry.data->data());
      chunk.size = static_cast<uint32_t>(size);
      chunk.index = entry.chunk & 0xff;
    } else {
      chunk = TryAcquireChunk(layout_, entry.page, entry.chunk, kChunkReading);
    }
    if (!chunk.is_valid())
      continue;
    // A local copy keeps the ids, count and flags stable while they are passed on, and avoids an
    // unaligned read.
    ChunkPreamble preamble;
    std::memcpy(&preamble, chunk.begin, sizeof(preamble));
    hub_->CopyProducerChunk(this, preamble.writer_id, preamble.chunk_id, static_cast<uint16_t>(entry.target_buffer),
                            preamble.packet_count(), preamble.flags(), true, chunk.payload(), chunk.payload_size());
    if (!inline_bytes)
      ReleaseChunk(layout_, chunk, kChunkFree);
  }
  // Patches follow the copies because they may concern chunks moved by this same request. The
  // flush is reported last, once its data has been handed over.
  hub_->PatchChunks(id_, request.chunks_to_patch);
  if (request.flush_request_id != 0)
    hub_->OnProducerFlushed(id_, request.flush_request_id);
  if (callback)
    callback();
}

void HubProducerLink::ReportInstanceStopped(uint64_t instance_id) { hub_->OnSourceStopped(id_, instance_id); }

void HubProducerLink::ReportInstanceStarted(uint64_t instance_id) { hub_->OnSourceStarted(id_, instance_id); }

void HubProducerLink::ReportTriggers(const std::vector<std::string>& triggers) { hub_->FireTriggers(id_, triggers); }

void HubProducerLink::RegisterSource(const SourceDescriptor& descriptor) {
  hub_->RegisterSource(id_, descriptor);
}

// Not tied to the link's lifetime, unlike Post: the callback still runs if the link is gone by
// then.
void HubProducerLink::PostCallback(Callable callback) { task_runner_->PostTask(std::move(callback)); }

void HubProducerLink::InstallSharedMemory(std::unique_ptr<SharedMemoryRegion> region, uint64_t page_size,
                                          bool from_producer) {
  // The old manager points into the old region, so it must go before region_ is replaced.
  same_process_manager_.reset();
  region_ = std::move(region);
  page_size_kb_ = page_size >> 10;
  memory_from_producer_ = from_producer;
  InitSharedMemoryLayout(&layout_, GetSharedMemoryStart(*region_), GetSharedMemorySize(*region_),
                         page_size_kb_ << 10, kSharedMemoryNormal);
  if (same_process_) {
    same_process_manager_ = std::make_unique<TraceSharedBufferManager>(
        GetSharedMemoryStart(*region_), GetSharedMemorySize(*region_), kSharedMemoryNormal, page_size, this,
        task_runner_);
    same_process_manager_->MarkDirectPatchingSupported();
  }
  // Posted last, so that the region and the manager are in place when the producer is told.
  Post([](ProducerCallbacks* producer) { producer->SharedMemoryReady(); });
}

void HubProducerLink::SendSetUpInstance(uint64_t instance_id, const SourceConfig& config) {
  // Recorded at once rather than in the task, so the buffer is already listed when the producer
  // learns of the instance.
  allowed_buffers_.insert(static_cast<uint16_t>(config.target_buffer));
  Post([instance_id, config](ProducerCallbacks* producer) { producer->SetUpInstance(instance_id, config); });
}

void HubProducerLink::SendStartInstance(uint64_t instance_id, const SourceConfig& config) {
  Post([instance_id, config](ProducerCallbacks* producer) { producer->StartInstance(instance_id, config); });
}

void HubProducerLink::SendStopInstance(uint64_t instance_id) {
  Post([instance_id](ProducerCallbacks* producer) { producer->StopInstance(instance_id); });
}

void HubProducerLink::SendFlush(uint64_t flush_id, const std::vector<uint64_t>& instance_ids, uint64_t flags) {
  Post([flush_id, instance_ids, flags](ProducerCallbacks* producer) {
    producer->FlushInstances(flush_id, instance_ids.data(), instance_ids.size(), flags);
  });
}

void HubProducerLink::SendSetUpsDone(const std::string& source_name) {
  Post([source_name](ProducerCallbacks* producer) { producer->SetUpsDone(source_name); });
}

void HubProducerLink::SendResetIncrementalState(const std::vector<uint64_t>& instance_ids) {
  Post([instance_ids](ProducerCallbacks* producer) {
    producer->ResetIncrementalState(instance_ids.data(), instance_ids.size());
  });
}

}  // namespace tracing
