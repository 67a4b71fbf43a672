// The rescue's shared part: who is at fault, what the journal keeps of them, and the
// gate between report writes and a rescue.
#include "harness/rescue/rescue.hpp"

#include <algorithm>
#include <cstring>

#include "harness/capture/case_output.hpp"
#include "harness/faults/backtrace.hpp"
#include "harness/faults/handlers.hpp"
#include "harness/faults/stops.hpp"
#include "harness/platform/system.hpp"

namespace pell::harness::detail {

namespace {

std::atomic<Journal*> armed_journal{nullptr};
std::atomic<RescueSlot*> watched_slots{nullptr};
std::atomic<std::size_t> watched_count{0};
std::atomic<std::int64_t> armed_pid{0};

// A timed-out case thread stops on request before its rescue, so its output is still while
// the rescue copies it, and takes its frames when backtraces are on.
std::atomic<std::uintptr_t> frames_wanted{0};
std::atomic<bool> frames_taken{false};
std::uintptr_t taken_frames[kMaxRescueFrames];
std::size_t taken_frame_count = 0;

thread_local bool rescuing = false;  // this thread claimed the rescue

// A captured output larger than this is cut from the front, keeping what the case printed
// last, just before it broke: the rest of the run needs room too.
constexpr std::uint64_t kMaxCopiedOutput = std::uint64_t{64} << 20;

void copy_culprit(Journal& journal, const RescueSlot& slot, std::uint64_t& top, Culprit& out) {
  out.case_index = slot.case_index.load(std::memory_order_relaxed);
  out.thread_id = slot.thread_id.load(std::memory_order_relaxed);
  out.captured = 0;
  out.output_offset = 0;
  out.output_size = 0;
  out.dropped = 0;
  const std::string* capture = slot.capture.load(std::memory_order_acquire);
  if (capture == nullptr) return;
  // The string lives in the slot, never on a case's stack; its bytes may be damaged, and
  // the copy stops short instead of faulting.
  const char* bytes = capture->data();
  std::uint64_t size = capture->size();
  if (size > kMaxCopiedOutput) {
    out.dropped = size - kMaxCopiedOutput;
    bytes += out.dropped;
    size = kMaxCopiedOutput;
  }
  const std::uint64_t at = journal.reserve_from_top(top, (size + 7) & ~std::uint64_t{7});
  if (at == 0) return;
  out.output_offset = at;
  out.output_size = journal_copy_in(journal.mapping(), at, bytes, static_cast<std::size_t>(size));
  out.captured = 1;
}

[[noreturn]] void hand_over(Journal& journal) {
  start_next_image(journal);
  write_stderr_unbuffered(
      "\nerror: the run could not go on in a fresh image of the program; exit status 101\n");
  end_process_now(101);
}

void record_frames(JournalHeader& header) {
  header.traced = backtraces_enabled() ? 1 : 0;
  header.frame_count = 0;
  if (header.traced == 0) return;
  std::uintptr_t frames[kMaxRescueFrames];
  const std::size_t count = capture_interrupted_frames(frames);
  for (std::size_t i = 0; i < count; ++i) header.frames[i] = frames[i];
  header.frame_count = static_cast<std::uint32_t>(count);
}

// The first failure report of the run carried the note; the journal keeps whose.
void note_first_report_claimed() {
  Journal* const journal = armed_journal.load();
  if (journal == nullptr || thread_owner() == 0) return;
  RescueSlot* const slots = watched_slots.load();
  const std::size_t slot_count = slots == nullptr ? 0 : watched_count.load();
  for (std::size_t i = 0; i < slot_count; ++i) {
    if (slots[i].token.load() == thread_owner()) {
      journal->header().note_claimed_by.store(slots[i].case_index.load() + 1);
      return;
    }
  }
}

// A stop the fault handlers saw, handed to the rescue first.
void rescue_stop(StopCause cause, int signal) {
  rescue_run(cause == StopCause::StackOverflow ? RescueKind::StackOverflow
             : cause == StopCause::Timeout     ? RescueKind::Timeout
             : cause == StopCause::Exit        ? RescueKind::Exit
                                               : RescueKind::Crash,
             signal);
}

}  // namespace

bool arm_rescue(Journal& journal) {
  if (!prepare_next_image(journal)) return false;
  armed_pid.store(current_process_id());
  armed_journal.store(&journal);
  set_first_report_listener(note_first_report_claimed);
  set_stop_handover({rescue_stop, take_own_frames_if_asked});
  return true;
}

void watch_rescue_slots(std::span<RescueSlot> slots) {
  watched_count.store(0);
  watched_slots.store(slots.data());
  watched_count.store(slots.size());
}

void disarm_rescue() {
  armed_journal.store(nullptr);
  watched_count.store(0);
  watched_slots.store(nullptr);
}

bool rescue_armed() { return armed_journal.load() != nullptr; }

void rescue_run(RescueKind kind, int signal, std::span<const std::uintptr_t> culprits) {
  Journal* const journal = armed_journal.load();
  if (journal == nullptr || current_process_id() != armed_pid.load()) return;
  if (!ready_for_next_image(*journal)) return;
  JournalHeader& header = journal->header();
  if (rescuing) {
    // A fault while this thread took its frames or copied an output: go on without them.
    header.frame_count = 0;
    hand_over(*journal);
  }
  std::uintptr_t tokens[kMaxCulprits];
  std::size_t count = 0;
  bool unowned = false;
  if (!culprits.empty()) {
    count = std::min(culprits.size(), kMaxCulprits);
    std::copy_n(culprits.begin(), count, tokens);
  } else if (thread_owner() != 0) {
    tokens[count++] = thread_owner();
  } else if (is_report_thread()) {
    // The driver itself broke, outside any case: nothing it wrote can be trusted to be
    // in the journal in order.
    return;
  } else {
    // A thread no case owns: every case running could have started it.
    unowned = true;
    RescueSlot* const slots = watched_slots.load();
    const std::size_t slot_count = slots == nullptr ? 0 : watched_count.load();
    for (std::size_t i = 0; i < slot_count && count < kMaxCulprits; ++i) {
      const std::uintptr_t token = slots[i].token.load();
      if (token != 0) tokens[count++] = token;
    }
  }
  if (header.rescue_claimed.exchange(1) != 0) park_current_thread();  // the first one wins
  rescuing = true;
  header.rescue_pending.store(1);
  // A report write in flight is one piece, counted as soon as the system takes it; however
  // long a reader leaves it waiting, the next image must start after it, or it would write
  // those bytes again.
  if (!is_report_thread()) {
    while (header.writing.load() != 0) rescue_pause();
  }
  header.rescue_kind = kind;
  header.rescue_signal = signal;
  header.unowned = unowned ? 1 : 0;
  const std::string_view name = current_thread_name();
  header.thread_name_size =
      static_cast<std::uint32_t>(std::min(name.size(), sizeof header.thread_name));
  std::memcpy(header.thread_name, name.data(), header.thread_name_size);
  header.fault_thread_id = current_thread_os_id();
  header.code_anchor = reinterpret_cast<std::uint64_t>(&rescue_run);
  header.frame_count = 0;
  header.traced = 0;
  std::uint64_t top = header.capacity;
  std::uint32_t found = 0;
  RescueSlot* const slots = watched_slots.load();
  const std::size_t slot_count = slots == nullptr ? 0 : watched_count.load();
  for (std::size_t t = 0; t < count; ++t) {
    for (std::size_t i = 0; i < slot_count; ++i) {
      if (slots[i].token.load() != tokens[t]) continue;
      copy_culprit(*journal, slots[i], top, header.culprits[found++]);
      break;
    }
  }
  header.culprit_count = found;
  // A thread of a case already reported (one it left running) has no case left to fail.
  if (found == 0) header.unowned = 1;
  if (kind == RescueKind::Crash) record_frames(header);
  if (kind == RescueKind::Timeout && frames_taken.load() && backtraces_enabled()) {
    header.traced = 1;
    for (std::size_t i = 0; i < taken_frame_count; ++i) header.frames[i] = taken_frames[i];
    header.frame_count = static_cast<std::uint32_t>(taken_frame_count);
  }
  hand_over(*journal);
}

std::size_t handed_descriptors(const Journal& journal, std::int64_t (&out)[kMaxHandedDescriptors]) {
  std::size_t count = 0;
  out[count++] = static_cast<std::int64_t>(journal.mapping().handle);
  // The outputs handed on open: the report's own descriptor, a log file or report copy
  // that is not a regular file.
  for (const std::atomic<std::int64_t>& handed : journal.header().handed) {
    const std::int64_t handle = handed.load();
    if (handle >= 0 && count < kMaxHandedDescriptors) out[count++] = handle;
  }
  return count;
}

namespace {

template <class Matches>
RunningCase find_running_case(Matches matches) {
  RescueSlot* const slots = watched_slots.load();
  const std::size_t slot_count = slots == nullptr ? 0 : watched_count.load();
  for (std::size_t i = 0; i < slot_count; ++i) {
    const std::uintptr_t token = slots[i].token.load();
    if (token != 0 && matches(slots[i])) return {token, slots[i].started_ns.load()};
  }
  return {};
}

}  // namespace

RunningCase running_case(std::uintptr_t token) {
  return find_running_case([&](const RescueSlot& slot) { return slot.token.load() == token; });
}

RunningCase running_case_on_thread(std::uint64_t thread_id) {
  return find_running_case(
      [&](const RescueSlot& slot) { return thread_id != 0 && slot.thread_id.load() == thread_id; });
}

bool halt_for_rescue(std::uintptr_t handle, std::uintptr_t token) {
  constexpr int kPatienceMilliseconds = 200;
  frames_taken.store(false);
  frames_wanted.store(token);
  if (!request_park(handle, token)) return false;
  for (int waited = 0; !frames_taken.load() && waited < kPatienceMilliseconds; ++waited)
    rescue_pause();
  return frames_taken.load();
}

bool take_own_frames_if_asked() {
  if (thread_owner() == 0 || frames_wanted.load() != thread_owner()) return false;
  taken_frame_count = backtraces_enabled() ? capture_interrupted_frames(taken_frames) : 0;
  frames_taken.store(true);
  return true;
}

}  // namespace pell::harness::detail
