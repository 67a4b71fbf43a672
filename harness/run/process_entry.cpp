// The process's way in, which a test main calls: readies the standard streams, reads the
// process's own arguments and environment, starts the run (start.cpp) and ends the
// process with its status.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "harness/faults/handlers.hpp"
#include "harness/options/options.hpp"
#include "harness/platform/system.hpp"
#include "harness/run/start.hpp"
#include "harness/run/start_config.hpp"

namespace pell::harness {

namespace {

// What C stdio still holds goes out, unless a case left behind (parked after a crash,
// or still running) holds a stream's lock: waiting for it would hang the exit.
void flush_standard_streams() {
#ifdef _WIN32
  std::fflush(nullptr);
#else
  for (std::FILE* stream : {stdout, stderr}) {
    if (::ftrylockfile(stream) != 0) continue;
    ::fflush_unlocked(stream);
    ::funlockfile(stream);
  }
#endif
}

}  // namespace

void run_registered_tests(const TestCase* const* registry, std::size_t length) {
  run_registered_tests(registry, length, StartConfig{});
}

void run_registered_tests(const TestCase* const* registry, std::size_t length,
                          const StartConfig& config) {
  detail::reserve_standard_descriptors();
  detail::ignore_broken_pipe_signal();
  detail::use_binary_standard_streams();
  const std::optional<std::vector<std::string>> args = process_args();
  if (!args) {
    // Running every case would ignore what was asked (a listing, a filter, a refusal).
    detail::write_stderr_unbuffered(
        "error: cannot read this program's command line (no argument vector from the C "
        "library and no /proc/self/cmdline); nothing was run\n");
    std::exit(101);
  }
  const detail::StartResult result = detail::start_run(
      *args, process_env, std::span<const TestCase* const>(registry, length), config,
      /*owns_process=*/true);
  if (result.abandoned_threads) {
    // Cases left running may still use the process's static objects; ending without
    // destroying them keeps those cases from touching freed memory on the way out.
    flush_standard_streams();
    std::_Exit(result.status);
  }
  std::exit(result.status);
}

}  // namespace pell::harness
