// The other half of the rescue: a fresh image that finds a journal replays it into the
// report writers — the events the report showed whole before its last mark without writing
// anything, the rest through outputs that swallow what was written already — reports the
// cases at fault and works out which cases remain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "harness/reports/report_writer.hpp"
#include "harness/rescue/journal.hpp"
#include "pell/harness/test_case.hpp"

namespace pell::harness::detail {

/// The most fresh images one run may go through in a row without a case reported; only a
/// program that breaks outside every case comes near it.
inline constexpr std::uint32_t kMaxRescues = 1000;

/// The journal handed over cannot be trusted: the run ends rather than run finished cases
/// again.
struct JournalUnreadable {
  std::string why;
};

/// Where a run stands when its driver starts: afresh (every case, in plan order, none
/// announced: both lists empty, so a large run holds nothing more per case), or where the
/// replay of a journal left it.
struct ResumePoint {
  bool resumed = false;
  std::vector<std::size_t> order;  ///< resumed: the cases still to run, in plan indices
  std::vector<char> announced;     ///< resumed: per plan index, its start was reported already
  bool stop = false;               ///< fail fast or the rescue limit: end the run here
  bool lost_fault = false;         ///< a fault no case could answer for: the run fails
};

/// What the replay needs of the run's plan.
struct ReplaySettings {
  std::span<const TestCase* const> tests;  ///< the run's cases, by plan index
  bool capture = true;
  bool time_limits = false;  ///< reports show times
  bool measures_times =
      false;  ///< every case's time is measured (a report or XML_OUTPUT_FILE shows it)
  bool fail_fast = false;
  bool show_output = false;      ///< reports show passing cases' output
  bool document_at_end = false;  ///< a JUnit document is written at the end of the run
  std::uint64_t timeout_seconds = 0;
};

/// Replays `journal` into `reports` and `tally`, reports the cases the rescue held
/// responsible (appending them to the journal) and returns what remains. Lines for
/// standard error go to `diagnostics`. `past_mark` is called, before any event, with the
/// journal's replay mark when it has one: from then on each output must swallow only what
/// was written after the mark. Throws JournalUnreadable.
ResumePoint resume_run(Journal& journal, const ReplaySettings& plan, ReportTee& reports,
                       RunTally& tally, std::string& diagnostics,
                       const std::function<void(const ReplayMark&)>& past_mark);

/// Turns program counters taken in an earlier image, which placed `rescue_run` at
/// `anchor`, into this image's addresses; frames outside the program itself stay.
void relocate_frames(std::span<std::uintptr_t> frames, std::uint64_t anchor);

}  // namespace pell::harness::detail
