// Counting and swallowing report bytes for the journal.
#include "harness/run/journaled_output.hpp"

#include "harness/run/spawn_platform.hpp"

namespace pell::harness::detail {

// The writer's half of the gate (the rescue's half is in rescue_run): both flags are
// stored before the other is read, so one of the two always sees the other.
void JournaledOutput::enter() {
  header_.writing.store(1);
  if (header_.rescue_pending.load() != 0) {
    header_.writing.store(0);
    park_current_thread();
  }
}

std::error_code JournaledOutput::set_foreground(int color) {
  if (skip_ > 0) return {};
  return inner_.set_foreground(color);
}

std::error_code JournaledOutput::reset() {
  if (skip_ > 0) return {};
  return inner_.reset();
}

std::error_code JournaledOutput::write(std::string_view bytes) {
  if (skip_ > 0) {
    const std::uint64_t swallowed = bytes.size() < skip_ ? bytes.size() : skip_;
    skip_ -= swallowed;
    bytes.remove_prefix(static_cast<std::size_t>(swallowed));
    if (bytes.empty()) return {};
  }
  if (held_) {
    pending_ += bytes.size();
    return inner_.write(bytes);
  }
  enter();
  const std::error_code error = inner_.write(bytes);
  if (!error) count_.fetch_add(bytes.size());
  leave();
  return error;
}

std::error_code JournaledOutput::flush() {
  if (!held_) return inner_.flush();
  enter();
  const std::error_code error = inner_.flush();
  if (!error) {
    count_.fetch_add(pending_);
    pending_ = 0;
  }
  leave();
  return error;
}

void JournaledOutput::hold_until_flush() {
  held_ = true;
  inner_.hold_until_flush();
}

}  // namespace pell::harness::detail
