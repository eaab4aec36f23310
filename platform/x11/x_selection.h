// The X selections of one connection (CLIPBOARD, PRIMARY): owning one with the data of its targets
// and answering other clients' requests from the loop, and reading another client's, with INCR
// transfers both ways for data larger than a chunk. A hidden window of its own carries the
// requests. A read of another client's selection goes on from the loop, one event at a time: the
// loop serves everything else meanwhile (other windows, other clients' requests, tasks). Read()
// gives synchronous callers the answer, waiting for it in a nested run of the loop (at most
// kSelectionTimeoutMs a step of the owner's). UI thread only.
#ifndef BRONTILE_PLATFORM_X11_X_SELECTION_H_
#define BRONTILE_PLATFORM_X11_X_SELECTION_H_

#include <xcb/xcb.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/task/timer.h"

namespace platform::x11 {

class XConnection;

// How long a read waits for each answer of the selection's owner.
inline constexpr int32_t kSelectionTimeoutMs = 2000;
// The most a property holds at once: larger data goes in chunks of this size (INCR).
inline constexpr size_t kSelectionChunkBytes = 256 * 1024;
// The hand-off to a clipboard manager at quit: it may go this long without asking for anything
// (each request starts the wait again), and takes this long at the most in all.
inline constexpr int32_t kClipboardManagerIdleMs = kSelectionTimeoutMs;
inline constexpr int32_t kClipboardManagerMaxWaitMs = 10000;
// The most one read takes of another client's selection; a larger one is refused (with an error
// on stderr) as soon as its size shows, the transfer left off.
inline constexpr size_t kMaxSelectionReadBytes = 64 * 1024 * 1024;

// How a read of a selection's target ended.
enum class SelectionReadStatus {
  kRead,
  // Nobody owns the selection, the owner refused the target, did not answer in time or the
  // display went away.
  kNone,
  // The owner offered more than kMaxSelectionReadBytes: the read was refused.
  kTooLarge,
};
struct SelectionReadResult {
  SelectionReadStatus status = SelectionReadStatus::kNone;
  std::string data;
};

// Tells a request's requestor over `connection` that its answer is in `property` (XCB_NONE: refused).
void SendSelectionNotify(XConnection* connection, const xcb_selection_request_event_t& request, xcb_atom_t property);

class XSelections {
 public:
  // The data of each target, in the order offered.
  using Contents = std::vector<std::pair<std::string, std::string>>;

  // `connection` must outlive this (or go away first, reported by its loss).
  explicit XSelections(XConnection* connection);
  XSelections(const XSelections&) = delete;
  XSelections& operator=(const XSelections&) = delete;
  ~XSelections();

  // Takes the selection (an atom name: "CLIPBOARD", "PRIMARY") with these targets' data; TARGETS,
  // TIMESTAMP and MULTIPLE (several targets in one request) are answered besides. False when the server gave it to no one here.
  bool Own(std::string_view selection, Contents contents);
  // Gives the selection up when this side owns it.
  void Disown(std::string_view selection);
  bool Owns(std::string_view selection) const;
  // Whether this side still holds `selection`, asked of the server: another client's taking it may
  // not have reached this side's event queue yet. A lost hold is dropped as a clear would drop it.
  bool StillOwns(std::string_view selection);
  // The data this side offers for the selection (empty when it owns none).
  const Contents& owned(std::string_view selection) const;
  // Called after another client took a selection this side owned.
  void set_lost_callback(std::function<void(const std::string& selection)> lost) { lost_ = std::move(lost); }

  // The targets the selection's owner offers (this side's own when it owns it); none when nobody
  // owns it or the owner did not answer.
  std::optional<std::vector<std::string>> ReadTargets(std::string_view selection);
  // The bytes of one target (this side's own when it owns it); none when nobody owns it, the owner
  // refused or did not answer in time, or it holds more than kMaxSelectionReadBytes (then
  // `*too_large` is set). Waits in a nested run of the loop: the loop's other tasks run meanwhile,
  // the script runtime's turns held (base::ScopedNestedWait).
  std::optional<std::string> Read(std::string_view selection, std::string_view target, bool* too_large = nullptr);
  // The same from the loop: `done` runs later, never inside this call (also when this side owns the
  // selection, or when this goes first: then with kNone). Reads go one after another, in order.
  using ReadCallback = std::function<void(SelectionReadResult result)>;
  void ReadAsync(std::string_view selection, std::string_view target, ReadCallback done);
  // Reads asked for and not yet answered, the one under way among them.
  size_t pending_reads() const { return reads_.size(); }

  // Hands what this side offers for CLIPBOARD to the desktop's clipboard manager (the owner of the
  // CLIPBOARD_MANAGER selection), which keeps it once this side is gone: asks it to save the
  // targets (SAVE_TARGETS, their list in the request's property) and serves its requests, in a
  // nested run of the loop, until it answers, the display goes, or it stays silent for
  // kClipboardManagerIdleMs (kClipboardManagerMaxWaitMs at the most). Answers at once when this
  // side owns no CLIPBOARD or nobody runs a manager. True when the manager said it saved them.
  bool HandToClipboardManager();

  // The transfers in chunks still being sent to other clients.
  size_t outgoing_transfers() const { return outgoing_.size(); }

 private:
  struct Outgoing {
    xcb_window_t requestor = 0;
    xcb_atom_t property = 0;
    xcb_atom_t type = 0;
    std::string data;
    size_t offset = 0;
    int32_t handler = 0;
  };

  struct Incoming {
    std::string selection;
    std::string target;
    ReadCallback done;
  };
  enum class ReadStage { kIdle, kAsked, kChunks };

  void OnRequest(const xcb_selection_request_event_t& request);
  // The read at the front of the queue: asks its owner; the answer comes as a selection notify
  // event, the chunks of a large one as new values of the transfer property.
  void StartNextRead();
  void OnReadNotify(const xcb_selection_notify_event_t& notify);
  void OnReadProperty(const xcb_property_notify_event_t& event);
  // Takes the chunk in the transfer property: the next part of the read under way, or its end.
  void TakeChunk();
  void OnReadTimeout();
  // Ends the read under way with `result` and moves on to the next.
  void FinishRead(SelectionReadResult result);
  // The read under way is refused for its size (`bytes` 0: more than the bound, as far as known).
  void RefuseRead(size_t bytes);
  // Ends every read asked for with nothing (the display went away, or this goes).
  void FailAllReads();
  void OnClear(const xcb_selection_clear_event_t& clear);
  // The clipboard manager's answer to a hand-off under way (SelectionNotify of CLIPBOARD_MANAGER).
  void OnHandOffNotify(const xcb_selection_notify_event_t& notify);
  // The clipboard manager asked for something: its silence is counted again from now.
  void NoteHandOffProgress();
  // Answers a MULTIPLE request: each (target, property) pair the requestor listed in `property`, a
  // refused one's property set to None in the list; false when the list cannot be read.
  bool AnswerMultiple(const std::string& selection, xcb_window_t requestor, xcb_atom_t property);
  // Answers one target of a request into `property` of the requestor; false to refuse it.
  bool Answer(const std::string& selection, xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property);
  void OnRequestorProperty(size_t id, const xcb_property_notify_event_t& event);
  // The whole value of a property of this side's window, deleted once read; none when it has
  // none or holds more than `limit` bytes (then `*too_big` is its size). `type` is its type.
  std::optional<std::string> TakeProperty(xcb_atom_t property, xcb_atom_t* type, size_t limit = SIZE_MAX,
                                          size_t* too_big = nullptr);
  // A server time for this side's window (a property append's).
  xcb_timestamp_t ServerTime();

  // The property of this side's window that reads arrive in. A read left off mid-transfer (refused
  // or timed out) moves to the next of a few: its owner may still write into the old one.
  std::string TransferProperty() const;
  void ArmReadTimer();
  void PostStartNextRead();

  XConnection* connection_;
  xcb_window_t window_ = 0;
  size_t transfers_left_off_ = 0;
  std::vector<int32_t> handlers_;
  int32_t loss_observer_ = 0;
  std::map<std::string, Contents, std::less<>> owned_;
  std::map<std::string, xcb_timestamp_t, std::less<>> owned_since_;
  std::map<size_t, Outgoing> outgoing_;
  size_t next_outgoing_ = 1;
  std::function<void(const std::string& selection)> lost_;
  // Reads asked for, the front one under way.
  std::deque<Incoming> reads_;
  ReadStage read_stage_ = ReadStage::kIdle;
  xcb_atom_t read_property_ = XCB_NONE;
  std::string read_data_;
  bool read_start_posted_ = false;
  // Counts the reads ended, so that a chunk's task of an ended read does nothing.
  uint64_t read_serial_ = 0;
  bool chunk_take_posted_ = false;
  base::OneShotTimer read_timer_;
  // The hand-off to the clipboard manager under way: its answer (none yet) and the end of its wait.
  struct HandOff {
    std::optional<bool> saved;
    base::RepeatingClosure quit;
    base::OneShotTimer idle;
  };
  HandOff* hand_off_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::x11

#endif  // BRONTILE_PLATFORM_X11_X_SELECTION_H_
