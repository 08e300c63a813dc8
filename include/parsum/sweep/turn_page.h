#ifndef PARSUM_SWEEP_TURN_PAGE_H_
#define PARSUM_SWEEP_TURN_PAGE_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace parsum {

// The page two sweep processes share to take their samples in turn (the
// lock-step of `parsum-sweep ab`): one 32-bit word says whose turn it is,
// and the one that waits sleeps on it (a futex), so that it takes no CPU
// from the one that runs. The session that makes the page (a memfd) hands
// its descriptor down to both; neither the page nor the descriptor outlives
// the last process that holds it, so nothing is left behind on any exit.
//
// Turn t belongs to side (t / 2 % 2 == 0 ? t % 2 : 1 - t % 2): sample n of
// side s has turn 2n or 2n + 1, so the order is A B B A A B ..., and
// samples n of both sides are adjacent. The word's top bit is the stop
// flag: set by the session, it wakes both and no turn is taken after it.
// Both flag and turn live in one word so that a wake-up can never fall
// between a waiter's look at the flag and its sleep.

// What --version states after the JSON schema, so that the session runs a
// program as a lock-step worker only when it speaks this protocol. 2:
// every sample of a round is a turn; a build of 1 took a round a turn, and
// the two would stop at their first pair, so it gets whole runs instead.
// 3: the round's placement check is a turn as well, so a round of 2 takes
// other turns than one of 3, and the two get whole runs.
inline constexpr int kLockstepProtocol = 3;
inline constexpr std::string_view kLockstepLine = "lock-step protocol ";

// The subcommand a worker is started with; not in --help, as no user
// starts one: parsum-sweep ab-worker --page-fd N --side old|new SWEEP...
inline constexpr std::string_view kWorkerCommand = "ab-worker";

inline constexpr std::uint32_t kStopBit = 0x80000000u;

// The page's layout. The counters are each side's own, written only by
// it: the wall and CPU time of its threads while it waited, so that the
// session can say whether a waiter really was idle.
struct turn_page_layout {
  std::uint32_t magic;
  std::uint32_t protocol;
  std::atomic<std::uint32_t> word;  // the turn, and kStopBit
  std::uint32_t padding;
  std::atomic<std::uint64_t> wait_ns[2];
  std::atomic<std::uint64_t> wait_cpu_ns[2];
  std::atomic<std::uint64_t> turns[2];
  // 1 while the side sleeps for a turn: a side that waits for a partner
  // which has ended well took turns the partner's plan did not.
  std::atomic<std::uint32_t> waiting[2];
  // The label of each side's latest turn (sweep_runner::take_turn): the
  // second of a pair checks it is the first's, and on a mismatch sets
  // `diverged` and stops both, since it would pair other samples.
  std::atomic<std::uint64_t> label[2];
  std::atomic<std::uint32_t> diverged;
};

// The turn of side `side` (0 OLD, 1 NEW) for its sample n.
std::uint32_t turn_of(int side, std::uint64_t n);

// A mapping of the page; moves, does not copy; unmaps and closes on
// destruction.
class turn_page {
 public:
  turn_page() = default;
  turn_page(turn_page&& other) noexcept;
  turn_page& operator=(turn_page&& other) noexcept;
  turn_page(const turn_page&) = delete;
  turn_page& operator=(const turn_page&) = delete;
  ~turn_page();

  // A new page (memfd_create, not close-on-exec, so children inherit it)
  // at turn 0.
  [[nodiscard]] bool create(std::string& error);
  // The page of an inherited descriptor; refused when its magic or
  // protocol is not this build's.
  [[nodiscard]] bool attach(int fd, std::string& error);

  int fd() const { return fd_; }
  bool valid() const { return page_ != nullptr; }
  turn_page_layout& layout() { return *page_; }
  const turn_page_layout& layout() const { return *page_; }

  // Sleeps until the word is `turn`; false as soon as the stop flag is set.
  [[nodiscard]] bool wait_for(std::uint32_t turn);
  // Ends turn `turn`: the word becomes turn + 1 and every waiter wakes.
  // False (and nothing changes) when the stop flag was set meanwhile.
  bool hand_on(std::uint32_t turn);
  // Sets the stop flag and wakes every waiter.
  void stop();
  std::uint32_t turn() const;  // the word without the flag
  bool stopped() const;

 private:
  void release();
  int fd_ = -1;
  turn_page_layout* page_ = nullptr;
};

}  // namespace parsum

#endif  // PARSUM_SWEEP_TURN_PAGE_H_
