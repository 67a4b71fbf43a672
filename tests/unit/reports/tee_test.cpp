// The tee that feeds several writers: each event reaches them in the order they were
// added, the first error ends the event and names its writer, and a writer added without
// listings hears only runs.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "harness/reports/outcome.hpp"
#include "harness/reports/report_writer.hpp"

namespace {

using pell::harness::FinishedTest;
using pell::harness::ReportTee;
using pell::harness::ReportWriter;
using pell::harness::RunTally;
using pell::harness::TestDescriptor;
using pell::harness::TestOutcome;
using pell::harness::detail::IoFailure;

// Appends "NAME:EVENT" to a log shared by every writer of a test, and fails the events
// named in `fails`.
class Recorder final : public ReportWriter {
 public:
  // The log is kept by reference, so it has to be declared before the recorders of a test and
  // outlive them. Sharing one log is what makes the order between writers visible, since each
  // entry lands behind those of the writers called earlier.
  Recorder(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  // Holds event names as `note` receives them, such as "starting", not the method names. Left
  // empty, no event fails.
  std::vector<std::string> fails;

  std::error_code begin_listing() override { return note("begin_listing"); }
  std::error_code list_entry(const TestDescriptor&, std::string_view) override {
    return note("list_entry");
  }
  std::error_code end_listing(std::size_t, std::size_t, std::size_t) override {
    return note("end_listing");
  }
  std::error_code begin_run(std::size_t, std::optional<std::uint64_t>) override {
    return note("begin_run");
  }
  std::error_code test_starting(const TestDescriptor&) override { return note("starting"); }
  std::error_code test_running_long(const TestDescriptor&) override { return note("running_long"); }
  std::error_code test_finished(const FinishedTest&) override { return note("finished"); }
  // This event returns nothing, so the error `note` may produce is dropped here and a caller
  // cannot see it.
  void test_shown_before(const FinishedTest&) override { note("shown_before"); }
  std::error_code end_run(const RunTally&) override { return note("end_run"); }

 private:
  // The entry is logged before `fails` is consulted, so a writer that fails an event still shows
  // that it was reached. The error test relies on this when it expects the failing log writer's
  // entry.
  std::error_code note(const std::string& event) {
    log_.push_back(name_ + ":" + event);
    for (const std::string& failing : fails)
      if (failing == event) return std::make_error_code(std::errc::broken_pipe);
    return {};
  }
  std::string name_;
  std::vector<std::string>& log_;
};

// `done` is built from `desc`, so `desc` must stay above it: namespace-scope constants of one file
// are initialised in the order they are defined.
const TestDescriptor desc{"a_case"};
const FinishedTest done{desc, TestOutcome::ok()};
const RunTally tally{};

// Every event of the tee, by the name the recorder logs it under.
const std::vector<std::pair<std::string, std::function<std::error_code(ReportTee&)>>> events = {
    {"begin_listing", [](ReportTee& t) { return t.begin_listing(); }},
    {"list_entry", [](ReportTee& t) { return t.list_entry(desc, "test"); }},
    {"end_listing", [](ReportTee& t) { return t.end_listing(1, 0, 0); }},
    {"begin_run", [](ReportTee& t) { return t.begin_run(1, std::nullopt); }},
    {"starting", [](ReportTee& t) { return t.test_starting(desc); }},
    {"running_long", [](ReportTee& t) { return t.test_running_long(desc); }},
    {"finished", [](ReportTee& t) { return t.test_finished(done); }},
    {"end_run", [](ReportTee& t) { return t.end_run(tally); }},
};

// Names the events that a writer added with listings=false must not hear. A new listing event in
// the table needs its name here too, or the first test will expect the xml recorder to log it.
bool is_listing(const std::string& event) {
  return event == "begin_listing" || event == "list_entry" || event == "end_listing";
}

TEST(ReportTee, EachEventReachesTheWritersInTheOrderTheyWereAdded) {
  for (const auto& [event, send] : events) {
    SCOPED_TRACE(event);
    // A fresh log and tee for each event keep entries of the previous one out of the comparison.
    std::vector<std::string> log;
    Recorder report("report", log), logfile("log", log), xml("xml", log);
    ReportTee tee;
    tee.add(report, "writing the report");
    tee.add(logfile, "writing the log file");
    tee.add(xml, "writing the XML document", /*listings=*/false);

    EXPECT_FALSE(send(tee));
    // The order matches the add() calls above, as the whole vector is compared and not just its
    // contents.
    std::vector<std::string> expected = {"report:" + event, "log:" + event};
    // A writer added without listings hears only a run's events.
    if (!is_listing(event)) expected.push_back("xml:" + event);
    EXPECT_EQ(log, expected);
    EXPECT_EQ(tee.failed_label(), "");
  }
}

TEST(ReportTee, TheFirstErrorEndsTheEventAndNamesItsWriter) {
  for (const auto& [event, send] : events) {
    SCOPED_TRACE(event);
    std::vector<std::string> log;
    Recorder report("report", log), logfile("log", log), last("last", log);
    // The last writer would fail as well, so a tee that carried on past the first error would show
    // it by a "last:" entry in the log or by the wrong label.
    logfile.fails = {event};
    last.fails = {event};
    ReportTee tee;
    tee.add(report, "writing the report");
    tee.add(logfile, "writing the log file");
    tee.add(last, "writing the last");

    EXPECT_EQ(send(tee), std::errc::broken_pipe);
    // For "begin_run" the log must stop at report:begin_run, log:begin_run.
    EXPECT_EQ(log, (std::vector<std::string>{"report:" + event, "log:" + event}));
    EXPECT_EQ(tee.failed_label(), "writing the log file");
  }
}

TEST(ReportTee, ACaseShownBeforeReachesEveryWriterEvenOneThatFails) {
  std::vector<std::string> log;
  Recorder report("report", log), xml("xml", log);
  report.fails = {"shown_before"};
  ReportTee tee;
  tee.add(report, "writing the report");
  tee.add(xml, "writing the XML document", false);
  // This event is missing from the table above because it hands back no error_code, and it differs
  // in its rule: a failing first writer does not keep it from the next one, and listings=false
  // does not filter it.
  tee.test_shown_before(done);
  EXPECT_EQ(log, (std::vector<std::string>{"report:shown_before", "xml:shown_before"}));
}

TEST(CheckReport, ThrowsTheErrorWithTheFailedWritersLabel) {
  std::vector<std::string> log;
  Recorder logfile("log", log);
  logfile.fails = {"finished"};
  ReportTee tee;
  tee.add(logfile, "writing the log file");

  // A success must pass through without throwing, even though this writer is set to fail a later
  // event.
  EXPECT_NO_THROW(pell::harness::detail::check_report(tee.test_starting(desc), tee));
  try {
    pell::harness::detail::check_report(tee.test_finished(done), tee);
    // Reached only if check_report returned, as a throw would already have left the block. The
    // catch is written out so that both fields of the exception can be compared.
    FAIL() << "no IoFailure";
  } catch (const IoFailure& failure) {
    EXPECT_EQ(failure.error, std::errc::broken_pipe);
    EXPECT_EQ(failure.doing, "writing the log file");
  }
}

}  // namespace
