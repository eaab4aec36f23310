// Reading the process's sockets on a thread that waits for its tasks.
//
// A message loop that takes this on waits for its tasks and for the sockets at once: it keeps
// every socket channel in an epoll set of its own (a SocketReader), each socket's entry ahead of
// the I/O thread's, and the kernel hands an arrival to it while it sleeps there, so that a small
// frame for one of its pipes is delivered, and its task posted, on the thread that runs the task:
// one wake-up in place of two (the I/O thread's and then this one's). The sockets stay in the set
// across waits and tasks at no cost; while the loop runs a task (or anything but sleeping in its
// wait, its answer poll included) an arrival also wakes the I/O thread, as it does when nobody
// reads, so a long task holds up no pipe; whichever thread reads first delivers.
// Frames that carry descriptors or are large, errors and the peer's end go to the I/O thread,
// which goes on from where the loop stopped; one thread delivers a channel's frames at a time, in
// their order.
#ifndef BRONTILE_IPC_CORE_TRANSPORT_LOOP_READS_H_
#define BRONTILE_IPC_CORE_TRANSPORT_LOOP_READS_H_

#include <cstdint>
#include <functional>
#include <memory>

namespace ipc::core {

// "0" turns loop reads off for the process (the I/O thread then reads every socket).
inline constexpr char kLoopReadsVariable[] = "BRONTILE_IPC_LOOP_READS";

// Whether a wait of a reading thread that has written to a socket since its last wait first looks
// for the answer without sleeping. Putting a thread to sleep and waking it again costs more than
// a busy peer takes to answer (on a virtual machine a wake is an interrupt between processors, the
// larger part of a small round trip), so such a wait polls its set for up to kPollNanoseconds
// before it sleeps. A poll that finds nothing makes such polls rarer: after n misses in a row only
// one in 2^n of those waits polls (n at most kMaxMisses), and the first find makes every one poll
// again. Waits that follow no write of the thread (an idle loop, its timers) never poll, nor do
// those of a process held to one processor, where the poll would hold the answering side off it.
class AnswerPoll {
 public:
  static constexpr int64_t kPollNanoseconds = 25'000;
  static constexpr int kMaxMisses = 6;

  // At the start of a wait that may sleep: whether it polls first. `wrote`: the thread wrote a
  // frame since its last wait.
  bool Begin(bool wrote) {
    if (!wrote) return false;
    if (skip_ > 0) {
      --skip_;
      return false;
    }
    return true;
  }
  // After a poll: whether anything became ready during it.
  void End(bool found) {
    if (found) {
      misses_ = 0;
      return;
    }
    if (misses_ < kMaxMisses) ++misses_;
    skip_ = (1u << misses_) - 1;
  }

 private:
  int misses_ = 0;
  uint32_t skip_ = 0;
};

// The current thread's message loop (if it has one, and none waits in another waiter) reads the
// sockets while it waits, from now on. Once per loop; later calls do nothing.
void ReadSocketsWhileLoopWaits();

// The current thread's next wait that may sleep, in a loop that reads its sockets (or a
// synchronous call's), first looks for what comes for up to `nanoseconds` without sleeping, in
// place of AnswerPoll's own poll: for a thread that just sent what is answered from further away
// than the peer process (a server beyond it), whose answer takes longer than kPollNanoseconds but
// less than a sleep and a wake cost it. Only while the machine has processors to spare
// (base::ProcessorsToSpare); these longer polls back off on misses as AnswerPoll's do, on a count
// of their own. A later call before that wait replaces the length.
void PollLongerForTheNextAnswer(int64_t nanoseconds);

// Runs `work` on this thread once the frame delivery it is called from (a trap's handler, set off
// by a frame this thread read from a socket) has ended and the connection's read side is let go,
// or at once outside such a delivery. For work that may wait, such as a poll for an answer: done
// inside the delivery it would hold up every other reader of that connection meanwhile.
// Deliveries that end together run their work in the order it was given.
void RunWhenDeliveryEnds(std::function<void()> work);

// The socket reads of a synchronous call: made before the call is sent, it brings the thread's
// own set (kept from one call to the next) up to date with the process's sockets, and Wait reads
// them on this thread, as a waiting loop does, so that the answer (in a small frame) is read and
// delivered here without a hop through the I/O thread. Nothing else of the thread runs meanwhile
// (no task, no watched descriptor). Between the calls the I/O thread reads what comes.
class SyncWaitReads {
 public:
  SyncWaitReads();
  ~SyncWaitReads();
  SyncWaitReads(const SyncWaitReads&) = delete;
  SyncWaitReads& operator=(const SyncWaitReads&) = delete;

  // Blocks until `handle` (a message pipe end) shows one of `signals` or can show none of them
  // any more. False, having waited for nothing, when loop reads are off or no trap could be set:
  // the caller waits its own way.
  bool Wait(uint64_t handle, uint32_t signals);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ipc::core

#endif  // BRONTILE_IPC_CORE_TRANSPORT_LOOP_READS_H_
