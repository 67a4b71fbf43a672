// Choosing a writer for a run or a listing.
#include "harness/reports/writers.hpp"

#include <memory>

#include "harness/reports/report_writer.hpp"

namespace pell::harness {

// Maps a report format to a new writer, one function for runs and one for listings. The writers
// keep a reference to the output, so it has to outlive them. Pretty is the result after both
// switches.
std::unique_ptr<ReportWriter> make_run_writer(ReportFormat format, ReportOutput& out,
                                              const WriterSettings& settings) {
  switch (format) {
    case ReportFormat::Terse:
      return std::make_unique<reports::TerseReport>(out, settings);
    case ReportFormat::Json:
      return std::make_unique<reports::JsonReport>(out, settings);
    case ReportFormat::Junit:
      return std::make_unique<reports::JunitReport>(out, settings);
    case ReportFormat::Pretty:
      break;
  }
  return std::make_unique<reports::PrettyReport>(out, settings);
}

std::unique_ptr<ReportWriter> make_listing_writer(ReportFormat format, ReportOutput& out) {
  // Default settings give no color and a single thread. The writers hold their settings by value,
  // so this local may end here.
  const WriterSettings plain{};
  switch (format) {
    case ReportFormat::Terse:
      return std::make_unique<reports::TerseReport>(out, plain);
    case ReportFormat::Json:
      return std::make_unique<reports::JsonReport>(out, plain);
    case ReportFormat::Pretty:
    // The JUnit writer overrides no listing event and would print nothing.
    case ReportFormat::Junit:
      break;
  }
  return std::make_unique<reports::PrettyReport>(out, plain);
}

}  // namespace pell::harness
