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

// F from the environment variable `name`, above 1 and at most `most`;
// none when unset or out of range, so that nothing changes unasked.
std::optional<double> factor_from_environment(const char* name, double most) {
  const char* text = std::getenv(name);
  if (text == nullptr) return std::nullopt;
  char* end = nullptr;
  const double f = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(f > 1.0 && f <= most)) {
    return std::nullopt;
  }
  return f;
}

// Forwards everything to the real runner; a slower one overrides run().
class forwarding_runner : public parsum::sweep_runner {
 public:
  forwarding_runner(parsum::sweep_runner& real, double factor)
      : real_(real), factor_(factor) {}

  std::vector<int> prepare(std::uint32_t threads) override {
    return real_.prepare(threads);
  }
  std::vector<int> assumed_cpus(std::uint32_t threads) override {
    return real_.assumed_cpus(threads);
  }
  bool placement_held() override { return real_.placement_held(); }
  parsum::timed_run run(const parsum::run_request& request) override {
    return real_.run(request);
  }
  double now() override { return real_.now(); }
  std::optional<parsum::counted_round> count(
      const parsum::run_request& request) override {
    return real_.count(request);
  }
  parsum::cpu_snapshot cpu_times() override { return real_.cpu_times(); }

 protected:
  parsum::sweep_runner& real_;
  const double factor_;
};

// A kernel's timed calls (not the references', not a counted round's)
// take `factor` times as long, by spinning on the runner's clock after
// them, so the sweep's time budget pays for them too.
class slowed_runner final : public forwarding_runner {
 public:
  using forwarding_runner::forwarding_runner;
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
};

// A kernel's timed sample also reads the first (factor - 1) of its
// elements again, timed into the sample.
class reread_runner final : public forwarding_runner {
 public:
  using forwarding_runner::forwarding_runner;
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
};

// The decorator of `Runner` at `factor`, with the warning every run of it
// prints: "NAME=F is set: every kernel <what>, for a test; ...".
template <class Runner>
parsum::runner_decorator decorator(const char* name, double factor,
                                   const std::string& what) {
  parsum::runner_decorator d;
  d.wrap = [factor](parsum::sweep_runner& real) {
    return std::make_unique<Runner>(real, factor);
  };
  char text[32];
  std::snprintf(text, sizeof text, "%g", factor);
  d.warning = std::string(name) + "=" + text + " is set: every kernel " +
              what + ", for a test; these figures are not the kernels'";
  return d;
}

}  // namespace

int main(int argc, char* argv[]) {
  parsum::runner_decorator slowed;
  if (const auto f = factor_from_environment("PARSUM_TEST_SLOWDOWN", 10.0)) {
    slowed = decorator<slowed_runner>("PARSUM_TEST_SLOWDOWN", *f,
                                      "was made that many times slower");
  } else if (const auto r = factor_from_environment("PARSUM_TEST_REREAD", 2.0)) {
    slowed = decorator<reread_runner>("PARSUM_TEST_REREAD", *r,
                                      "sample read part of its data twice");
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
