// A report output whose bytes the journal counts, so that a fresh image that finishes a
// rescued run writes exactly what its predecessor had not.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "harness/reports/report_output.hpp"
#include "harness/run/journal.hpp"

namespace pell::harness::detail {

/// Forwards to `inner`. Once bytes reach the descriptor (at each write, or at each flush
/// of a held output), the journal's count of `stream` grows by them; the first `skip`
/// bytes of text are what an earlier image wrote already and are swallowed, with the
/// color changes among them. No write starts once a rescue is on its way (the writer
/// parks), and a rescue waits for a write in progress, so the counts are exact.
class JournaledOutput final : public ReportOutput {
 public:
  JournaledOutput(ReportOutput& inner, JournalHeader& header, JournaledStream stream,
                  std::uint64_t skip, bool held)
      : inner_(inner),
        header_(header),
        count_(header.output_bytes[static_cast<std::size_t>(stream)]),
        skip_(skip),
        held_(held) {}

  std::error_code set_foreground(int color) override;
  std::error_code reset() override;
  std::error_code write(std::string_view bytes) override;
  std::error_code flush() override;
  void hold_until_flush() override;

 private:
  void enter();
  void leave() { header_.writing.store(0); }

  ReportOutput& inner_;
  JournalHeader& header_;
  std::atomic<std::uint64_t>& count_;
  std::uint64_t skip_;
  bool held_;
  std::uint64_t pending_ = 0;  // held bytes not yet flushed
};

}  // namespace pell::harness::detail
