// The journal's layout: the header, appending events and reading them back.
#include "harness/run/journal.hpp"

#include <charconv>
#include <cstring>
#include <new>

namespace harness::detail {

namespace {

// Keeps an append-only log of case events in one memory mapping: a checksummed header, then
// records packed one after another. Each append writes its record past the committed count and
// raises the count last, so a reader sees whole records or none. A journal is either created with
// a new header or adopted from a handle's text, which checks that header before handing the
// journal out. Reading back walks the committed bytes and gives up at the first record that does
// not hold together. The top of the same mapping can be handed out downwards, towards the records.
constexpr char kMagic[8] = {'P', 'E', 'L', 'L', 'J', 'R', 'N', 'L'};
constexpr std::uint32_t kVersion = 1;
// Address space only: pages of a memory file are taken when first written, so a run
// whose reports hold little output touches a few of them.
constexpr std::size_t kCapacity = std::size_t{1} << 30;
// Rounded up to whole 4096-byte steps, so a header of 200 bytes would take 4096 and one of 4097
// would take 8192.
constexpr std::size_t kHeaderSize = (sizeof(JournalHeader) + 4095) / 4096 * 4096;

// One record: this head, then the message and the output, padded to 8 bytes.
struct RecordHead {
  // Length of the whole record with head and padding, which is the step from one record to the
  // next.
  std::uint32_t size;
  std::uint32_t checksum;  // of the head (with this field 0) and what follows
  std::uint32_t case_index;
  std::uint8_t type;
  std::uint8_t kind;
  // Tells a case without a time from one that took 0 ns.
  std::uint8_t has_time;
  std::uint8_t reserved;
  // In a Started record this holds the start time instead of a duration.
  std::int64_t exec_ns;
  std::uint32_t message_size;
  std::uint32_t reserved2;
  std::uint64_t output_size;
};
// The fields add up to 40 bytes without gaps. The checksum runs over the raw bytes of the head, so
// compiler padding would bring unspecified bytes into it.
static_assert(sizeof(RecordHead) == 40);

// Rounds up to a multiple of 8: 40 stays 40, 41 becomes 48.
constexpr std::uint64_t align8(std::uint64_t size) { return (size + 7) & ~std::uint64_t{7}; }

// Covers the bytes in front of the checksum field, so a header member is checked only if it is
// declared ahead of that field.
std::uint32_t fixed_checksum(const JournalHeader& header) {
  return journal_checksum(&header, offsetof(JournalHeader, fixed_checksum));
}

}  // namespace

// FNV-1a style hash. Passing one result as the next seed hashes several pieces as if they were
// joined, which is how a record's head, message and output share one sum. With size 0 the seed
// comes back and `bytes` is not read.
std::uint32_t journal_checksum(const void* bytes, std::size_t size, std::uint32_t seed) {
  const auto* data = static_cast<const unsigned char*>(bytes);
  std::uint32_t hash = seed;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 16777619u;
  }
  return hash;
}

std::unique_ptr<Journal> Journal::create(std::uint64_t fingerprint, std::int64_t start_ns,
                                         std::optional<std::uint64_t> seed) {
  JournalMapping mapping;
  if (!create_journal_mapping(kCapacity, mapping)) return nullptr;
  // No Journal owns the mapping yet, so it has to be released by hand here.
  if (mapping.capacity < kHeaderSize + 64 * 1024) {
    release_journal_mapping(mapping);
    return nullptr;
  }
  auto* header = new (mapping.base) JournalHeader{};
  std::memcpy(header->magic, kMagic, sizeof kMagic);
  header->version = kVersion;
  header->header_size = static_cast<std::uint32_t>(kHeaderSize);
  header->capacity = mapping.capacity;
  header->fingerprint = fingerprint;
  header->pid = journal_process_id();
  header->start_ns = start_ns;
  // A seed of 0 is valid, so `has_seed` is what tells it from no seed.
  header->seed = seed.value_or(0);
  header->has_seed = seed ? 1 : 0;
  // Has to follow the assignments above: a covered field changed afterwards would make adopt()
  // refuse the journal.
  header->fixed_checksum = fixed_checksum(*header);
  return std::unique_ptr<Journal>(new Journal(mapping));
}

// Takes the decimal text that handle_text() gives. Each refusal returns null and puts its reason
// in `why`.
std::unique_ptr<Journal> Journal::adopt(std::string_view handle_text, std::string& why) {
  std::intptr_t handle = -1;
  const auto [end, error] =
      std::from_chars(handle_text.data(), handle_text.data() + handle_text.size(), handle);
  // The `end` test refuses trailing text: "12x" parses as 12 but stops at the x.
  if (error != std::errc{} || end != handle_text.data() + handle_text.size() || handle < 0) {
    why = "the handle `" + std::string(handle_text) + "` is not a number";
    return nullptr;
  }
  JournalMapping mapping;
  if (!adopt_journal_mapping(handle, mapping)) {
    why = "the handle " + std::string(handle_text) + " does not lead to a journal";
    return nullptr;
  }
  // Owned before the header is checked, so the refusals below release the mapping through the
  // destructor.
  std::unique_ptr<Journal> journal(new Journal(mapping));
  const JournalHeader& header = journal->header();
  // The capacity test comes first, so a mapping too small for the header is turned down before its
  // fields are compared.
  if (mapping.capacity < kHeaderSize || std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 ||
      header.version != kVersion || header.header_size != kHeaderSize ||
      header.capacity != mapping.capacity || header.fixed_checksum != fixed_checksum(header)) {
    why = "its header is damaged";
    return nullptr;
  }
  if (header.pid != journal_process_id()) {
    why = "it belongs to another process";
    return nullptr;
  }
  return journal;
}

Journal::~Journal() { release_journal_mapping(mapping_); }

std::string Journal::handle_text() const { return std::to_string(mapping_.handle); }

// The start time travels in the duration slot and events() moves it back to `started_ns`. The Ok
// kind is only a filler.
bool Journal::append_started(std::uint32_t case_index, std::int64_t started_ns) {
  return append(JournalEvent::Type::Started, case_index, TestOutcome::Kind::Ok,
                Duration(started_ns), {}, {});
}

bool Journal::append_running_long(std::uint32_t case_index) {
  return append(JournalEvent::Type::RunningLong, case_index, TestOutcome::Kind::Ok, std::nullopt,
                {}, {});
}

// The message is kept for every outcome, but a passing case's output only with `keep_output`.
bool Journal::append_finished(std::uint32_t case_index, const FinishedTest& test,
                              bool keep_output) {
  const bool failure = test.outcome.is_failure();
  return append(JournalEvent::Type::Finished, case_index, test.outcome.kind, test.exec_time,
                test.outcome.message,
                failure || keep_output ? std::string_view(test.output) : std::string_view());
}

// Returns false once a record has not fitted, and stays so even for smaller ones, so the log has
// no gap in the middle. Calls must not overlap: two that read the same committed count would write
// to the same place.
bool Journal::append(JournalEvent::Type type, std::uint32_t case_index, TestOutcome::Kind kind,
                     const std::optional<Duration>& exec_time, std::string_view message,
                     std::string_view output) {
  if (full_) return false;
  JournalHeader& head = header();
  const std::uint64_t at = head.committed.load(std::memory_order_relaxed);
  const std::uint64_t size = align8(sizeof(RecordHead) + message.size() + output.size());
  // The subtraction relies on the committed count lying within the record area; beyond it the
  // unsigned result would wrap.
  if (message.size() > UINT32_MAX || size > mapping_.capacity - kHeaderSize - at) {
    full_ = true;
    return false;
  }
  RecordHead record{};
  // 0 marks a length that 32 bits cannot hold; a real record has at least 40 bytes.
  record.size = static_cast<std::uint32_t>(size <= UINT32_MAX ? size : 0);
  if (record.size == 0) {
    full_ = true;
    return false;
  }
  record.case_index = case_index;
  record.type = static_cast<std::uint8_t>(type);
  record.kind = static_cast<std::uint8_t>(kind);
  record.has_time = exec_time ? 1 : 0;
  record.exec_ns = exec_time ? exec_time->count() : 0;
  record.message_size = static_cast<std::uint32_t>(message.size());
  record.output_size = output.size();
  // The checksum field is still 0 here, and events() clears it again before it compares.
  std::uint32_t sum = journal_checksum(&record, sizeof record);
  sum = journal_checksum(message.data(), message.size(), sum);
  record.checksum = journal_checksum(output.data(), output.size(), sum);
  char* place = mapping_.base + kHeaderSize + at;
  std::memcpy(place, &record, sizeof record);
  // An empty view may hold a null pointer, which memcpy must not be given even for 0 bytes.
  if (!message.empty()) std::memcpy(place + sizeof record, message.data(), message.size());
  if (!output.empty())
    std::memcpy(place + sizeof record + message.size(), output.data(), output.size());
  // Publishes the record. The release store pairs with the acquire load in events(), and a record
  // interrupted before this point stays outside the count.
  head.committed.store(at + size, std::memory_order_release);
  return true;
}

// Returns all committed records in order or, at the first bad one, nothing but a reason in `why`.
// An empty journal gives an empty list.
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
    RecordHead record;
    if (committed - at < sizeof record) {
      why = "a record is cut short";
      return std::nullopt;
    }
    const char* place = mapping_.base + kHeaderSize + at;
    std::memcpy(&record, place, sizeof record);
    const std::uint64_t payload = std::uint64_t{record.message_size} + record.output_size;
    // Bounding `output_size` by the record size rules out a wrapped `payload`. A 5-byte message
    // with 10 bytes of output needs 55 bytes, so `size` must be 56. The minimum size also keeps
    // the loop moving forward.
    if (record.size < sizeof record || record.size > committed - at ||
        record.output_size > record.size || payload > record.size - sizeof record ||
        record.size != align8(sizeof record + payload) || record.type < 1 || record.type > 3 ||
        record.kind > static_cast<std::uint8_t>(TestOutcome::Kind::TimeFailed)) {
      why = "a record at byte " + std::to_string(at) + " is malformed";
      return std::nullopt;
    }
    const std::uint32_t expected = record.checksum;
    record.checksum = 0;
    std::uint32_t sum = journal_checksum(&record, sizeof record);
    const char* message = place + sizeof record;
    const char* output = message + record.message_size;
    sum = journal_checksum(message, record.message_size, sum);
    if (journal_checksum(output, record.output_size, sum) != expected) {
      why = "a record at byte " + std::to_string(at) + " fails its checksum";
      return std::nullopt;
    }
    JournalEvent event;
    event.type = static_cast<JournalEvent::Type>(record.type);
    event.case_index = record.case_index;
    event.kind = static_cast<TestOutcome::Kind>(record.kind);
    if (event.type == JournalEvent::Type::Started) {
      event.started_ns = record.exec_ns;
    } else if (record.has_time != 0) {
      event.exec_time = Duration(record.exec_ns);
    }
    event.message.assign(message, record.message_size);
    event.output.assign(output, record.output_size);
    events.push_back(std::move(event));
    at += record.size;
  }
  return events;
}

// The offset counts from the start of the mapping, not from the first record. It is checked
// against the capacity before the subtraction, which therefore cannot wrap.
std::string Journal::culprit_output(const Culprit& culprit) const {
  if (culprit.captured == 0 || culprit.output_offset < kHeaderSize ||
      culprit.output_offset > mapping_.capacity ||
      culprit.output_size > mapping_.capacity - culprit.output_offset)
    return {};
  return std::string(mapping_.base + culprit.output_offset, culprit.output_size);
}

// Moves `top` down by `size` and returns it as an offset into the mapping, staying 4096 bytes
// clear of the committed records. With a floor of 16384 and `top` at 20000, a request for 3000
// gives 17000; a second one finds 616 bytes left, returns 0 and leaves `top` alone.
std::uint64_t Journal::reserve_from_top(std::uint64_t& top, std::uint64_t size) const {
  const std::uint64_t floor =
      kHeaderSize + header().committed.load(std::memory_order_acquire) + 4096;
  if (top < floor || size > top - floor) return 0;
  top -= size;
  return top;
}

}  // namespace harness::detail
