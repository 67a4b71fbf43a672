// The run's journal: what the report has received so far, kept in a memory file of its
// own, apart from the heap and every case's stack. When a case breaks the process that
// runs it, a fresh image of the program reads the journal, brings every report writer
// back to where it was and finishes the run (rescue.hpp).
//
// Layout: a fixed header at offset 0, then records appended by the driver thread one
// after another (plain memory writes, published by one release store of `committed`).
// A rescue writes the output of the cases at fault at the top end of the mapping, so it
// never meets an append in flight.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/reports/outcome.hpp"

namespace pell::harness::detail {

/// The report outputs whose bytes the journal counts.
enum class JournaledStream : std::uint8_t { Report, Log, Xml };
inline constexpr std::size_t kJournaledStreams = 3;

/// What made the process hand the run over to a fresh image.
enum class RescueKind : std::uint32_t {
  None = 0,
  Crash,          ///< a fatal signal or unhandled exception; `signal` says which
  Timeout,        ///< cases ran past PELL_TEST_TIMEOUT
  Exit,           ///< std::exit or std::quick_exit while the run was in progress
  StackOverflow,  ///< a case thread ran out of stack
};

inline constexpr std::size_t kMaxCulprits = 64;
inline constexpr std::size_t kMaxRescueFrames = 128;

/// A case the rescue holds responsible, with what it had captured (in the mapping).
struct Culprit {
  std::uint32_t case_index;
  std::uint32_t captured;  ///< 1 when `output_*` hold its captured output
  std::uint64_t thread_id;
  std::uint64_t output_offset;
  std::uint64_t output_size;
  std::uint64_t dropped;  ///< bytes printed before the kept ones, left out for room
};

/// A point where every byte the writers had made was taken by the system: the records
/// published by then and each output's count. A fresh image brings its writers past the
/// events before it without writing anything, so a rescue costs what is left to write,
/// not the whole report again.
struct ReplayMark {
  std::uint64_t committed;
  std::uint64_t taken[kJournaledStreams];
};

/// The fixed start of the mapping. Everything in it is plain data or a lock-free atomic,
/// so a signal handler may write it and the next image may read it.
struct JournalHeader {
  char magic[8];
  std::uint32_t version;
  std::uint32_t header_size;
  std::uint64_t capacity;
  std::uint64_t fingerprint;  ///< of the plan: the next image must make the same one
  std::int64_t pid;           ///< of the process it belongs to (an exec keeps it)
  /// The process that created it. Where each image is a new process (Windows), that one
  /// stays until the run ends and ends with the last image's status.
  std::int64_t first_pid;
  // What the first image decided from its process state, which a case may have changed
  // since: the next image takes these instead of deciding again.
  std::int64_t start_ns;  ///< the run's start on the steady clock
  std::uint64_t seed;
  std::uint32_t has_seed;
  std::uint32_t use_color;  ///< the report is colored
  std::uint64_t threads;    ///< cases run at once
  /// Descriptor 1 points at standard error for the run (JSON, JUnit): the report's own
  /// descriptor is its only way to standard output.
  std::uint32_t report_diverted;
  std::uint32_t fixed_checksum;  ///< of everything above

  std::atomic<std::uint32_t> fruitless;  ///< fresh images in a row that reported no case
  std::atomic<std::uint64_t> reported;   ///< cases reported when the last image resumed
  std::atomic<std::uint64_t> committed;  ///< record bytes published after the header
  std::atomic<std::uint64_t> output_bytes[kJournaledStreams];
  std::atomic<std::uint32_t> writing;          ///< the driver is inside a report write
  std::atomic<std::uint32_t> rescue_pending;   ///< a rescue is on its way: no more writes
  std::atomic<std::uint32_t> note_claimed_by;  ///< case index + 1 whose report took the note

  // The rescue: claimed by the first thread that needs one, filled, then handed over.
  std::atomic<std::uint32_t> rescue_claimed;
  RescueKind rescue_kind;
  std::int32_t rescue_signal;
  std::uint32_t culprit_count;
  std::uint32_t frame_count;  ///< frames of the first culprit's thread, with backtraces on
  Culprit culprits[kMaxCulprits];
  std::uint64_t frames[kMaxRescueFrames];
  std::uint64_t code_anchor;  ///< where this image placed its own code (frames are relative)
  std::uint32_t traced;       ///< backtraces were on, so `frames` were taken
  std::uint32_t unowned;      ///< the thread at fault ran for no case
  char thread_name[64];       ///< the thread at fault
  std::uint32_t thread_name_size;
  std::uint64_t fault_thread_id;  ///< its OS id: a case's own thread, or one it started
  std::uint32_t unowned_faults;   ///< faults no case was held responsible for, so far
  /// Each output's descriptor (or Windows handle) when the next image is handed it open:
  /// the report's own duplicate of standard output, and a log file or XML_OUTPUT_FILE that
  /// is not a regular file (a device, a pipe, a FIFO, a terminal), which cannot be reopened
  /// where it was; -1 when the next image opens the output itself.
  std::atomic<std::int64_t> handed[kJournaledStreams];
  /// Where each image is a new process (Windows): the next image, started suspended by a
  /// later image that then ends, as handles in the first process's table (0 when none).
  /// The first resumes it once its predecessor has ended, so that only two processes of
  /// the run ever run.
  std::atomic<std::int64_t> successor_process;
  std::atomic<std::int64_t> successor_thread;
  /// Where the report stood after the last event it showed whole, kept twice so that the
  /// one being written never is the one a fresh image reads: `mark` is 0 before the
  /// first, else 1 + the slot of the latest.
  ReplayMark marks[2];
  std::atomic<std::uint32_t> mark;
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the journal is written from signal handlers");

/// What a new journal records of its run.
struct RunDecisions {
  std::uint64_t fingerprint = 0;  ///< of the plan: what the command line, settings and cases fix
  std::int64_t start_ns = 0;
  std::optional<std::uint64_t> seed;
  bool use_color = false;
  std::uint64_t threads = 1;
  bool report_diverted = false;
};

/// One event as the report received it.
struct JournalEvent {
  enum class Type : std::uint8_t { Started = 1, RunningLong = 2, Finished = 3 };
  Type type = Type::Started;
  std::uint32_t case_index = 0;
  std::int64_t started_ns = 0;  ///< Started only: on the steady clock
  // Finished only:
  TestOutcome::Kind kind = TestOutcome::Kind::Ok;
  std::optional<Duration> exec_time;  ///< the case's measured time, where the run measured it
  // Both in the mapping, and not yet checked: a reader checks the text it uses
  // (text_intact), so a replay pays only for what it reads.
  std::string_view message;
  std::string_view output;
  std::uint32_t text_checksum = 0;
  std::uint64_t end = 0;  ///< where the record ends among the records (a mark's `committed`)

  /// Whether `message` and `output` are as they were appended.
  bool text_intact() const;
};

/// The memory the journal lives in: a memory file (Linux) or a file mapping (Windows).
struct JournalMapping {
  char* base = nullptr;
  std::size_t capacity = 0;
  std::intptr_t handle = -1;  ///< the descriptor or the mapping's handle
};

/// The journal of one run, shared by the images that finish it.
class Journal {
 public:
  /// A new journal for a run; null when the system gives no room for one (the run then
  /// goes without rescue). `capacity` is address space: pages are taken as records fill it.
  static std::unique_ptr<Journal> create(const RunDecisions& decisions,
                                         std::size_t capacity = std::size_t{1} << 30);
  /// The journal the image before this one handed over as `handle_text`; null with the
  /// reason in `why` when it is not a journal of this process.
  static std::unique_ptr<Journal> adopt(std::string_view handle_text, std::string& why);

  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  JournalHeader& header() const { return *reinterpret_cast<JournalHeader*>(mapping_.base); }
  const JournalMapping& mapping() const { return mapping_; }
  /// How the next image finds the journal: the descriptor or handle as decimal text.
  std::string handle_text() const;
  /// The journal now belongs to the process `pid` (a next image that is a new process,
  /// as on Windows); async-signal-safe.
  void hand_to_process(std::int64_t pid);

  /// Appends an event; false when the journal is full (the run then goes on without
  /// rescue). Called by the driver thread only.
  /// `started_ns`: the case's start on the steady clock, where reports show times.
  bool append_started(std::uint32_t case_index, std::optional<std::int64_t> started_ns);
  bool append_running_long(std::uint32_t case_index);
  /// `kept`, when given, is pointed at the journal's copy of the case's output, which lives
  /// as long as the process (empty when the output was not kept).
  bool append_finished(std::uint32_t case_index, const FinishedTest& test, bool keep_output,
                       std::string_view* kept = nullptr);
  bool full() const { return full_; }

  /// Records that the report has shown every event appended so far and each output's
  /// system has taken every byte made for them. Called by the driver thread only.
  void mark_shown();
  /// The latest mark; nullopt before the first.
  std::optional<ReplayMark> replay_mark() const;

  /// Every event published so far, their records checked (their text is checked where it
  /// is read); nullopt with the reason in `why` when the records are damaged.
  std::optional<std::vector<JournalEvent>> events(std::string& why) const;
  /// What a rescue copied of a culprit's output.
  std::string culprit_output(const Culprit& culprit) const;

  /// Where a rescue may put `size` bytes of output without meeting the records: below
  /// `top` (the top of the space still free), or 0 when there is no room.
  std::uint64_t reserve_from_top(std::uint64_t& top, std::uint64_t size) const;

 private:
  explicit Journal(JournalMapping mapping) : mapping_(mapping) {}
  /// Where the record's output went; null when the journal is full.
  const char* append(JournalEvent::Type type, std::uint32_t case_index, TestOutcome::Kind kind,
                     const std::optional<Duration>& exec_time, std::string_view message,
                     std::string_view output);

  JournalMapping mapping_;
  bool full_ = false;
};

/// The checksum of the journal's records and header.
std::uint32_t journal_checksum(const void* bytes, std::size_t size,
                               std::uint32_t seed = 2166136261u);

// The platform's part (journal_posix.cpp, journal_windows.cpp).

/// Creates a shared mapping of up to `capacity` bytes, zeroed; false when there is none.
bool create_journal_mapping(std::size_t capacity, JournalMapping& mapping);
/// Maps the journal handed over as `handle`; false when it is not one.
bool adopt_journal_mapping(std::intptr_t handle, JournalMapping& mapping);
void release_journal_mapping(JournalMapping& mapping);
/// Copies `size` bytes from `source`, which may be damaged memory, to `offset` in the
/// mapping; returns how many arrived. Async-signal-safe: a bad address ends the copy
/// instead of faulting.
std::size_t journal_copy_in(const JournalMapping& mapping, std::uint64_t offset, const void* source,
                            std::size_t size);

}  // namespace pell::harness::detail
