// The hub's record of one connected producer: turns the producer's requests into hub operations
// and posts the hub's requests to the producer, as no-ops once the link is gone.
#ifndef BRONTILE_TRACING_HUB_PRODUCER_LINK_H_
#define BRONTILE_TRACING_HUB_PRODUCER_LINK_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "tracing/base/task_runner.h"
#include "tracing/core/commit_request.h"
#include "tracing/core/shared_memory_layout.h"
#include "tracing/core/shared_memory_region.h"
#include "tracing/core/trace_buffer_manager.h"
#include "tracing/hub/recording_config.h"

namespace tracing {

// A forward declaration is enough here, as the link only stores a pointer to the hub.
class TracingHub;

// What the hub tells a producer.
class ProducerCallbacks {
 public:
  virtual ~ProducerCallbacks() = default;
  // Sent by PostConnected, which is a separate step: constructing the link does not announce it.
  virtual void Connected() {}
  // Runs inside the link's destructor, not as a task. Notices still queued at that point are
  // dropped, so a stop or flush request may never arrive.
  virtual void Disconnected() {}
  // Posted after each InstallSharedMemory, so it can come more than once if the memory is
  // replaced.
  virtual void SharedMemoryReady() {}
  virtual void SetUpInstance(uint64_t instance_id, const SourceConfig& config) {}
  virtual void StartInstance(uint64_t instance_id, const SourceConfig& config) {}
  virtual void StopInstance(uint64_t instance_id) {}
  // The array belongs to the queued notice and is gone after the call, so an implementation that
  // needs the ids later must copy them. With a count of 0 the pointer may be null.
  virtual void FlushInstances(uint64_t flush_id, const uint64_t* instance_ids, size_t count, uint64_t flags) {}
  virtual void ResetIncrementalState(const uint64_t* instance_ids, size_t count) {}
  // After a source's registration: every recording the hub has now that wants it has set its
  // instance up (a startup instance of it that none adopted will not be).
  virtual void SetUpsDone(const std::string& source_name) {}
};

class HubProducerLink : public ProducerLink {
 public:
  // The hub, task runner and producer are borrowed, not owned, and have to outlive the link. The
  // link starts without shared memory.
  HubProducerLink(uint16_t id, uint32_t uid, int32_t pid, TracingHub* hub, TraceTaskRunner* task_runner,
                  ProducerCallbacks* producer, std::string name, std::string version_label,
                  bool same_process, bool scrape_on_stop);
  // Weak references and the same-process manager hold this object's address, and the destructor
  // detaches the id, so a copy would detach the same producer twice.
  HubProducerLink(const HubProducerLink&) = delete;
  HubProducerLink& operator=(const HubProducerLink&) = delete;
  ~HubProducerLink() override;

  // ProducerLink (the producer's requests):
  void RequestDisconnect() override;
  void RegisterWriter(uint16_t writer_id, uint32_t target_buffer) override;
  void UnregisterWriter(uint16_t writer_id) override;
  void CommitChunks(const CommitRequest& request, Callable callback) override;
  // Null until InstallSharedMemory has run. The link keeps ownership, and a later install destroys
  // the region returned earlier.
  SharedMemoryRegion* GetRegion() override { return region_.get(); }
  // Stays null for a producer in another process, and before the memory is installed.
  TraceSharedBufferManager* GetSameProcessManager() override { return same_process_manager_.get(); }
  bool IsMemoryFromProducer() override { return memory_from_producer_; }
  void ReportInstanceStopped(uint64_t instance_id) override;
  void ReportTriggers(const std::vector<std::string>& triggers) override;
  void RegisterSource(const SourceDescriptor& descriptor) override;
  void ReportInstanceStarted(uint64_t instance_id) override;
  void PostCallback(Callable callback) override;

  // The hub's requests:
  void InstallSharedMemory(std::unique_ptr<SharedMemoryRegion> region, uint64_t page_size,
                           bool from_producer);
  void SendSetUpInstance(uint64_t instance_id, const SourceConfig& config);
  void SendStartInstance(uint64_t instance_id, const SourceConfig& config);
  void SendStopInstance(uint64_t instance_id);
  void SendFlush(uint64_t flush_id, const std::vector<uint64_t>& instance_ids, uint64_t flags);
  void SendResetIncrementalState(const std::vector<uint64_t>& instance_ids);
  void SendSetUpsDone(const std::string& source_name);
  void PostConnected();

  uint16_t id() const { return id_; }
  uint32_t uid() const { return uid_; }
  int32_t pid() const { return pid_; }
  const std::string& name() const { return name_; }
  const std::string& version_label() const { return version_label_; }
  uint64_t page_size_kb() const { return page_size_kb_; }
  const SharedMemoryLayout& layout() const { return layout_; }
  bool scrape_on_stop() const { return scrape_on_stop_; }
  // Handed out as mutable, so the caller can also remove entries. The link itself only adds them,
  // in SendSetUpInstance.
  std::set<uint16_t>& allowed_buffers() { return allowed_buffers_; }
  // Holds only writers currently registered. Registering an id again replaces its buffer, and
  // unregistering an unknown id changes nothing.
  const std::map<uint16_t, uint16_t>& writer_buffers() const { return writer_buffers_; }
  uint64_t requested_region_size = 0;
  uint64_t requested_page_size = 0;

 private:
  // Defined in the .cc file, so it can be used only there.
  template <typename F>
  void Post(F notice);

  uint16_t id_;
  uint32_t uid_;
  int32_t pid_;
  TracingHub* hub_;
  TraceTaskRunner* task_runner_;
  ProducerCallbacks* producer_;
  std::unique_ptr<SharedMemoryRegion> region_;
  // Whole KiB of the installed page size, so 4096 bytes gives 4. It is 0 before any memory is
  // installed.
  uint64_t page_size_kb_ = 0;
  // Points into region_, and so is set up again whenever the region is replaced.
  SharedMemoryLayout layout_;
  bool memory_from_producer_ = false;
  std::string name_;
  std::string version_label_;
  bool same_process_;
  bool scrape_on_stop_;
  std::set<uint16_t> allowed_buffers_;
  std::map<uint16_t, uint16_t> writer_buffers_;
  // Writes into region_ and calls back into this link, so it must not outlive either of them.
  std::unique_ptr<TraceSharedBufferManager> same_process_manager_;
  // Declared last, so the members above are already built when it is created and it is the first
  // to be destroyed.
  base::WeakReferenceFactory<HubProducerLink> weak_factory_{this};
};

}  // namespace tracing

#endif  // BRONTILE_TRACING_HUB_PRODUCER_LINK_H_
