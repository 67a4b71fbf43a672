// The next image on Windows: not yet started, so runs there go without rescue.
#ifdef _WIN32

#include <windows.h>

#include "harness/run/rescue.hpp"
#include "harness/run/resume.hpp"

namespace harness::detail {

bool prepare_next_image(const Journal&) { return false; }

void start_next_image(const Journal&) {}

void rescue_pause() { Sleep(1); }

void forget_handed_over_journal() {}

bool arm_case_time_limit(std::chrono::nanoseconds, std::uintptr_t) { return false; }

void disarm_case_time_limit() {}

void relocate_frames(std::span<std::uintptr_t>, std::uint64_t) {}

}  // namespace harness::detail

#endif  // _WIN32
