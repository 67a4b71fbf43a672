// A report output whose bytes the journal counts, so that a fresh image that finishes a
// rescued run writes exactly what its predecessor had not.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "harness/report_output.hpp"

namespace harness::detail {

/// Forwards to `inner`. Once bytes reach the descriptor (at each write, or at each flush
/// of a held output), `count` grows by them; the first `skip` bytes of text are what an
/// earlier image wrote already and are swallowed, with the colour changes among them.
/// Writes pass the rescue's gate (enter_report_write).
class JournaledOutput final : public ReportOutput {
 public:
  JournaledOutput(ReportOutput& inner, std::atomic<std::uint64_t>& count, std::uint64_t skip,
                  bool held)
      : inner_(inner), count_(count), skip_(skip), held_(held) {}

  std::error_code set_foreground(int colour) override;
  std::error_code reset() override;
  std::error_code write(std::string_view bytes) override;
  std::error_code flush() override;
  void hold_until_flush() override;

 private:
  ReportOutput& inner_;
  std::atomic<std::uint64_t>& count_;
  std::uint64_t skip_;
  bool held_;
  std::uint64_t pending_ = 0;  // held bytes not yet flushed
};

}  // namespace harness::detail
