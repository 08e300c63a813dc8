/*
 * Lets two sides take turns through one 32-bit futex word in a shared page. create makes and
 * stamps the page in a memfd, attach maps an existing one from its descriptor, and one of them
 * must have succeeded before wait_for, hand_on, stop, turn or stopped, which use page_ unchecked.
 * A side blocks in wait_for until the word equals its turn_of value, and hand_on then adds one;
 * stop sets a bit that ends the waiting for good.
 */
#include "parsum/sweep/turn_page.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace parsum {
namespace {

constexpr std::uint32_t kMagic = 0x70735473;  // "psTs"
constexpr std::size_t kPageBytes = 4096;

static_assert(sizeof(turn_page_layout) <= kPageBytes);
// An atomic that needed a lock would keep that lock outside the shared page, where the other
// process could not see it.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// Not FUTEX_PRIVATE: the word is shared between processes.
long futex(std::atomic<std::uint32_t>& word, int op, std::uint32_t value) {
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, value,
                 nullptr, nullptr, 0);
}

turn_page_layout* map_page(int fd, std::string& error) {
  void* p = mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    error = std::string("cannot map the turn page: ") + std::strerror(errno);
    return nullptr;
  }
  return static_cast<turn_page_layout*>(p);
}

}  // namespace

// Round n owns turns 2n and 2n + 1, and the side that goes first swaps each round: for n = 0 side
// 0 gets turn 0 and side 1 turn 1, for n = 1 side 1 gets turn 2 and side 0 turn 3.
std::uint32_t turn_of(int side, std::uint64_t n) {
  const bool first = (n % 2 == 0) == (side == 0);
  return static_cast<std::uint32_t>(2 * n + (first ? 0 : 1));
}

turn_page::turn_page(turn_page&& other) noexcept
    : fd_(other.fd_), page_(other.page_) {
  other.fd_ = -1;
  other.page_ = nullptr;
}

turn_page& turn_page::operator=(turn_page&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    page_ = other.page_;
    other.fd_ = -1;
    other.page_ = nullptr;
  }
  return *this;
}

turn_page::~turn_page() { release(); }

void turn_page::release() {
  if (page_ != nullptr) munmap(page_, kPageBytes);
  if (fd_ >= 0) close(fd_);
  page_ = nullptr;
  fd_ = -1;
}

bool turn_page::create(std::string& error) {
  release();
  const int fd = memfd_create("parsum-turns", 0);
  if (fd < 0) {
    error = std::string("cannot make the turn page: ") + std::strerror(errno);
    return false;
  }
  // A new memfd has length zero, and touching a mapping beyond the end of its file raises SIGBUS,
  // so it is sized before map_page.
  if (ftruncate(fd, kPageBytes) != 0) {
    error = std::string("cannot size the turn page: ") + std::strerror(errno);
    close(fd);
    return false;
  }
  turn_page_layout* p = map_page(fd, error);
  if (p == nullptr) {
    close(fd);
    return false;
  }
  // A fresh memfd reads as zeros; the atomics start there.
  p->protocol = kLockstepProtocol;
  p->magic = kMagic;
  fd_ = fd;
  page_ = p;
  return true;
}

// On success the object owns `fd` and release closes it; on failure `fd` stays open and remains
// the caller's.
bool turn_page::attach(int fd, std::string& error) {
  release();
  struct stat st {};
  if (fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < kPageBytes) {
    error = "--page-fd " + std::to_string(fd) + " is not a turn page";
    return false;
  }
  turn_page_layout* p = map_page(fd, error);
  if (p == nullptr) return false;
  if (p->magic != kMagic || p->protocol != kLockstepProtocol) {
    error = "the turn page speaks protocol " + std::to_string(p->protocol) +
            ", this build " + std::to_string(kLockstepProtocol);
    munmap(p, kPageBytes);
    return false;
  }
  fd_ = fd;
  page_ = p;
  return true;
}

bool turn_page::wait_for(std::uint32_t turn) {
  for (;;) {
    const std::uint32_t seen = page_->word.load(std::memory_order_acquire);
    if ((seen & kStopBit) != 0) return false;
    if (seen == turn) return true;
    // Returns at once (EAGAIN) if the word is no longer `seen`: a turn
    // handed on between the load and the sleep is never missed.
    futex(page_->word, FUTEX_WAIT, seen);
  }
}

// Succeeds only if the word is exactly `turn`. After a stop the extra bit makes the comparison
// fail, so the bit is never overwritten and the caller gets false.
bool turn_page::hand_on(std::uint32_t turn) {
  std::uint32_t expected = turn;
  const bool handed = page_->word.compare_exchange_strong(
      expected, turn + 1, std::memory_order_acq_rel);
  futex(page_->word, FUTEX_WAKE, 0x7fffffff);
  return handed;
}

void turn_page::stop() {
  page_->word.fetch_or(kStopBit, std::memory_order_acq_rel);
  futex(page_->word, FUTEX_WAKE, 0x7fffffff);
}

std::uint32_t turn_page::turn() const {
  return page_->word.load(std::memory_order_acquire) & ~kStopBit;
}

bool turn_page::stopped() const {
  return (page_->word.load(std::memory_order_acquire) & kStopBit) != 0;
}

}  // namespace parsum
