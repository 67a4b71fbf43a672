// The journal: every kind of record read back as it was appended, the replay mark, and
// each way a journal is refused rather than trusted.
#include "harness/rescue/journal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using pell::harness::Duration;
using pell::harness::FinishedTest;
using pell::harness::TestDescriptor;
using pell::harness::TestOutcome;
using pell::harness::detail::Journal;
using pell::harness::detail::JournalEvent;
using pell::harness::detail::RunDecisions;

// Exercises the journal directly, with no report writer in between: each test takes a fresh 1 MiB
// journal, appends to it or alters it, and checks what the journal then gives back. Damage is done
// by writing straight into the header or the mapped record bytes, and a refusal is checked by the
// reason left in a string. The committed count in the header ties the tests together, since it
// bounds the records that are read and fixes the point a mark refers to.
constexpr std::size_t kSmall = std::size_t{1} << 20;

std::unique_ptr<Journal> small_journal() {
  auto journal = Journal::create(RunDecisions{}, kSmall);
  EXPECT_NE(journal, nullptr);
  return journal;
}

// The descriptor stays empty because the append calls take the case's index separately. Without a
// time, the record is written for a case that was not timed.
FinishedTest finished(TestOutcome outcome, std::string output,
                      std::optional<Duration> time = std::nullopt) {
  return FinishedTest{TestDescriptor{}, std::move(outcome), time, std::move(output)};
}

// Where the records start: the byte after the header's page-rounded size.
char* records(Journal& journal) { return journal.mapping().base + journal.header().header_size; }

TEST(Journal, ReadsBackEveryKindOfRecord) {
  auto journal = small_journal();
  std::string_view kept;
  // Cases 3 and 4 overlap on purpose, so each record has to carry its own case index; one start
  // has a time and the other has none.
  ASSERT_TRUE(journal->append_started(3, 1234));
  ASSERT_TRUE(journal->append_started(4, std::nullopt));
  ASSERT_TRUE(journal->append_running_long(3));
  ASSERT_TRUE(journal->append_finished(3, finished(TestOutcome::ok(), "printed\n", Duration(7)),
                                       /*keep_output=*/true, &kept));
  EXPECT_EQ(kept, "printed\n");
  // A passing case's output is kept only when asked; a failure's always.
  ASSERT_TRUE(journal->append_finished(4, finished(TestOutcome::ok(), "dropped"), false, &kept));
  EXPECT_EQ(kept, "");
  // No start was appended for case 5, and the journal takes its finish all the same. The output
  // "odd" survives although keep_output is false, because the case failed.
  ASSERT_TRUE(journal->append_finished(5, finished(TestOutcome::failed_with("why"), "odd"), false));

  std::string why;
  const auto events = journal->events(why);
  ASSERT_TRUE(events) << why;
  // Two starts, one long-running notice and three finishes, read back in the order they were
  // appended.
  ASSERT_EQ(events->size(), 6u);
  const std::vector<JournalEvent>& e = *events;
  EXPECT_EQ(e[0].type, JournalEvent::Type::Started);
  EXPECT_EQ(e[0].case_index, 3u);
  EXPECT_EQ(e[0].started_ns, 1234);
  EXPECT_EQ(e[2].type, JournalEvent::Type::RunningLong);
  EXPECT_EQ(e[3].type, JournalEvent::Type::Finished);
  EXPECT_EQ(e[3].kind, TestOutcome::Kind::Ok);
  EXPECT_EQ(e[3].exec_time, Duration(7));
  EXPECT_EQ(e[3].output, "printed\n");
  EXPECT_EQ(e[4].output, "");
  EXPECT_EQ(e[5].kind, TestOutcome::Kind::FailedWithMessage);
  EXPECT_EQ(e[5].message, "why");
  EXPECT_EQ(e[5].output, "odd");
  for (const JournalEvent& event : e) EXPECT_TRUE(event.text_intact());
  // An event's end is counted from the same origin as the committed count, so the last event has
  // to end exactly there.
  EXPECT_EQ(e.back().end, journal->header().committed.load());
}

TEST(Journal, TheMarkIsTheLatestPointTheReportWasWhole) {
  auto journal = small_journal();
  EXPECT_FALSE(journal->replay_mark());
  ASSERT_TRUE(journal->append_started(0, std::nullopt));
  // The byte counters are set by hand here, in place of real writers. mark_shown takes their
  // values at the moment of the call, so the later 55 must replace this 40 in the newer mark.
  journal->header().output_bytes[0].store(40);
  journal->mark_shown();
  ASSERT_TRUE(journal->append_finished(0, finished(TestOutcome::ok(), ""), false));
  journal->header().output_bytes[0].store(55);
  journal->header().output_bytes[2].store(9);
  journal->mark_shown();
  const std::uint64_t committed = journal->header().committed.load();
  // A mark begun but not finished leaves the one before it.
  const auto mark = journal->replay_mark();
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->committed, committed);
  EXPECT_EQ(mark->taken[0], 55u);
  EXPECT_EQ(mark->taken[2], 9u);
  // Slot 1 is overwritten when the header's mark is 1, and slot 0 otherwise. The last mark must
  // still read back unchanged, so the slot spoiled here has to be one the header does not
  // currently select.
  const std::uint32_t latest = journal->header().mark.load();
  journal->header().marks[latest == 1 ? 1 : 0].committed = 1;
  EXPECT_EQ(journal->replay_mark()->committed, committed);
}

TEST(Journal, DamagedRecordsAreRefused) {
  struct Damage {
    const char* what;
    void (*apply)(Journal&);
    const char* reason;
  };
  // Each change is made after two good records are in place. Taking 8 bytes off the committed
  // count leaves the last record ending beyond it, while a count of kSmall reaches past the
  // mapping because records begin only after the header.
  const Damage damages[] = {
      {"a flipped bit in a record's head", [](Journal& j) { records(j)[8 + 5] ^= 1; },
       "fails its checksum"},
      {"a record cut short", [](Journal& j) { j.header().committed.fetch_sub(8); }, "is cut short"},
      {"records past the end", [](Journal& j) { j.header().committed.store(kSmall); },
       "run past its end"},
      {"a head that is no record", [](Journal& j) { std::memset(records(j) + 8, 0xff, 8); },
       "is malformed"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    auto journal = small_journal();
    ASSERT_TRUE(journal->append_started(1, std::nullopt));
    ASSERT_TRUE(journal->append_finished(1, finished(TestOutcome::failed(), "out"), false));
    damage.apply(*journal);
    std::string why;
    EXPECT_FALSE(journal->events(why));
    EXPECT_NE(why.find(damage.reason), std::string::npos) << why;
  }
}

TEST(Journal, DamagedTextIsFoundWhereItIsRead) {
  auto journal = small_journal();
  std::string_view kept;
  ASSERT_TRUE(journal->append_finished(1, finished(TestOutcome::failed(), "output"), false, &kept));
  // The view returned through kept points into the journal itself, so this turns "output" into
  // "ouXput" in the stored record.
  const_cast<char&>(kept[2]) = 'X';
  std::string why;
  // Reading the events still succeeds, since damaged text does not spoil the record's head. A
  // caller has to ask text_intact before relying on an event's text.
  const auto events = journal->events(why);
  ASSERT_TRUE(events) << why;
  EXPECT_FALSE(events->front().text_intact());
}

TEST(Journal, AFullJournalRefusesTheRecordThatDoesNotFit) {
  auto journal = small_journal();
  // Two outputs of 524,288 bytes would fill all 1,048,576 bytes, leaving nothing for the header
  // and record heads. One fits and the second cannot.
  const std::string big(kSmall / 2, 'o');
  ASSERT_TRUE(journal->append_finished(1, finished(TestOutcome::failed(), big), false));
  EXPECT_FALSE(journal->append_finished(2, finished(TestOutcome::failed(), big), false));
  EXPECT_TRUE(journal->full());
  // Being full is lasting: this small record is refused too, although the refused one left almost
  // half of the space unused. What was committed earlier stays readable.
  EXPECT_FALSE(journal->append_started(3, std::nullopt));
  std::string why;
  const auto events = journal->events(why);
  ASSERT_TRUE(events) << why;
  EXPECT_EQ(events->size(), 1u);
}

TEST(Journal, AHandleIsAdoptedOnlyWhenItLeadsToThisProcesssJournal) {
  auto journal = small_journal();
  const auto adopt = [](const std::string& handle) {
    std::string why;
    // The adopted journal lives only until the lambda returns, so its mapping is gone before the
    // next check while the original stays in use.
    auto adopted = Journal::adopt(handle, why);
    return adopted ? std::string("adopted") : why;
  };
  // Adopting maps the journal again and closes the handle with it: hand over a copy.
  EXPECT_EQ(adopt(std::to_string(::dup(static_cast<int>(journal->mapping().handle)))), "adopted");
  EXPECT_EQ(adopt("3x"), "the handle `3x` is not a number");
  // Descriptor 2 is a valid number but not a journal, which separates this refusal from the one
  // for text that does not parse as a whole.
  EXPECT_EQ(adopt("2"), "the handle 2 does not lead to a journal");
  journal->hand_to_process(::getpid() + 1);
  EXPECT_EQ(adopt(std::to_string(::dup(static_cast<int>(journal->mapping().handle)))),
            "it belongs to another process");
  // The owner is still the wrong process at this point, yet the damaged header is the reason
  // expected, so the header has to be checked before the owner.
  journal->header().magic[0] = 'X';
  EXPECT_EQ(adopt(std::to_string(::dup(static_cast<int>(journal->mapping().handle)))),
            "its header is damaged");
}

}  // namespace
