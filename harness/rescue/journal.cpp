// The journal's layout: the header, appending events and reading them back.
#include "harness/rescue/journal.hpp"

#include <charconv>
#include <cstring>
#include <new>

#include "harness/platform/system.hpp"

namespace pell::harness::detail {

namespace {

// Keeps the run's events as checksummed records in a shared mapping, so that a fresh image can
// replay them. One image creates the mapping and appends; the next adopts it by its handle, after
// checking the header, and decodes the records in order. `committed` ties the two sides together:
// append fills the bytes past it and then stores the new value with release, and events loads it
// with acquire before it reads a record. Marks note how far the report had got, and a culprit's
// output takes space from the far end down.
constexpr char kMagic[8] = {'P', 'E', 'L', 'L', 'J', 'R', 'N', 'L'};
constexpr std::uint32_t kVersion = 5;
// Rounds up to whole blocks of 4096 bytes: a header of 5000 bytes would give 9095 / 4096 = 2
// blocks, so records would start at 8192.
constexpr std::size_t kHeaderSize = (sizeof(JournalHeader) + 4095) / 4096 * 4096;

// One record: a head of one word; then, when the case has a time to keep (a start or a
// duration, only where reports show times), a word for it; then, when it carries text (a
// failure's message, a case's output), their sizes and the bytes, padded to 8. A passing
// case costs two words: its start and its end.
//
// The head: bits 0-1 the type, 2-4 the outcome, 5 a time follows, 6 text follows, 16-31 a
// checksum of the record (taken with these bits 0), 32-63 the case's index. The head's
// checksum covers the sizes and the text's own checksum, not the text: a replay checks
// only the text it reads.
constexpr std::uint64_t kHasTime = 1u << 5;
constexpr std::uint64_t kHasText = 1u << 6;
constexpr std::uint64_t kChecksumBits = std::uint64_t{0xffff} << 16;

struct RecordText {
  std::uint32_t message_size;
  std::uint32_t checksum;  ///< of the message and the output
  std::uint64_t output_size;
};
static_assert(sizeof(RecordText) == 16);

// Folds the mix to 16 bits and returns them already in place in the head. Those bits are masked
// out of the input, so append can pass a head without them and events one that has them, and both
// get the same value. An absent time or text must be passed as zeros.
std::uint64_t record_checksum(std::uint64_t head, std::uint64_t time, const RecordText& text) {
  const std::uint64_t mixed = (head & ~kChecksumBits) * 0x9e3779b97f4a7c15ull ^
                              time * 0xc2b2ae3d27d4eb4full ^
                              (text.output_size + text.message_size) * 0x165667b19e3779f9ull ^
                              (std::uint64_t{text.message_size} << 32 | text.checksum);
  const std::uint64_t folded = mixed ^ (mixed >> 32);
  return ((folded ^ (folded >> 16)) & 0xffff) << 16;
}

// Rounds up to a multiple of 8: 13 gives 20 & ~7 = 16, and 16 stays 16. Record sizes are therefore
// multiples of 8, and every head starts on an eight-byte boundary.
constexpr std::uint64_t align8(std::uint64_t size) { return (size + 7) & ~std::uint64_t{7}; }

// Covers just the bytes before the field, so the atomics and rescue data after it may change
// freely, while a change to an earlier field needs a new checksum.
std::uint32_t fixed_checksum(const JournalHeader& header) {
  return journal_checksum(&header, offsetof(JournalHeader, fixed_checksum));
}

}  // namespace

// The result depends on the seed, so writer and reader must pass the same one: 1 for record text,
// the default for the header. Of 45 bytes, one block of 32 goes through the lanes, then one word
// of 8, then 5 single bytes.
std::uint32_t journal_checksum(const void* bytes, std::size_t size, std::uint32_t seed) {
  // Four independent lanes of eight bytes: the passing path checks every record it
  // appends, and a fresh image every text it reads.
  const auto* data = static_cast<const unsigned char*>(bytes);
  constexpr std::uint64_t kPrime = 0x100000001b3ull;
  std::uint64_t lanes[4] = {seed, seed ^ 0x9e3779b97f4a7c15ull, seed ^ 0xc2b2ae3d27d4eb4full,
                            seed ^ 0x165667b19e3779f9ull};
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      std::uint64_t word;
      std::memcpy(&word, data + i + lane * 8, sizeof word);
      lanes[lane] = (lanes[lane] ^ word) * kPrime;
      lanes[lane] ^= lanes[lane] >> 29;
    }
  }
  std::uint64_t hash = lanes[0];
  for (std::size_t lane = 1; lane < 4; ++lane) hash = (hash ^ lanes[lane]) * kPrime;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    hash = (hash ^ word) * kPrime;
    hash ^= hash >> 29;
  }
  for (; i < size; ++i) hash = (hash ^ data[i]) * kPrime;
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

std::unique_ptr<Journal> Journal::create(const RunDecisions& decisions, std::size_t capacity) {
  JournalMapping mapping;
  // Address space only: pages of a memory file are taken when first written, so a run
  // whose reports hold little output touches a few of them.
  if (!create_journal_mapping(capacity, mapping)) return nullptr;
  if (mapping.capacity < kHeaderSize + 64 * 1024) {
    // No Journal owns the mapping yet, so this path has to release it by hand.
    release_journal_mapping(mapping);
    return nullptr;
  }
  auto* header = new (mapping.base) JournalHeader{};
  std::memcpy(header->magic, kMagic, sizeof kMagic);
  header->version = kVersion;
  header->header_size = static_cast<std::uint32_t>(kHeaderSize);
  header->capacity = mapping.capacity;
  header->fingerprint = decisions.fingerprint;
  header->pid = current_process_id();
  header->first_pid = header->pid;
  header->start_ns = decisions.start_ns;
  header->seed = decisions.seed.value_or(0);
  header->has_seed = decisions.seed ? 1 : 0;
  header->use_color = decisions.use_color ? 1 : 0;
  header->threads = decisions.threads;
  header->report_diverted = decisions.report_diverted ? 1 : 0;
  // Taken once every field it covers is set; the handles below lie outside it. They start at -1
  // because 0 is a valid descriptor.
  header->fixed_checksum = fixed_checksum(*header);
  for (std::atomic<std::int64_t>& handle : header->handed) handle.store(-1);
  return std::unique_ptr<Journal>(new Journal(mapping));
}

std::unique_ptr<Journal> Journal::adopt(std::string_view handle_text, std::string& why) {
  std::intptr_t handle = -1;
  const auto [end, error] =
      std::from_chars(handle_text.data(), handle_text.data() + handle_text.size(), handle);
  // `12x` stops from_chars before the end, `-1` parses but is negative, and empty text yields an
  // error: all three are refused.
  if (error != std::errc{} || end != handle_text.data() + handle_text.size() || handle < 0) {
    why = "the handle `" + std::string(handle_text) + "` is not a number";
    return nullptr;
  }
  JournalMapping mapping;
  if (!adopt_journal_mapping(handle, mapping)) {
    why = "the handle " + std::string(handle_text) + " does not lead to a journal";
    return nullptr;
  }
  // Owned from here on, so each refusal below releases the mapping through the destructor.
  std::unique_ptr<Journal> journal(new Journal(mapping));
  const JournalHeader& header = journal->header();
  // The capacity is tested first because the other tests read the header, which a shorter mapping
  // would not hold in full.
  if (mapping.capacity < kHeaderSize || std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 ||
      header.version != kVersion || header.header_size != kHeaderSize ||
      header.capacity != mapping.capacity || header.fixed_checksum != fixed_checksum(header)) {
    why = "its header is damaged";
    return nullptr;
  }
  if (header.pid != current_process_id()) {
    why = "it belongs to another process";
    return nullptr;
  }
  return journal;
}

Journal::~Journal() { release_journal_mapping(mapping_); }

std::string Journal::handle_text() const { return std::to_string(mapping_.handle); }

// `pid` lies within the checksummed part, so the checksum is redone with it; otherwise adopt would
// reject the header as damaged.
void Journal::hand_to_process(std::int64_t pid) {
  JournalHeader& head = header();
  head.pid = pid;
  head.fixed_checksum = fixed_checksum(head);
}

// Ok only fills the outcome field of a start. The start time travels in the record's time word as
// a Duration count, and events turns it back into `started_ns`, or 0 when there was none.
bool Journal::append_started(std::uint32_t case_index, std::optional<std::int64_t> started_ns) {
  return append(JournalEvent::Type::Started, case_index, TestOutcome::Kind::Ok,
                started_ns ? std::optional<Duration>(Duration(*started_ns)) : std::nullopt, {},
                {}) != nullptr;
}

bool Journal::append_running_long(std::uint32_t case_index) {
  return append(JournalEvent::Type::RunningLong, case_index, TestOutcome::Kind::Ok, std::nullopt,
                {}, {}) != nullptr;
}

// A failure's output is stored whatever `keep_output` says. When the append fails, `kept` is left
// untouched; otherwise it views the mapping rather than `test`, so it can outlive `test.output`.
bool Journal::append_finished(std::uint32_t case_index, const FinishedTest& test, bool keep_output,
                              std::string_view* kept) {
  const bool failure = test.outcome.is_failure();
  const std::string_view output =
      failure || keep_output ? std::string_view(test.output) : std::string_view();
  // The measured time: with time limits it is the time reports show too.
  const std::optional<Duration>& time = test.run_time ? test.run_time : test.exec_time;
  const char* const copy = append(JournalEvent::Type::Finished, case_index, test.outcome.kind, time,
                                  test.outcome.message, output);
  if (copy == nullptr) return false;
  if (kept != nullptr) *kept = std::string_view(copy, output.size());
  return true;
}

void Journal::mark_shown() {
  JournalHeader& head = header();
  const std::uint32_t latest = head.mark.load(std::memory_order_relaxed);
  // The slot not in use: a process replaced halfway through leaves the latest whole.
  const std::uint32_t slot = latest == 1 ? 1 : 0;
  ReplayMark& mark = head.marks[slot];
  mark.committed = head.committed.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < kJournaledStreams; ++i)
    mark.taken[i] = head.output_bytes[i].load(std::memory_order_relaxed);
  // Published after the slot is filled. `mark` goes 0, 1, 2, 1, 2 and so on, while the slot
  // written goes 0, 1, 0, 1.
  head.mark.store(slot + 1, std::memory_order_release);
}

std::optional<ReplayMark> Journal::replay_mark() const {
  const JournalHeader& head = header();
  const std::uint32_t latest = head.mark.load(std::memory_order_acquire);
  if (latest != 1 && latest != 2) return std::nullopt;
  return head.marks[latest - 1];
}

// Writes past `committed` and moves it last, so a process that dies partway leaves only bytes that
// events does not read. A finished case with a time and 10 bytes of output takes 8 + 8 + align8(16
// + 10) = 48 bytes.
const char* Journal::append(JournalEvent::Type type, std::uint32_t case_index,
                            TestOutcome::Kind kind, const std::optional<Duration>& exec_time,
                            std::string_view message, std::string_view output) {
  if (full_) return nullptr;
  JournalHeader& head = header();
  const std::uint64_t at = head.committed.load(std::memory_order_relaxed);
  const bool has_text = !message.empty() || !output.empty();
  const std::uint64_t size =
      8 + (exec_time ? 8 : 0) +
      (has_text ? align8(sizeof(RecordText) + message.size() + output.size()) : 0);
  if (message.size() > UINT32_MAX || size > mapping_.capacity - kHeaderSize - at) {
    // Sticky: after one event that does not fit, even a small one is refused, so the records never
    // have a gap in the middle.
    full_ = true;
    return nullptr;
  }
  char* place = mapping_.base + kHeaderSize + at;
  std::uint64_t record = static_cast<std::uint64_t>(type) | static_cast<std::uint64_t>(kind) << 2 |
                         (exec_time ? kHasTime : 0) | (has_text ? kHasText : 0) |
                         std::uint64_t{case_index} << 32;
  const std::uint64_t time = exec_time ? static_cast<std::uint64_t>(exec_time->count()) : 0;
  char* body = place + 8;
  if (exec_time) {
    std::memcpy(body, &time, sizeof time);
    body += sizeof time;
  }
  RecordText text{};
  if (has_text) {
    char* const message_copy = body + sizeof text;
    char* const output_copy = message_copy + message.size();
    if (!message.empty()) std::memcpy(message_copy, message.data(), message.size());
    if (!output.empty()) std::memcpy(output_copy, output.data(), output.size());
    text = RecordText{static_cast<std::uint32_t>(message.size()),
                      journal_checksum(message_copy, message.size() + output.size(), 1),
                      output.size()};
    std::memcpy(body, &text, sizeof text);
    body = output_copy;
  }
  record |= record_checksum(record, time, text);
  std::memcpy(place, &record, sizeof record);
  head.committed.store(at + size, std::memory_order_release);
  return body;
}

bool JournalEvent::text_intact() const {
  if (message.empty() && output.empty()) return true;
  // The output follows the message in the record.
  return journal_checksum(message.data(), message.size() + output.size(), 1) == text_checksum;
}

// One bad record drops the whole result: sizes lead from record to record, so nothing after a
// damaged one can be located.
std::optional<std::vector<JournalEvent>> Journal::events(std::string& why) const {
  const JournalHeader& head = header();
  const std::uint64_t committed = head.committed.load(std::memory_order_acquire);
  if (committed > mapping_.capacity - kHeaderSize) {
    why = "its records run past its end";
    return std::nullopt;
  }
  std::vector<JournalEvent> events;
  std::uint64_t at = 0;
  while (at < committed) {
    const auto damaged = [&at, &why](std::string_view what) {
      why = "a record at byte " + std::to_string(at) + " " + std::string(what);
      return std::nullopt;
    };
    const std::uint64_t left = committed - at;
    const char* const place = mapping_.base + kHeaderSize + at;
    std::uint64_t record = 0;
    if (left < sizeof record) return damaged("is cut short");
    std::memcpy(&record, place, sizeof record);
    const auto type = static_cast<std::uint8_t>(record & 3);
    const auto kind = static_cast<std::uint8_t>((record >> 2) & 7);
    // Bits 7-15 are written as 0, so a set one shows damage, as do type 0 and a kind past the last
    // outcome.
    if (type == 0 || kind > static_cast<std::uint8_t>(TestOutcome::Kind::TimeFailed) ||
        (record & 0xff80) != 0)
      return damaged("is malformed");
    std::uint64_t size = sizeof record;
    std::uint64_t time = 0;
    if ((record & kHasTime) != 0) {
      if (left - size < sizeof time) return damaged("is cut short");
      std::memcpy(&time, place + size, sizeof time);
      size += sizeof time;
    }
    RecordText text{};
    const char* const body = place + size;
    if ((record & kHasText) != 0) {
      if (left - size < sizeof text) return damaged("is cut short");
      std::memcpy(&text, body, sizeof text);
      const std::uint64_t room = left - size - sizeof text;
      // Compares by subtraction so that damaged sizes cannot wrap a sum. With `left` 48 and a time
      // word, `size` is 16 and `room` 16: 10 bytes of output fit, and align8(26) = 32 just fills
      // the rest.
      if (text.message_size > room || text.output_size > room - text.message_size ||
          align8(sizeof text + text.message_size + text.output_size) > left - size)
        return damaged("is cut short");
      size += align8(sizeof text + text.message_size + text.output_size);
    }
    if ((record & kChecksumBits) != record_checksum(record, time, text))
      return damaged("fails its checksum");
    JournalEvent event;
    event.type = static_cast<JournalEvent::Type>(type);
    event.case_index = static_cast<std::uint32_t>(record >> 32);
    event.kind = static_cast<TestOutcome::Kind>(kind);
    if (event.type == JournalEvent::Type::Started) {
      event.started_ns = static_cast<std::int64_t>(time);
    } else if ((record & kHasTime) != 0) {
      event.exec_time = Duration(static_cast<std::int64_t>(time));
    }
    // Views into the mapping, not copies: they must not outlive the journal's mapping. Without
    // text both sizes are 0 and the views are empty.
    const char* const message = body + sizeof text;
    event.message = std::string_view(message, text.message_size);
    event.output = std::string_view(message + text.message_size, text.output_size);
    event.text_checksum = text.checksum;
    at += size;
    event.end = at;
    events.push_back(event);
  }
  return events;
}

// The offset counts from the start of the mapping, not from the first record. A range outside the
// mapping gives empty text, just as a culprit without captured output does.
std::string Journal::culprit_output(const Culprit& culprit) const {
  if (culprit.captured == 0 || culprit.output_offset < kHeaderSize ||
      culprit.output_offset > mapping_.capacity ||
      culprit.output_size > mapping_.capacity - culprit.output_offset)
    return {};
  return std::string(mapping_.base + culprit.output_offset, culprit.output_size);
}

// Hands out space downwards and moves `top` only on success. If kHeaderSize were 8192 with 1000
// bytes committed, the floor would be 13288: from a `top` of 20000, a request for 5000 returns
// 15000, and a second one finds 1712 left and returns 0. Offset 0 belongs to the header, so it can
// stand for no room.
std::uint64_t Journal::reserve_from_top(std::uint64_t& top, std::uint64_t size) const {
  const std::uint64_t floor =
      kHeaderSize + header().committed.load(std::memory_order_acquire) + 4096;
  if (top < floor || size > top - floor) return 0;
  top -= size;
  return top;
}

}  // namespace pell::harness::detail
