// The one seam between a run and its journal: every event the run's reports receive goes
// through here, into the journal first (a rescue between the two then writes the report,
// never skips it) and then to the writers, and each case the report showed whole is
// marked, so a fresh image replays only what is left to write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "harness/reports/outcome.hpp"
#include "harness/reports/report_writer.hpp"
#include "harness/rescue/journal.hpp"

namespace pell::harness::detail {

class JournaledReports {
 public:
  /// `journal` may be null (a run without rescue). `keep_output`: the reports show the
  /// output of passing cases, so the journal keeps it for a fresh image.
  JournaledReports(ReportTee& reports, Journal* journal, bool keep_output)
      : reports_(reports), journal_(journal), keep_output_(keep_output) {}

  /// The writers, for events no fresh image replays (the run's start and end).
  ReportTee& writers() { return reports_; }

  /// The case at `index` started (`started_ns` only where reports show times); a
  /// benchmark has no index and is never journaled. Throws IoFailure.
  void starting(std::optional<std::size_t> index, const TestDescriptor& desc,
                std::optional<std::int64_t> started_ns = std::nullopt);
  /// The case at `index` runs past the long-running threshold. Throws IoFailure.
  void running_long(std::size_t index, const TestDescriptor& desc);
  /// The case at `index` (none for a benchmark) finished: it is reported, then counted in
  /// `tally`, which views the journal's copy of its output where there is one. Throws
  /// IoFailure.
  void finished(std::optional<std::size_t> index, FinishedTest test, RunTally& tally);

 private:
  // The journal is full: the rest of the run goes without rescue, as a run where none
  // can be made.
  void lose_journal();

  ReportTee& reports_;
  Journal* journal_;
  bool keep_output_;
};

}  // namespace pell::harness::detail
