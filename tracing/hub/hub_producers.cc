// The hub's producers: admission, the data-source registry, source instances and their states,
// chunk copying and patches, flushes.
#include <unistd.h>

#include <algorithm>

#include "base/logging.h"
#include "tracing/hub/tracing_hub.h"

namespace tracing {

namespace {

// The first producer spec of the config for the producer's name (an empty one when none).
ProducerSpec FindProducerSpec(const RecordingConfig& config, const std::string& producer_name) {
  for (const ProducerSpec& spec : config.producers) {
    if (spec.producer_name == producer_name)
      return spec;
  }
  return ProducerSpec();
}

}  // namespace

// Turns size hints into a pair the shared memory can use. Zero means the default and large values
// are capped, but a pair that still does not fit falls back to the default as a whole: a page of
// 12288 is three times 4096, not a power of two, so it gives {4096, 262144} whatever the size. A
// page of 8192 with 1048576 bytes is kept.
SharedMemorySize SharedMemorySizes(uint64_t page, uint64_t size) {
  constexpr SharedMemorySize kDefault = {4096, 262144};
  page = page == 0 ? 4096 : std::min<uint64_t>(page, 32768);
  size = size == 0 ? 262144 : std::min<uint64_t>(size, 33554432);
  if (page < 4096 || page % 4096 != 0 || ((page / 4096) & (page / 4096 - 1)) != 0)
    return kDefault;
  if (size < page)
    return kDefault;
  // The region must hold whole pages: 300000 bytes with 4096-byte pages leaves 992 over and takes
  // the default.
  if (size % page == 0)
    return {page, size};
  return kDefault;
}

HubProducerLink* TracingHub::GetProducer(uint16_t producer_id) {
  auto it = producers_.find(producer_id);
  return it == producers_.end() ? nullptr : it->second;
}

HubProducerLink* TracingHub::AttachProducer(ProducerCallbacks* producer, uint32_t uid, int32_t pid,
                                            const std::string& name, uint64_t size_hint, uint64_t page_size_hint,
                                            bool in_process, int32_t scraping_mode,
                                            std::unique_ptr<SharedMemoryRegion> region,
                                            const std::string& version_label) {
  // Producer ids are 16 bits wide and skip 0, which leaves 65535 of them. Refusing at that count
  // also guarantees that NextProducerId finds a free one and ends.
  if ((lockdown_ && uid != own_uid_) || producers_.size() >= 65535)
    return nullptr;
  const uint16_t id = NextProducerId();
  // Mode 2 turns scraping off, 1 turns it on, and other values follow the hub's default.
  const bool scrape = scraping_mode == 2 ? false : scraping_mode == 1 ? true : scrape_by_default_;
  // The hub's table keeps a plain pointer, and DetachProducer only erases the entry without
  // deleting the link. Ownership goes to the caller, as AttachInProcessProducer shows by wrapping
  // the result.
  auto* link = new HubProducerLink(id, uid, pid, this, task_runner_, producer, name, version_label, in_process,
                                   scrape);
  producers_.emplace(id, link);
  ++producers_seen_;
  // Kept for CreateSourceInstance, which sizes a region from them if the producer has none by its
  // first instance.
  link->requested_region_size = size_hint;
  link->requested_page_size = page_size_hint;
  link->PostConnected();
  if (region) {
    // A region brought by the producer is installed only if SharedMemorySizes returns its size and
    // page unchanged. A page hint of 0 comes back as 4096, so it does not match and the region is
    // dropped.
    const SharedMemorySize sizes = SharedMemorySizes(page_size_hint, GetSharedMemorySize(*region));
    if (sizes.size == GetSharedMemorySize(*region) && sizes.page == page_size_hint)
      link->InstallSharedMemory(std::move(region), sizes.page, /*from_producer=*/true);
  }
  return link;
}

std::unique_ptr<HubProducerLink> TracingHub::AttachInProcessProducer(ProducerCallbacks* producer,
                                                                     const std::string& name, uint64_t size_hint,
                                                                     uint64_t page_size_hint,
                                                                     std::unique_ptr<SharedMemoryRegion> region,
                                                                     bool same_process) {
  // Inside the process the peer is this process: its uid and pid come from the system.
  return std::unique_ptr<HubProducerLink>(AttachProducer(producer, static_cast<uint32_t>(::getuid()), ::getpid(),
                                                         name, size_hint, page_size_hint, same_process, 0,
                                                         std::move(region), std::string()));
}

uint16_t TracingHub::NextProducerId() {
  for (;;) {
    ++last_producer_id_;
    // Id 0 is never handed out, and ids still in use are skipped, so a long-lived producer keeps
    // its id when the counter comes round again.
    if (last_producer_id_ != 0 && !producers_.count(last_producer_id_))
      return last_producer_id_;
  }
}

void TracingHub::DetachProducer(uint16_t producer_id) {
  HubProducerLink* producer = GetProducer(producer_id);
  if (!producer)
    return;
  // Scraping comes first, while the producer's region and writer table can still be reached and
  // its sources are still registered.
  for (auto& [id, session] : sessions_)
    ScrapeProducer(session.get(), producer);
  // The names are collected beforehand because UnregisterSource erases from registry_, which would
  // invalidate a running iteration. A name registered twice is listed twice, and each call removes
  // one registration.
  std::vector<std::string> names;
  for (const auto& [name, registration] : registry_) {
    if (registration.producer_id == producer_id)
      names.push_back(name);
  }
  for (const std::string& name : names)
    UnregisterSource(producer_id, name);
  // Goes last: UnregisterSource looks the producer up by id to send the stops and to name it in
  // the state changes.
  producers_.erase(producer_id);
}

void TracingHub::RegisterSource(uint16_t producer_id, const SourceDescriptor& descriptor) {
  HubProducerLink* producer = GetProducer(producer_id);
  if (descriptor.name.empty() || !producer)
    return;
  // A nonzero descriptor id must be unique within its producer; the same id from another producer
  // is no conflict. Descriptors with id 0 skip the check.
  if (descriptor.id != 0) {
    for (const auto& [name, registration] : registry_) {
      if (registration.producer_id == producer_id && registration.descriptor.id == descriptor.id) {
        LOG(ERROR) << "data source " << descriptor.name << " repeats descriptor id " << descriptor.id << " of "
                   << name << " (producer " << producer_id << ")";
        return;
      }
    }
  }
  const SourceRegistration& registration = registry_.emplace(descriptor.name, SourceRegistration{producer_id, descriptor})->second;
  ++sources_seen_;
  // A source that registers late still joins the sessions that want it. In a configured session it
  // is only set up; in a started one it is started as well, since the session's own start has
  // already passed.
  for (auto& [id, session] : sessions_) {
    if (session->state != kSessionConfigured && session->state != kSessionStarted)
      continue;
    const ProducerSpec producer_spec = FindProducerSpec(session->config, producer->name());
    for (size_t i = 0; i < session->config.sources.size(); ++i) {
      if (session->config.sources[i].config.name != descriptor.name)
        continue;
      SourceInstance* instance = CreateSourceInstance(i, producer_spec, registration, session.get());
      if (instance && session->state == kSessionStarted)
        StartSourceInstance(producer, session.get(), instance);
    }
  }
  // After the set-ups, in order with them: a child's startup instance of the source that no
  // recording here adopted (the one it was made for may have ended meanwhile) need wait no longer.
  producer->SendSetUpsDone(descriptor.name);
}

void TracingHub::UnregisterSource(uint16_t producer_id, const std::string& name) {
  HubProducerLink* producer = GetProducer(producer_id);
  for (auto& [id, session] : sessions_) {
    bool removed = false;
    auto [first, last] = session->instances.equal_range(producer_id);
    for (auto it = first; it != last;) {
      SourceInstance& instance = it->second;
      if (instance.source_name != name) {
        ++it;
        continue;
      }
      // The source is going away, so no acknowledgement is awaited. An instance that would have
      // sent one is left in kInstanceStopping by StopSourceInstance, and the direct call to
      // OnSourceStopped stands in for the reply. That call also lets a session waiting for its
      // last stop finish.
      if (instance.state != kInstanceStopped) {
        if (instance.state != kInstanceStopping && producer)
          StopSourceInstance(producer, session.get(), &instance, false);
        if (instance.state == kInstanceStopping)
          OnSourceStopped(producer_id, instance.instance_id);
      }
      // The stop may have finished the session; the instance goes either way.
      it = session->instances.erase(it);
      removed = true;
    }
    // The removed instance may have been the only one not yet started, in which case the rest now
    // count as all started.
    if (removed)
      AnnounceAllStarted(session.get());
  }
  for (auto it = registry_.begin(); it != registry_.end(); ++it) {
    if (it->second.producer_id == producer_id && it->first == name) {
      registry_.erase(it);
      break;
    }
  }
}

// Without any filter every producer matches. Otherwise one hit is enough, either an exact name or
// a pattern; the two lists are alternatives, not joint conditions.
bool TracingHub::ProducerMatchesFilters(const std::string& name, const std::vector<std::string>& names,
                                        const ProducerNamePatterns& patterns) {
  if (names.empty() && patterns.empty())
    return true;
  if (std::find(names.begin(), names.end(), name) != names.end())
    return true;
  for (const auto& pattern : patterns) {
    if (pattern->Matches(name))
      return true;
  }
  return false;
}

// Adds an instance of one config source for one registered producer and sends its set-up. Returns
// null, with nothing added or sent, if the producer is gone, is barred by lockdown, fails the
// filters, or the source names a buffer the session does not have. The instance stays in
// kInstanceConfigured until StartSourceInstance is called.
SourceInstance* TracingHub::CreateSourceInstance(size_t spec_index, const ProducerSpec& producer_spec,
                                                 const SourceRegistration& registration, RecordingSession* session) {
  HubProducerLink* producer = GetProducer(registration.producer_id);
  if (!producer)
    return nullptr;
  const SourceSpec& spec = session->config.sources[spec_index];
  static const ProducerNamePatterns kNoPatterns;
  const ProducerNamePatterns& patterns =
      spec_index < session->source_patterns.size() ? session->source_patterns[spec_index] : kNoPatterns;
  if ((lockdown_ && producer->uid() != own_uid_) ||
      !ProducerMatchesFilters(producer->name(), spec.producer_names, patterns) ||
      spec.config.target_buffer >= session->buffer_ids.size()) {
    return nullptr;
  }
  SourceInstance value;
  // The counter is shared by all sessions, so an instance id in an acknowledgement matches in at
  // most one of them.
  value.instance_id = ++last_instance_id_;
  value.config = spec.config;
  value.source_name = registration.descriptor.name;
  value.will_notify_on_start = registration.descriptor.will_notify_on_start;
  value.will_notify_on_stop = registration.descriptor.will_notify_on_stop;
  value.handles_incremental_clear = registration.descriptor.handles_incremental_clear;
  value.state = kInstanceConfigured;
  // The pointer refers to the element inside the session's container, so it must not be used after
  // UnregisterSource has erased the instance.
  SourceInstance* instance = &session->instances.emplace(registration.producer_id, std::move(value))->second;
  if (session->consumer)
    NoteInstanceStateChange(session->consumer, producer, instance);

  const RecordingConfig& config = session->config;
  SourceConfig& source = instance->config;
  // The config names a buffer by its position in the session, while producers need the hub's id.
  // With buffer_ids {7, 9}, target 1 becomes 9 and target 2 was refused above. Only the instance's
  // copy is changed; the session's config keeps the position, so the next producer is translated
  // from it again.
  source.target_buffer = session->buffer_ids[spec.config.target_buffer];
  source.duration_ms = config.duration_ms;
  source.prefer_suspend_clock = config.suspend_aware_duration;
  source.stop_timeout_ms = config.source_stop_timeout_ms ? config.source_stop_timeout_ms : kDefaultStopTimeoutMs;
  source.extra_guardrails = config.extra_guardrails;
  source.session_initiator =
      session->owner_uid == 1066 && config.metadata_id && *config.metadata_id != 0 && *config.metadata_id != 2000;
  source.session_id = session->id;

  // The region is made once per producer, at its first instance, and later instances share it.
  // Sizes in the session's producer spec win over those the producer asked for, each on its own: a
  // spec with only page_size_kb 8 gives 8192-byte pages and leaves the size to the producer's
  // hint. If creation fails, the next instance tries again.
  if (!producer->GetRegion()) {
    const uint64_t page = producer_spec.page_size_kb ? uint64_t{producer_spec.page_size_kb} * 1024
                                                     : producer->requested_page_size;
    const uint64_t size = producer_spec.shm_size_kb ? uint64_t{producer_spec.shm_size_kb} * 1024
                                                    : producer->requested_region_size;
    const SharedMemorySize sizes = SharedMemorySizes(page, size);
    std::unique_ptr<SharedMemoryRegion> region = SharedMemoryRegion::Create(sizes.size);
    if (region)
      producer->InstallSharedMemory(std::move(region), sizes.page, /*from_producer=*/false);
    else
      LOG(ERROR) << "no shared memory of " << sizes.size << " bytes for producer " << producer->name();
  }
  // Sent after the region is installed, so that the memory is in place before the producer hears
  // of an instance that writes to it.
  producer->SendSetUpInstance(instance->instance_id, instance->config);
  return instance;
}

void TracingHub::StartSourceInstance(HubProducerLink* producer, RecordingSession* session, SourceInstance* instance) {
  // The state is set before the message goes out, because OnSourceStarted rejects an
  // acknowledgement for an instance that is not in kInstanceStarting. A source that sends none
  // counts as started at once, and then this method reports it instead of OnSourceStarted.
  instance->state = instance->will_notify_on_start ? kInstanceStarting : kInstanceStarted;
  if (session->consumer && instance->state == kInstanceStarted)
    NoteInstanceStateChange(session->consumer, producer, instance);
  producer->SendStartInstance(instance->instance_id, instance->config);
  if (instance->state == kInstanceStarted && session->consumer)
    AnnounceAllStarted(session);
}

// With `immediate` the instance counts as stopped even if its source would acknowledge. Otherwise
// such an instance waits in kInstanceStopping, and OnSourceStopped reports the change later.
void TracingHub::StopSourceInstance(HubProducerLink* producer, RecordingSession* session, SourceInstance* instance,
                                    bool immediate) {
  instance->state = instance->will_notify_on_stop && !immediate ? kInstanceStopping : kInstanceStopped;
  if (instance->state == kInstanceStopped && session->consumer)
    NoteInstanceStateChange(session->consumer, producer, instance);
  producer->SendStopInstance(instance->instance_id);
}

// Looks only among the given producer's instances, so an acknowledgement cannot change an instance
// that belongs to another producer.
SourceInstance* TracingHub::FindInstance(RecordingSession* session, uint16_t producer_id, uint64_t instance_id) {
  auto [first, last] = session->instances.equal_range(producer_id);
  for (auto it = first; it != last; ++it) {
    if (it->second.instance_id == instance_id)
      return &it->second;
  }
  return nullptr;
}

void TracingHub::OnSourceStarted(uint16_t producer_id, uint64_t instance_id) {
  for (auto& [id, session] : sessions_) {
    SourceInstance* instance = FindInstance(session.get(), producer_id, instance_id);
    // An acknowledgement that arrives once the session has left the started state is ignored
    // without a log entry.
    if (!instance || session->state != kSessionStarted)
      continue;
    if (instance->state != kInstanceStarting) {
      LOG(ERROR) << "a start acknowledgement for an instance in state " << instance->state;
      continue;
    }
    instance->state = kInstanceStarted;
    if (session->consumer) {
      NoteInstanceStateChange(session->consumer, GetProducer(producer_id), instance);
      AnnounceAllStarted(session.get());
    }
  }
}

void TracingHub::OnSourceStopped(uint16_t producer_id, uint64_t instance_id) {
  for (auto& [id, session] : sessions_) {
    SourceInstance* instance = FindInstance(session.get(), producer_id, instance_id);
    if (!instance)
      continue;
    if (instance->state != kInstanceStopping) {
      LOG(ERROR) << "a stop acknowledgement for an instance in state " << instance->state;
      continue;
    }
    instance->state = kInstanceStopped;
    if (session->consumer)
      NoteInstanceStateChange(session->consumer, GetProducer(producer_id), instance);
    // The last instance to stop completes the session's stop, but only if the session is waiting
    // for that. A source that goes away during a running session just has its state updated.
    bool all_stopped = true;
    for (const auto& [producer, other] : session->instances)
      all_stopped &= other.state == kInstanceStopped;
    if (all_stopped && session->state == kSessionStopWait)
      FinishSessionStop(session.get());
  }
}

// Adds the change to the consumer's pending batch if it asked for instance states. The in-between
// states, starting and stopping, are not reported, and a configured instance is reported as 1, the
// same as a stopped one.
void TracingHub::NoteInstanceStateChange(SessionConsumer* consumer, HubProducerLink* producer,
                                         SourceInstance* instance) {
  auto* link = dynamic_cast<ConsumerLink*>(consumer);
  if (!link || !(link->event_mask() & kObserveInstanceStates))
    return;
  if (instance->state != kInstanceConfigured && instance->state != kInstanceStarted &&
      instance->state != kInstanceStopped) {
    return;
  }
  link->PendingEvents()->instance_state_changes.push_back(
      {producer ? producer->name() : std::string(), instance->source_name,
       instance->state == kInstanceStarted ? 2 : 1});
}

// Reports at most once per session, when no instance is in another state than started. As
// instances are started one by one, those still configured hold the report back until the last has
// its turn.
void TracingHub::AnnounceAllStarted(RecordingSession* session) {
  if (!session->consumer || session->all_started_reported)
    return;
  for (const auto& [producer, instance] : session->instances) {
    if (instance.state != kInstanceStarted)
      return;
  }
  // The lifecycle event is recorded whether or not the consumer observes this kind. The flag is
  // set in both cases, so a consumer that subscribes afterwards gets no late report from here.
  MarkLifecycleEvent(session, kEventAllSourcesStarted, true);
  session->all_started_reported = true;
  auto* link = dynamic_cast<ConsumerLink*>(session->consumer);
  if (link && (link->event_mask() & kObserveAllSourcesStarted))
    link->PendingEvents()->all_sources_started = true;
}

// Pairs each source of the config with each producer that registered its name;
// CreateSourceInstance applies the filters. Two config sources of the same name give a matching
// producer two instances. Nothing is started here.
void TracingHub::SetUpSessionInstances(RecordingSession* session) {
  for (size_t i = 0; i < session->config.sources.size(); ++i) {
    const std::string& name = session->config.sources[i].config.name;
    auto [first, last] = registry_.equal_range(name);
    for (auto it = first; it != last; ++it) {
      HubProducerLink* producer = GetProducer(it->second.producer_id);
      if (!producer)
        continue;
      CreateSourceInstance(i, FindProducerSpec(session->config, producer->name()), it->second, session);
    }
  }
}

// Takes over only the producer filters of the new config. Sources are matched by name, the first
// match counting; a source found only in the new config is ignored, and so are changes to other
// settings. Instances that already exist keep running even if the new filters no longer match
// their producer.
void TracingHub::ReconfigureSession(SessionConsumer* consumer, const RecordingConfig& config) {
  RecordingSession* session = consumer->session_id() ? GetSession(consumer->session_id()) : nullptr;
  if (!session || (session->state != kSessionConfigured && session->state != kSessionStarted)) {
    LOG(ERROR) << "only a configured or started session can be reconfigured";
    return;
  }
  for (size_t i = 0; i < session->config.sources.size(); ++i) {
    SourceSpec& spec = session->config.sources[i];
    const SourceSpec* update = nullptr;
    for (const SourceSpec& candidate : config.sources) {
      if (candidate.config.name == spec.config.name) {
        update = &candidate;
        break;
      }
    }
    if (!update) {
      LOG(ERROR) << "the new config has no source " << spec.config.name;
      continue;
    }
    spec.producer_names = update->producer_names;
    spec.producer_patterns = update->producer_patterns;
    session->source_patterns[i] = CompileProducerNamePatterns(spec.producer_patterns);
    std::set<uint16_t> with_instances;
    for (const auto& [producer_id, instance] : session->instances)
      with_instances.insert(producer_id);
    auto [first, last] = registry_.equal_range(spec.config.name);
    for (auto it = first; it != last; ++it) {
      HubProducerLink* producer = GetProducer(it->second.producer_id);
      if (!producer || with_instances.count(producer->id()) ||
          !ProducerMatchesFilters(producer->name(), spec.producer_names, session->source_patterns[i])) {
        continue;
      }
      with_instances.insert(producer->id());
      SourceInstance* instance =
          CreateSourceInstance(i, FindProducerSpec(session->config, producer->name()), it->second, session);
      // In a started session a newly admitted producer has to be started here; in a configured one
      // the start is still to come.
      if (instance && session->state == kSessionStarted)
        StartSourceInstance(producer, session, instance);
    }
  }
}

void TracingHub::PatchChunks(uint16_t producer_id, const std::vector<CommitRequest::ChunkToPatch>& entries) {
  constexpr size_t kMaxPatches = 1024;
  for (const CommitRequest::ChunkToPatch& entry : entries) {
    CentralTraceBuffer* buffer = GetBuffer(static_cast<uint16_t>(entry.target_buffer));
    // The patches are counted as discarded one by one, so an entry with 3 patches for a frozen
    // buffer adds 3.
    if (!buffer || buffer->frozen() || entry.writer_id < 1 || entry.writer_id > kMaxWriterId) {
      patches_discarded_ += entry.patches.size();
      continue;
    }
    if (entry.patches.size() > kMaxPatches) {
      LOG(ERROR) << "a chunk patch list of more than " << kMaxPatches << " patches";
      patches_discarded_ += entry.patches.size();
      continue;
    }
    std::vector<BufferPatch> patches;
    patches.reserve(entry.patches.size());
    for (const CommitRequest::Patch& patch : entry.patches) {
      // Exactly four bytes are copied into the patch, so another length cannot be used. Only that
      // patch is dropped and counted; the others in the entry still apply.
      if (patch.data.size() != 4) {
        LOG(ERROR) << "producer " << producer_id << " sent a patch of " << patch.data.size() << " bytes";
        ++patches_discarded_;
        continue;
      }
      BufferPatch& out = patches.emplace_back();
      out.offset = patch.offset;
      std::memcpy(out.data.data(), patch.data.data(), 4);
    }
    // Called even if no patch was kept, so that the buffer still learns whether more patches will
    // follow for this chunk.
    buffer->PatchChunk(producer_id, entry.writer_id, entry.chunk_id, patches.data(), patches.size(),
                       entry.has_more_patches);
  }
}

void TracingHub::CopyProducerChunk(HubProducerLink* producer, uint16_t writer_id, uint32_t chunk_id,
                                   uint16_t target_buffer, uint16_t num_fragments, uint8_t flags, bool complete,
                                   const uint8_t* payload, size_t size) {
  // A producer writes only into the buffers its instances were set up with.
  CentralTraceBuffer* buffer = producer->allowed_buffers().count(target_buffer) ? GetBuffer(target_buffer) : nullptr;
  // A buffer outside the producer's set, one that no longer exists and a frozen one all end alike:
  // the chunk is dropped and counted in chunks_discarded_.
  if (!buffer || buffer->frozen()) {
    ++chunks_discarded_;
    return;
  }
  buffer->CopyChunkUntrusted(producer->id(), producer->uid(), producer->pid(), writer_id, chunk_id, num_fragments,
                             flags, complete, payload, size);
}

// Copies finished but uncommitted chunks from the producer's shared memory into this session's
// buffers. Producers without a region or with scraping off are passed over.
void TracingHub::ScrapeProducer(RecordingSession* session, HubProducerLink* producer) {
  if (!producer->scrape_on_stop() || !producer->GetRegion())
    return;
  // Only chunks the producer finished (ready) are taken: one still being written may change under
  // the copy. A commit that names a scraped chunk later finds it free and skips it.
  const SharedMemoryLayout& layout = producer->layout();
  const std::set<uint16_t> session_buffers(session->buffer_ids.begin(), session->buffer_ids.end());
  for (uint64_t page = 0; page < layout.page_count; ++page) {
    const uint32_t word = layout.layout_word(page)->load(std::memory_order_acquire);
    for (uint32_t index = 0; index < GetChunksForLayoutWord(word); ++index) {
      if (GetChunkState(word, index) != kChunkReady)
        continue;
      // The layout word was read once for the whole page, so the chunk's state may have changed
      // since. Acquiring it settles who has it; if that fails, the chunk is skipped.
      ChunkView chunk = TryAcquireChunk(layout, page, index, kChunkReading);
      if (!chunk.is_valid())
        continue;
      ChunkPreamble preamble;
      // The preamble is copied out of the shared memory first, so the writer id that is looked up
      // is the same one passed on, even if the producer writes there meanwhile.
      std::memcpy(&preamble, chunk.begin, sizeof(preamble));
      auto writer = producer->writer_buffers().find(preamble.writer_id);
      if (writer == producer->writer_buffers().end() || !session_buffers.count(writer->second)) {
        ReleaseChunk(layout, chunk, kChunkReady);  // someone else's: leave it to its commit
        continue;
      }
      CopyProducerChunk(producer, preamble.writer_id, preamble.chunk_id, writer->second, preamble.packet_count(),
                        preamble.flags(), true, chunk.payload(), chunk.payload_size());
      // Freed only after the copy, since the producer may reuse the chunk from then on.
      ReleaseChunk(layout, chunk, kChunkFree);
    }
  }
}

// Opens a flush, asks the session's producers to take part and arms a deadline. The callback runs
// at once with false if the flush cannot be opened; otherwise the result comes through
// FinishFlush, from the last acknowledgement or from the deadline.
void TracingHub::RequestFlush(uint64_t session_id, uint32_t timeout_ms, std::function<void(bool)> callback,
                              uint64_t flags) {
  RecordingSession* session = session_id ? GetSession(session_id) : nullptr;
  if (!session) {
    // No session to flush: the waiter is told it failed instead of waiting forever.
    if (callback)
      callback(false);
    return;
  }
  // A timeout of 0 takes the session's configured value, and the default if that is 0 too.
  if (timeout_ms == 0)
    timeout_ms = session->config.flush_timeout_ms ? session->config.flush_timeout_ms : kDefaultStopTimeoutMs;
  if (session->open_flushes.size() > 1000) {
    LOG(ERROR) << "session " << session_id << " has " << session->open_flushes.size() << " flushes open";
    if (callback)
      callback(false);
    return;
  }
  if (session->state != kSessionStarted) {
    LOG(ERROR) << "flushing session " << session_id << " that is not started";
    if (callback)
      callback(false);
    return;
  }
  ++session->flush_count;
  const uint64_t flush_id = ++last_flush_id_;
  FlushRequest& request = session->open_flushes[flush_id];
  request.callback = std::move(callback);
  request.flags = flags;
  // Grouped so that a producer with several instances gets one message listing them all and owes
  // one acknowledgement.
  std::map<uint16_t, std::vector<uint64_t>> by_producer;
  for (const auto& [producer_id, instance] : session->instances)
    by_producer[producer_id].push_back(instance.instance_id);
  for (const auto& [producer_id, ids] : by_producer) {
    if (HubProducerLink* producer = GetProducer(producer_id)) {
      producer->SendFlush(flush_id, ids, flags);
      request.pending_producers.insert(producer_id);
    }
  }
  // With no producer to wait for, the deadline is posted without delay and OnFlushDeadline,
  // finding nothing pending, reports success. The weak reference turns the task into a no-op if
  // the hub is gone by then.
  task_runner_->PostDelayedTask(
      [weak = weak_factory_.GetWeakReference(), session_id, flush_id] {
        if (TracingHub* hub = weak.get())
          hub->OnFlushDeadline(session_id, flush_id);
      },
      request.pending_producers.empty() ? 0 : timeout_ms);
}

// Flush ids are shared by all sessions, so each one is checked. If flushes 4 and 5 both wait only
// for this producer, an acknowledgement of 5 completes both.
void TracingHub::OnProducerFlushed(uint16_t producer_id, uint64_t flush_id) {
  for (auto& [id, session] : sessions_) {
    for (auto it = session->open_flushes.begin(); it != session->open_flushes.end();) {
      // Acknowledging flush n acknowledges the earlier ones too.
      if (it->first > flush_id) {
        ++it;
        continue;
      }
      it->second.pending_producers.erase(producer_id);
      if (!it->second.pending_producers.empty()) {
        ++it;
        continue;
      }
      // The entry is erased before the callback is posted, so the deadline task finds no flush and
      // the callback does not run twice. Posting also keeps the callback out of these loops, where
      // freeing a session would invalidate the iterators.
      std::function<void(bool)> callback = std::move(it->second.callback);
      it = session->open_flushes.erase(it);
      task_runner_->PostTask([weak = weak_factory_.GetWeakReference(), session_id = id, callback] {
        if (TracingHub* hub = weak.get())
          hub->FinishFlush(session_id, callback, true);
      });
    }
  }
}

void TracingHub::OnFlushDeadline(uint64_t session_id, uint64_t flush_id) {
  RecordingSession* session = GetSession(session_id);
  if (!session)
    return;
  // A missing entry means the acknowledgements came in time and the flush is already settled.
  auto it = session->open_flushes.find(flush_id);
  if (it == session->open_flushes.end())
    return;
  // Producers still pending here did not answer in time, so the flush counts as failed.
  const bool success = it->second.pending_producers.empty();
  std::function<void(bool)> callback = std::move(it->second.callback);
  session->open_flushes.erase(it);
  FinishFlush(session_id, callback, success);
}

void TracingHub::FinishFlush(uint64_t session_id, const std::function<void(bool)>& callback, bool success) {
  RecordingSession* session = GetSession(session_id);
  // The session may have ended between the posting of this task and its run; the waiter is then
  // told the flush failed.
  if (!session) {
    if (callback)
      callback(false);
    return;
  }
  // Scraping runs before the callback, so a consumer that reads in it also gets finished chunks
  // that were never committed. It runs for failed flushes too, and over all producers, because
  // ScrapeProducer itself picks out the chunks meant for this session's buffers.
  for (const auto& [id, producer] : producers_)
    ScrapeProducer(session, producer);
  MarkLifecycleEvent(session, kEventFlushCompleted, true);
  (success ? session->flush_ok_count : session->flush_fail_count) += 1;
  if (callback)
    callback(success);
}

}  // namespace tracing
