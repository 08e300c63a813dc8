#ifndef PARSUM_SYNC_BARRIER_H_
#define PARSUM_SYNC_BARRIER_H_

// Header only: the barrier is inline, so it has no source.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace parsum {

// Barrier makes a fixed number of threads wait for each other, any number of
// times in a row.
//
// Each of the `participants` threads calls arrive_and_wait() once per phase;
// no call returns before all participants have called it for that phase. A
// phase fills (threads arrive until the last one opens the gate) and then
// drains (threads leave until the last one closes it again). A thread that
// arrives for the next phase while the previous one is still draining waits
// until it has drained, so phases never mix and no thread can overtake
// another by a whole phase.
//
// Memory ordering: everything a participant wrote before its call in a phase
// happens-before everything any participant does after its own call in that
// phase returns (every call passes through the same mutex).
//
// arrive_and_drop(n) withdraws n participants for good, for a caller that
// finds it cannot start all of them: the threads already waiting are
// released as soon as everyone still taking part has arrived.
//
// The barrier must outlive every call on it, including the other
// participants' calls after the caller's own has returned: a call may still
// notify after the others are released. It is neither copied nor moved.
//
// CondVar is std::condition_variable; tests substitute one whose waits
// return spuriously, to show that every wait re-checks its condition.
template <class CondVar>
class BasicBarrier {
 public:
  explicit BasicBarrier(std::uint64_t participants)
      : participants_(participants) {}

  BasicBarrier(const BasicBarrier&) = delete;
  BasicBarrier& operator=(const BasicBarrier&) = delete;

  void arrive_and_wait() {
    bool changed = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // A fast thread of the next phase must not count towards it while the
      // previous phase still has threads inside.
      while (releasing_) cv_.wait(lock);
      ++arrived_;
      if (arrived_ < participants_) {
        while (!releasing_) cv_.wait(lock);
      } else {
        releasing_ = true;
        changed = true;
      }
      changed = leave() || changed;
    }
    wake_all(changed);
  }

  void arrive_and_drop(std::uint64_t n = 1) {
    bool opened = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (releasing_) cv_.wait(lock);
      participants_ -= n;
      if (arrived_ > 0 && arrived_ >= participants_) {
        releasing_ = true;
        opened = true;
      }
    }
    wake_all(opened);
  }

 private:
  // Called with mutex_ held, after the gate has opened. Returns whether it
  // closed the gate again.
  bool leave() {
    --arrived_;
    if (arrived_ > 0) return false;
    releasing_ = false;
    return true;
  }

  // Called after mutex_ is released, so that the woken threads do not block
  // at once on the mutex the notifier still holds. Every wait re-checks its
  // condition under the mutex, and a thread that checked before the change
  // is already waiting when the notify comes: no wake-up is lost. Every
  // waiter must wake (notify_one would let one of them through and strand
  // the rest): after the gate opens, every participant of the phase; after
  // it closes, every early arrival of the next phase at the entry.
  //
  // Lifetime: the notifying call is still running here, and the barrier
  // must outlive every call, not only the caller's own. Nothing inside the
  // barrier tells a thread that the others' calls have returned, so a
  // destroyer learns it from outside, after those calls (sum_cpp_bar joins
  // its workers), and this notify comes before.
  void wake_all(bool changed) {
    if (changed) cv_.notify_all();
  }

  std::mutex mutex_;
  CondVar cv_;
  std::uint64_t arrived_ = 0;
  std::uint64_t participants_;
  bool releasing_ = false;
};

using Barrier = BasicBarrier<std::condition_variable>;

}  // namespace parsum

#endif  // PARSUM_SYNC_BARRIER_H_
