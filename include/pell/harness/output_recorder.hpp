// OutputRecorder: what the running case prints, read back by the case itself.
#pragma once

#include <memory>
#include <string>

#include "pell/text/language.hpp"

namespace pell::harness {

/// Records, while it is alive, every byte the calling case prints through the streams the
/// harness routes: std::cout, std::cerr and std::clog, C stdio where it is captured (see
/// the README's "What a case prints"), and the same from the threads the case started.
/// It observes: the bytes still go where they would go without it (the case's captured
/// output, or the descriptors under --no-capture). Under --no-capture, C stdio is
/// recorded only where the capturing streams can be put in place: the first recorder of
/// such a run installs them, unbuffered, for the rest of the run.
///
/// Every live recorder of a case records everything the case prints, so a nested one
/// sees a part of what its outer one sees. One made on a thread the case started records
/// the whole case too, until the case ends. Made outside any case (a benchmark, a thread
/// no case started), it records nothing. Once its case has ended, it records no more and
/// keeps what it has.
///
/// Its text is taken from any thread; the bytes of a single write stay together.
class OutputRecorder {
 public:
  OutputRecorder();
  ~OutputRecorder();
  OutputRecorder(const OutputRecorder&) = delete;
  OutputRecorder& operator=(const OutputRecorder&) = delete;

  /// What was recorded so far, in the order it was written.
  [[nodiscard]] std::string text() const;
  /// Forgets what was recorded; recording goes on.
  void clear();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace pell::harness
