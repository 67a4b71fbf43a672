// Finishing a rescued run: the replay of its journal and the reports of the cases the
// rescue held responsible.
#include "harness/rescue/resume.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "harness/capture/case_output.hpp"
#include "harness/faults/backtrace.hpp"
#include "harness/faults/handlers.hpp"
#include "harness/faults/stops.hpp"
#include "harness/rescue/journaled_reports.hpp"

namespace pell::harness::detail {

namespace {

std::string_view fault_thread_name(const JournalHeader& header) {
  return std::string_view(header.thread_name, std::min<std::size_t>(header.thread_name_size,
                                                                    sizeof header.thread_name));
}

// `thread_name` names the thread at fault, for a stack overflow.
std::string rescue_message(const JournalHeader& header, const ReplaySettings& plan,
                           std::string_view thread_name) {
  StopCause cause = StopCause::Crash;
  if (header.rescue_kind == RescueKind::Timeout) cause = StopCause::Timeout;
  if (header.rescue_kind == RescueKind::Exit) cause = StopCause::Exit;
  if (header.rescue_kind == RescueKind::StackOverflow) cause = StopCause::StackOverflow;
  return stop_message(cause, header.rescue_signal, plan.timeout_seconds, thread_name);
}

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ResumePoint resume_run(Journal& journal, const ReplaySettings& plan, ReportTee& reports,
                       RunTally& tally, std::string& diagnostics,
                       const std::function<void(const ReplayMark&)>& past_mark) {
  JournalHeader& header = journal.header();
  std::string why;
  std::optional<std::vector<JournalEvent>> events = journal.events(why);
  if (!events) throw JournalUnreadable{why};
  // Events up to the mark were shown whole: the writers take them without writing, and
  // read their text only where a later event shows it (the JUnit document; the summary's
  // lists, which view a passing case's output in the journal).
  const std::optional<ReplayMark> mark = journal.replay_mark();
  const std::uint64_t shown_through = mark ? mark->committed : 0;
  if (mark) past_mark(*mark);
  const bool document_at_end = plan.document_at_end;
  const std::size_t count = plan.tests.size();
  std::vector<char> started(count, 0);
  std::vector<char> finished(count, 0);
  std::vector<std::int64_t> started_ns(count, 0);
  for (const JournalEvent& event : *events) {
    if (event.case_index >= count)
      throw JournalUnreadable{"it names a case this run does not have"};
    const std::size_t index = event.case_index;
    const TestDescriptor& desc = plan.tests[index]->desc;
    const bool shown = event.end <= shown_through;
    switch (event.type) {
      case JournalEvent::Type::Started:
        if (started[index] != 0) throw JournalUnreadable{"it starts a case twice"};
        started[index] = 1;
        started_ns[index] = event.started_ns;
        if (!shown) check_report(reports.test_starting(desc), reports);
        break;
      case JournalEvent::Type::RunningLong:
        if (!shown) check_report(reports.test_running_long(desc), reports);
        break;
      case JournalEvent::Type::Finished: {
        if (started[index] == 0 || finished[index] != 0)
          throw JournalUnreadable{"it finishes a case that was not running"};
        finished[index] = 1;
        const bool passed = event.kind == TestOutcome::Kind::Ok;
        const bool output_read = !shown || !passed || document_at_end;
        if ((output_read || (passed && tally.keep_successes)) && !event.text_intact())
          throw JournalUnreadable{"the text of case " + std::string(desc.name) +
                                  " fails its checksum"};
        // The journal keeps the case's measured time, which reports show only with
        // time limits.
        FinishedTest test{desc, TestOutcome{event.kind, std::string(event.message)},
                          plan.time_limits ? event.exec_time : std::nullopt,
                          output_read ? std::string(event.output) : std::string(), event.exec_time};
        if (shown) {
          reports.test_shown_before(test);
        } else {
          check_report(reports.test_finished(test), reports);
        }
        tally_update(tally, std::move(test), event.output);
        break;
      }
    }
  }
  // Every event is shown now and every byte made for them taken.
  journal.mark_shown();

  // The note of the first failure report stays with the report that carried it, unless
  // that case runs again.
  ResumePoint point;
  point.resumed = true;
  point.announced = started;
  std::vector<char> at_fault(count, 0);
  const std::uint32_t culprits = header.culprit_count <= kMaxCulprits ? header.culprit_count : 0;
  for (std::uint32_t i = 0; i < culprits; ++i) {
    const std::uint32_t index = header.culprits[i].case_index;
    if (index < count && started[index] != 0 && finished[index] == 0) at_fault[index] = 1;
  }
  const std::uint32_t claimed_by = header.note_claimed_by.load();
  restore_first_failure_report(claimed_by != 0 && claimed_by <= count &&
                               (finished[claimed_by - 1] != 0 || at_fault[claimed_by - 1] != 0));

  std::vector<std::uintptr_t> frames(
      header.frames, header.frames + std::min<std::uint32_t>(header.frame_count, kMaxRescueFrames));
  relocate_frames(frames, header.code_anchor);
  const std::int64_t now = steady_now_ns();
  bool reported_any = false;
  JournaledReports culprit_reports(reports, &journal, plan.show_output);
  for (std::uint32_t i = 0; i < culprits; ++i) {
    const Culprit& culprit = header.culprits[i];
    const std::uint32_t index = culprit.case_index;
    if (index >= count || at_fault[index] == 0) continue;
    at_fault[index] = 2;  // a case named twice is reported once
    const TestDescriptor& desc = plan.tests[index]->desc;
    const bool first = claim_first_failure_report();
    if (first) header.note_claimed_by.store(index + 1);
    std::string report = failure_report(
        desc.name, culprit.thread_id,
        case_position(desc.source_path, desc.start_line, desc.start_col),
        rescue_message(header, plan,
                       culprit.thread_id == header.fault_thread_id ? std::string_view(desc.name)
                                                                   : fault_thread_name(header)),
        first);
    if (header.traced != 0 && !reported_any) report += stopped_thread_backtrace(frames);
    std::string output;
    if (plan.capture) {
      if (culprit.dropped != 0) {
        output = "[the first " + std::to_string(culprit.dropped) +
                 " bytes this case printed are left out; the last " +
                 std::to_string(culprit.output_size) + " follow]\n";
      }
      output += journal.culprit_output(culprit);
      output += report;
    } else {
      diagnostics += report;
    }
    std::optional<Duration> run_time;
    if (plan.measures_times) run_time = Duration(now - started_ns[index]);
    const std::optional<Duration> exec_time = plan.time_limits ? run_time : std::nullopt;
    finished[index] = 1;
    culprit_reports.finished(
        index, FinishedTest{desc, TestOutcome::failed(), exec_time, std::move(output), run_time},
        tally);
    reported_any = true;
  }
  if (header.rescue_kind != RescueKind::None && !reported_any) {
    // The thread at fault ran for no case still running: none can answer for it.
    ++header.unowned_faults;
    diagnostics += "\nerror: thread '" + std::string(fault_thread_name(header)) +
                   "', which no running case had started, broke the process (" +
                   rescue_message(header, plan, fault_thread_name(header)) +
                   "); the run went on in a fresh image\n";
  }
  point.lost_fault = header.unowned_faults != 0;

  for (std::size_t index = 0; index < count; ++index) {
    if (started[index] != 0 && finished[index] == 0) point.order.push_back(index);
  }
  for (std::size_t index = 0; index < count; ++index) {
    if (started[index] == 0) point.order.push_back(index);
  }

  // This image now owns the journal: the next rescue starts from a clean record.
  header.culprit_count = 0;
  header.frame_count = 0;
  header.rescue_kind = RescueKind::None;
  header.rescue_claimed.store(0);
  // Only images that moved the run on not at all count against the limit: a suite whose
  // every case breaks the process still gets each of them reported.
  const auto reported = static_cast<std::uint64_t>(std::count(finished.begin(), finished.end(), 1));
  const std::uint32_t fruitless =
      reported == header.reported.load() ? header.fruitless.load() + 1 : 0;
  header.fruitless.store(fruitless);
  header.reported.store(reported);
  if (fruitless >= kMaxRescues) {
    diagnostics += "\nerror: the run went on in a fresh image " + std::to_string(fruitless) +
                   " times in a row without a case reported, the most it may; the cases not "
                   "yet run are left out\n";
    point.stop = true;
    point.lost_fault = true;
  }
  if (plan.fail_fast && tally.failed != 0) point.stop = true;
  return point;
}

}  // namespace pell::harness::detail
