// parsum-sweep-slowed: parsum-sweep with every kernel's timed calls made a
// known factor slower, a NEW of known slowness for `parsum-sweep ab` (its
// tests, and the measurement of the smallest change it finds); never a
// result. PARSUM_TEST_SLOWDOWN=F, F above 1 and at most 10, is the factor;
// unset or out of range, the kernels keep their speed and nothing is said.
// PARSUM_TEST_REREAD=F, F above 1 and at most 2, is a slower change of the
// work itself instead: each timed kernel sample is followed by the same
// kernel, at the same thread count, over the first (F - 1) of the
// elements again, and its time is added, so the data is really read a
// second time in part (a fork-join kernel pays its start once more, so at
// small sizes the factor is larger than F: the session measures what it
// is). Built in tests/ only, so that no release program carries a way to
// slow its own timed loop.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "parsum/kernels/production.h"
#include "parsum/sweep/measure/run.h"
#include "parsum/sweep/lockstep_worker.h"
#include "parsum/sweep/program.h"
#include "parsum/sweep/turn_page.h"

namespace {

std::optional<double> slowdown_from_environment() {
  const char* text = std::getenv("PARSUM_TEST_SLOWDOWN");
  if (text == nullptr) return std::nullopt;
  char* end = nullptr;
  const double f = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(f > 1.0 && f <= 10.0)) {
    return std::nullopt;
  }
  return f;
}

// Forwards to the real runner; a kernel's timed calls (not the references',
// not a counted round's) take `factor` times as long, by spinning on the
// runner's clock after them, so the sweep's time budget pays for them too.
class slowed_runner final : public parsum::sweep_runner {
 public:
  slowed_runner(parsum::sweep_runner& real, double factor)
      : real_(real), factor_(factor) {}

  std::vector<int> prepare(std::uint32_t threads) override {
    return real_.prepare(threads);
  }
  std::vector<int> assumed_cpus(std::uint32_t threads) override {
    return real_.assumed_cpus(threads);
  }
  bool placement_held() override { return real_.placement_held(); }
  parsum::timed_run run(const parsum::run_request& request) override {
    parsum::timed_run r = real_.run(request);
    if (request.what != parsum::run_request::source::kernel) return r;
    const double until =
        real_.now() + r.seconds * request.calls * (factor_ - 1.0);
    while (real_.now() < until) {
    }
    r.seconds *= factor_;
    return r;
  }
  double now() override { return real_.now(); }
  std::optional<parsum::counted_round> count(
      const parsum::run_request& request) override {
    return real_.count(request);
  }
  parsum::cpu_snapshot cpu_times() override { return real_.cpu_times(); }

 private:
  parsum::sweep_runner& real_;
  const double factor_;
};

std::optional<double> reread_from_environment() {
  const char* text = std::getenv("PARSUM_TEST_REREAD");
  if (text == nullptr) return std::nullopt;
  char* end = nullptr;
  const double f = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(f > 1.0 && f <= 2.0)) return std::nullopt;
  return f;
}

// Forwards to the real runner; a kernel's timed sample also reads the
// first (factor - 1) of its elements again, timed into the sample.
class reread_runner final : public parsum::sweep_runner {
 public:
  reread_runner(parsum::sweep_runner& real, double factor)
      : real_(real), factor_(factor) {}

  std::vector<int> prepare(std::uint32_t threads) override {
    return real_.prepare(threads);
  }
  std::vector<int> assumed_cpus(std::uint32_t threads) override {
    return real_.assumed_cpus(threads);
  }
  bool placement_held() override { return real_.placement_held(); }
  parsum::timed_run run(const parsum::run_request& request) override {
    parsum::timed_run r = real_.run(request);
    if (request.what != parsum::run_request::source::kernel) return r;
    parsum::run_request again = request;
    again.warm = false;
    again.elements = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(static_cast<double>(request.elements) *
                                      (factor_ - 1.0)));
    // Its sum is of a prefix, not the one expected: only its time counts.
    r.seconds += real_.run(again).seconds;
    return r;
  }
  double now() override { return real_.now(); }
  std::optional<parsum::counted_round> count(
      const parsum::run_request& request) override {
    return real_.count(request);
  }
  parsum::cpu_snapshot cpu_times() override { return real_.cpu_times(); }

 private:
  parsum::sweep_runner& real_;
  const double factor_;
};

}  // namespace

int main(int argc, char* argv[]) {
  parsum::runner_decorator slowed;
  if (const std::optional<double> factor = slowdown_from_environment()) {
    slowed.wrap = [f = *factor](parsum::sweep_runner& real) {
      return std::make_unique<slowed_runner>(real, f);
    };
    char text[32];
    std::snprintf(text, sizeof text, "%g", *factor);
    slowed.warning = "PARSUM_TEST_SLOWDOWN=" + std::string(text) +
                     " is set: every kernel was made that many times "
                     "slower, for a test; these figures are not the kernels'";
  } else if (const std::optional<double> reread = reread_from_environment()) {
    slowed.wrap = [f = *reread](parsum::sweep_runner& real) {
      return std::make_unique<reread_runner>(real, f);
    };
    char text[32];
    std::snprintf(text, sizeof text, "%g", *reread);
    slowed.warning = "PARSUM_TEST_REREAD=" + std::string(text) +
                     " is set: every kernel sample read part of its data "
                     "twice, for a test; these figures are not the kernels'";
  }
  if (argc > 1 && std::string_view(argv[1]) == parsum::kWorkerCommand) {
    return parsum::lockstep_worker_program(argc - 1, argv + 1,
                                           parsum::kernel_catalogue(),
                                           std::cout, std::cerr, slowed);
  }
  return parsum::sweep_program(argc, argv, parsum::kernel_catalogue(),
                               std::cout, std::cerr,
                               isatty(STDERR_FILENO) == 1, slowed);
}
