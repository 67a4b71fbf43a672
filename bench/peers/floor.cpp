// The floor of a thread-per-case run of cli_parse's cases: each body on a thread of its
// own, two threads at a time, and nothing else (no capture, no report).
#include <cstdio>
#include <exception>
#include <functional>
#include <thread>

#include "bench/peers/cases.hpp"

namespace {

void run(std::size_t index, std::exception_ptr& error) {
  try {
    peers::case_functions[index]();
  } catch (...) {
    error = std::current_exception();
  }
}

}  // namespace

int main() {
  bool failed = false;
  for (std::size_t i = 0; i < peers::case_count; i += 2) {
    std::exception_ptr errors[2];
    std::thread first(run, i, std::ref(errors[0]));
    std::thread second;
    if (i + 1 < peers::case_count) second = std::thread(run, i + 1, std::ref(errors[1]));
    first.join();
    if (second.joinable()) second.join();
    for (const std::exception_ptr& error : errors) {
      if (error) failed = true;
    }
  }
  std::puts(failed ? "FAILED" : "ok");
  return failed ? 1 : 0;
}
