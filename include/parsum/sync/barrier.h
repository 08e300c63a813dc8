#ifndef PARSUM_SYNC_BARRIER_H_
#define PARSUM_SYNC_BARRIER_H_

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
// The barrier must outlive every call on it. It is neither copied nor moved.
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
    std::unique_lock<std::mutex> lock(mutex_);
    // A fast thread of the next phase must not count towards it while the
    // previous phase still has threads inside.
    while (releasing_) cv_.wait(lock);
    ++arrived_;
    if (arrived_ < participants_) {
      while (!releasing_) cv_.wait(lock);
    } else {
      releasing_ = true;
      // Every waiting participant must wake: notify_one would let one of
      // them through and strand the rest.
      cv_.notify_all();
    }
    leave();
  }

  void arrive_and_drop(std::uint64_t n = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (releasing_) cv_.wait(lock);
    participants_ -= n;
    if (arrived_ > 0 && arrived_ >= participants_) {
      releasing_ = true;
      cv_.notify_all();
    }
  }

 private:
  // Called with mutex_ held, after the gate has opened.
  void leave() {
    --arrived_;
    if (arrived_ == 0) {
      releasing_ = false;
      // Every early arrival of the next phase may be waiting at the entry.
      cv_.notify_all();
    }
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
