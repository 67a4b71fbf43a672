// How a failure is told: only the process's first report carries the note (none when
// backtraces are on), the first-report listener hears of it once, and what a thrown
// value carried reaches the report and should_panic's match. The report's layout itself
// is pinned in check_test.
#include "harness/faults/failure.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <vector>

#include "harness/platform/threads.hpp"

namespace {

using pell::harness::detail::CodePosition;
using pell::harness::detail::current_failure;
using pell::harness::detail::demangled_type_name;
using pell::harness::detail::ThrownFailure;

// Atomic because reports are made on several threads at once, and the listener may run on any of
// them. It sits outside the fixture so that a plain function without captures can count.
std::atomic<int> listener_calls{0};
void count_listener_call() { ++listener_calls; }

// Each test starts as a fresh process would: no report written, backtraces off.
class FirstReport : public testing::Test {
 protected:
  void SetUp() override {
    // This state belongs to the process, not to the fixture: a report claimed in one test would
    // otherwise take the note away from the next test in the same process.
    pell::harness::detail::restore_first_failure_report(false);
    pell::harness::detail::set_backtraces(false);
    listener_calls = 0;
  }
  void TearDown() override {
    // SetUp does not touch the listener, so without this line it would stay registered for later
    // tests.
    pell::harness::detail::set_first_report_listener(nullptr);
    pell::harness::detail::set_backtraces(false);
  }
};

// The newline in the search text ties the match to the start of a line, so a message with "note: "
// in mid-line does not count.
bool has_note(const std::string& report) { return report.find("\nnote: ") != std::string::npos; }

TEST_F(FirstReport, OnlyTheFirstCarriesTheNoteAndTheListenerHearsOfItOnce) {
  pell::harness::detail::set_first_report_listener(count_listener_call);
  const CodePosition where("case.cpp", 3, 5);
  // Sized before any thread starts: each thread holds a reference to its own element, which a
  // growing vector would invalidate. No two threads share an element, so no lock is needed.
  std::vector<std::string> reports(6);
  std::vector<std::thread> threads;
  for (std::string& report : reports)
    threads.emplace_back(
        [&report, &where] { report = pell::harness::detail::next_failure_report(where, "boom"); });
  // The joins must come before the reports are read, and they keep `where` alive while the threads
  // use it.
  for (std::thread& thread : threads) thread.join();

  int notes = 0;
  for (const std::string& report : reports) notes += has_note(report) ? 1 : 0;
  // Which thread wins is up to the scheduler, so the sum is checked and not a position: one of the
  // six has the note, five do not.
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(listener_calls.load(), 1);
  EXPECT_FALSE(has_note(pell::harness::detail::next_failure_report(where, "again")));
  EXPECT_EQ(listener_calls.load(), 1);
}

TEST_F(FirstReport, TheNoteIsLeftOutWhenBacktracesAreOn) {
  pell::harness::detail::set_first_report_listener(count_listener_call);
  pell::harness::detail::set_backtraces(true);
  // False means "add no note", not "someone else was first".
  EXPECT_FALSE(pell::harness::detail::claim_first_failure_report());
  // The first report is still claimed: the rescue learns whose it was.
  EXPECT_EQ(listener_calls.load(), 1);
  // Switching backtraces off does not bring the note back, because the claim above has used it up.
  pell::harness::detail::set_backtraces(false);
  EXPECT_FALSE(pell::harness::detail::claim_first_failure_report());
}

TEST_F(FirstReport, AFreshImageTakesOverWhereItsPredecessorWas) {
  pell::harness::detail::restore_first_failure_report(true);
  EXPECT_FALSE(pell::harness::detail::claim_first_failure_report());
  pell::harness::detail::restore_first_failure_report(false);
  EXPECT_TRUE(pell::harness::detail::claim_first_failure_report());
}

TEST_F(FirstReport, NamesTheCallingThreadAndItsPosition) {
  // Named so that it lives until the report is made; an unnamed temporary would end at its own
  // semicolon.
  const pell::harness::detail::ThreadNameScope name("suite::a_case");
  const std::string report =
      pell::harness::detail::next_failure_report(CodePosition("tests/a.cpp", 12, 7), "went wrong");
  const std::string head = "\nthread 'suite::a_case' (" +
                           std::to_string(pell::harness::current_thread_os_id()) +
                           ") panicked at tests/a.cpp:12:7:\nwent wrong\n";
  // Searching backwards from position 0 can match only at the very start, so this is a prefix test
  // that leaves whatever follows the message open.
  EXPECT_EQ(report.rfind(head, 0), 0u) << report;
}

TEST(CasePosition, UnknownWithoutASourcePath) {
  const CodePosition unknown = pell::harness::detail::case_position("", 4, 2);
  EXPECT_EQ(unknown.file, "<unknown>");
  EXPECT_EQ(unknown.line, 4u);
  const CodePosition known = pell::harness::detail::case_position("a.cpp", 4, 2);
  EXPECT_EQ(known.file, "a.cpp");
  EXPECT_EQ(known.column, 2u);
}

// Taking the value by copy turns a literal into a `const char*` before it is thrown.
// current_failure gets no argument, so it has to be called inside the handler, while the exception
// is still current.
template <class Thrown>
ThrownFailure failure_of(Thrown thrown) {
  try {
    throw thrown;
  } catch (...) {
    return current_failure();
  }
}

namespace odd {
struct Code {
  int value;
};
}  // namespace odd

TEST(CurrentFailure, TextIsTheMessageAnythingElseIsNamedByItsType) {
  const ThrownFailure from_exception = failure_of(std::runtime_error("broke"));
  EXPECT_EQ(from_exception.message, "broke");
  EXPECT_TRUE(from_exception.payload.is_text);
  EXPECT_EQ(from_exception.payload.value, "broke");

  const ThrownFailure from_string = failure_of(std::string("a string"));
  EXPECT_EQ(from_string.message, "a string");
  EXPECT_TRUE(from_string.payload.is_text);
  EXPECT_EQ(from_string.payload.value, "a string");

  const ThrownFailure from_literal = failure_of("a literal");
  EXPECT_EQ(from_literal.message, "a literal");
  EXPECT_TRUE(from_literal.payload.is_text);
  EXPECT_EQ(from_literal.payload.value, "a literal");

  // The cast matters: a bare nullptr would be thrown as std::nullptr_t. A null `const char*` still
  // counts as text, with an empty message.
  const ThrownFailure from_null = failure_of(static_cast<const char*>(nullptr));
  EXPECT_EQ(from_null.message, "");
  EXPECT_TRUE(from_null.payload.is_text);

  // The 7 shows up nowhere: the payload holds the bare type name, and the message puts a prefix
  // before it.
  const ThrownFailure from_other = failure_of(odd::Code{7});
  EXPECT_FALSE(from_other.payload.is_text);
  if (const auto type = demangled_type_name(typeid(odd::Code))) {
    EXPECT_EQ(from_other.payload.value, *type);
    EXPECT_EQ(from_other.message, "uncaught exception of type " + *type);
  } else {
    EXPECT_EQ(from_other.payload.value, "unknown type");
  }
}

TEST(DemangledTypeName, ReadsAsWrittenInCpp) {
  const auto name = demangled_type_name(typeid(odd::Code));
  if (!name) GTEST_SKIP() << "this runtime cannot name types";
  EXPECT_EQ(*name, "(anonymous namespace)::odd::Code");
  // An empty optional compares unequal to the text, so a missing name fails here without being
  // dereferenced.
  EXPECT_EQ(demangled_type_name(typeid(int)), "int");
}

}  // namespace
