// Per-thread capture of the standard streams and C stdio, shared by a case with the
// threads it starts, and the recorders through which a case reads its own output back.
#include "harness/capture/capture.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <streambuf>
#include <string>
#include <string_view>

#include "harness/capture/case_output.hpp"
#include "harness/io/io.hpp"
#include "harness/platform/system.hpp"

namespace pell::harness {

// What one recorder holds, under its case's recorders_lock_.
struct OutputRecorder::State {
  detail::CaseOutput* output = nullptr;  // its case's slot, once attached (outlives the case)
  std::string text{};
  bool attached = false;
};

}  // namespace pell::harness

namespace pell::harness::detail {

// A case's output once the case has started a thread: from then on its threads write
// into it under the lock, until the case is closed.
struct CaseShare {
  CaseShare(CaseOutput& case_output, const CodePosition& case_where)
      : buffer(case_output.captured()), output(&case_output), where(case_where) {}
  std::mutex lock;
  std::string* buffer;  // null without capture, or once closed
  CaseOutput* output;   // for its recorders, while open
  CodePosition where;
  bool open = true;
  std::optional<FailurePayload> failure{};
  // The case and each thread holding it; the last to let go frees it.
  std::atomic<std::size_t> holds{1};
};

namespace {

// Where the calling thread's output goes: straight into `buffer` (a case's thread before
// it starts a thread, or any plain capture scope), else into `share` under its lock, else
// to the descriptor.
struct ThreadCapture {
  std::string* buffer = nullptr;
  CaseShare* share = nullptr;
  CaseOutput* case_output = nullptr;  // the case the calling thread runs, on its own thread
};

thread_local ThreadCapture here;

std::atomic<std::uint64_t> late_failures{0};

// Holds no put area: every write reaches xsputn or overflow at once, so nothing waits
// in a buffer and the object itself has no state that threads share.
class RoutingBuf final : public std::streambuf {
 public:
  explicit RoutingBuf(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char byte = traits_type::to_char_type(ch);
    route_output(fd_, std::string_view(&byte, 1));
    return ch;
  }

  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    route_output(fd_, std::string_view(bytes, static_cast<std::size_t>(count)));
    return count;
  }

  int sync() override { return 0; }

 private:
  int fd_;
};

// A large capture grows fourfold rather than twofold: each growth copies what is there
// into fresh pages, and the memory reserved beyond the text is not touched until written,
// so fewer, larger steps touch fewer pages in all.
void append_captured(std::string& buffer, std::string_view bytes) {
  constexpr std::size_t kLarge = std::size_t{1} << 20;
  constexpr std::size_t kLargestStep = std::size_t{1} << 30;
  const std::size_t needed = buffer.size() + bytes.size();
  if (needed > buffer.capacity() && buffer.capacity() >= kLarge) {
    buffer.reserve(
        std::max(needed, buffer.capacity() + std::min(3 * buffer.capacity(), kLargestStep)));
    advise_large_buffer(buffer.data(), buffer.capacity());
  }
  buffer.append(bytes);
}

}  // namespace

void route_output(int fd, std::string_view bytes) {
  if (here.buffer != nullptr) {
    append_captured(*here.buffer, bytes);
    if (here.case_output != nullptr) here.case_output->record(bytes);
    return;
  }
  if (CaseShare* const share = here.share) {
    std::unique_lock<std::mutex> hold(share->lock);
    // Recorded under the share's lock, so recorders see the threads' writes in the order
    // the buffer does.
    if (share->open) share->output->record(bytes);
    if (share->buffer != nullptr) {
      append_captured(*share->buffer, bytes);
      return;
    }
    // Once its case has finished, a thread's output belongs to no report: standard error
    // takes it, whatever stream it was written to.
    if (!share->open) fd = 2;
  } else if (here.case_output != nullptr) {
    here.case_output->record(bytes);
  }
  // A failed write is not reported to the stream: its error state is shared by every
  // thread, and one case's broken pipe must not silence the others. The driver's own
  // report writes see the same failure and end the run.
  (void)write_all_fd(fd, bytes);
}

void install_capture() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Whatever C stdio holds must go out before the streams bypass it.
    std::fflush(nullptr);
    // Never destroyed: a case abandoned by fail fast may still write while the
    // process exits.
    auto* out = new RoutingBuf(1);
    auto* err = new RoutingBuf(2);
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    std::clog.rdbuf(err);
  });
}

CaseOutput::~CaseOutput() { (void)close(); }

void CaseOutput::reset(bool capture, const CodePosition& where) {
  (void)close();
  {
    const std::lock_guard<std::mutex> hold(recorders_lock_);
    closed_ = false;
  }
  text_.clear();
  failure_.reset();
  capture_ = capture;
  where_ = where;
}

std::optional<FailurePayload> CaseOutput::close() {
  {
    // The recorders keep what they have and record no more.
    const std::lock_guard<std::mutex> hold(recorders_lock_);
    closed_ = true;
    for (OutputRecorder::State* const recorder : recorders_) recorder->attached = false;
    recorders_.clear();
    recording_.store(0, std::memory_order_relaxed);
  }
  CaseShare* const share = share_.exchange(nullptr, std::memory_order_acq_rel);
  if (here.case_output == this) {
    here.buffer = nullptr;
    here.share = nullptr;
  }
  if (share == nullptr) return std::nullopt;
  std::optional<FailurePayload> failure;
  {
    const std::lock_guard<std::mutex> hold(share->lock);
    share->open = false;
    share->buffer = nullptr;
    failure = std::move(share->failure);
  }
  release_case_output(share);
  return failure;
}

void CaseOutput::record(std::string_view bytes) {
  // Most cases have no recorder: their writes take no lock here.
  if (recording_.load(std::memory_order_relaxed) == 0) return;
  const std::lock_guard<std::mutex> hold(recorders_lock_);
  for (OutputRecorder::State* const recorder : recorders_) recorder->text.append(bytes);
}

CaptureScope::CaptureScope(std::string* buffer)
    : previous_buffer_(here.buffer), previous_share_(here.share), previous_case_(here.case_output) {
  here = ThreadCapture{buffer, nullptr, nullptr};
}

CaptureScope::CaptureScope(CaseOutput& output)
    : previous_buffer_(here.buffer), previous_share_(here.share), previous_case_(here.case_output) {
  here = ThreadCapture{output.captured(), nullptr, &output};
}

CaptureScope::~CaptureScope() {
  here = ThreadCapture{previous_buffer_, previous_share_, previous_case_};
}

CaseShare* share_case_output() {
  if (here.share != nullptr) {
    here.share->holds.fetch_add(1, std::memory_order_relaxed);
    return here.share;
  }
  CaseOutput* const output = here.case_output;
  if (output == nullptr) return nullptr;
  // The case's first thread: from now on the case's own writes take the lock too.
  auto* const share = new (std::nothrow) CaseShare(*output, output->where_);
  if (share == nullptr) return nullptr;
  share->holds.store(2, std::memory_order_relaxed);
  output->share_.store(share, std::memory_order_release);
  here.share = share;
  here.buffer = nullptr;
  return share;
}

void adopt_case_output(CaseShare* share) { here = ThreadCapture{nullptr, share, nullptr}; }

void release_case_output(CaseShare* share) {
  if (share != nullptr && share->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) delete share;
}

bool on_helper_thread() { return here.share != nullptr && here.case_output == nullptr; }

CodePosition helper_case_position() {
  return here.share != nullptr ? here.share->where : CodePosition("<unknown>", 0, 0);
}

void note_helper_failure(FailurePayload failure) {
  CaseShare* const share = here.share;
  if (share == nullptr || here.case_output != nullptr) return;
  {
    const std::lock_guard<std::mutex> hold(share->lock);
    if (share->open) {
      if (!share->failure) share->failure = std::move(failure);
      return;
    }
  }
  late_failures.fetch_add(1, std::memory_order_relaxed);
  (void)write_all_fd(2,
                     "note: the case that started this thread had already finished, so the "
                     "failure above fails the run instead\n");
}

bool case_runs_on_this_thread() { return here.case_output != nullptr || on_helper_thread(); }

void note_check_failure(std::string message) {
  if (CaseOutput* const output = here.case_output) {
    if (!output->failure_) output->failure_ = std::move(message);
    return;
  }
  note_helper_failure(FailurePayload{true, std::move(message)});
}

bool case_check_failed() {
  const CaseOutput* const output = here.case_output;
  return output != nullptr && output->failure_.has_value();
}

std::uint64_t late_helper_failures() { return late_failures.load(std::memory_order_relaxed); }

}  // namespace pell::harness::detail

namespace pell::harness {

using detail::CaseOutput;
using detail::here;

OutputRecorder::OutputRecorder() : state_(std::make_unique<State>()) {
  CaseOutput* output = here.case_output;
  if (output == nullptr && here.share == nullptr) return;
  // Without capture C stdio writes through buffers of its own, which no recorder sees:
  // the routed streams take its place (they write to the same descriptors). Under capture
  // they are in place already and this does nothing.
  detail::install_stdio_capture();
  std::unique_lock<std::mutex> share_hold;
  if (output == nullptr) {
    // A thread the case started: its case, unless that has ended.
    share_hold = std::unique_lock<std::mutex>(here.share->lock);
    if (!here.share->open) return;
    output = here.share->output;
  }
  const std::lock_guard<std::mutex> hold(output->recorders_lock_);
  state_->output = output;
  if (output->closed_) return;
  output->recorders_.push_back(state_.get());
  output->recording_.fetch_add(1, std::memory_order_relaxed);
  state_->attached = true;
}

OutputRecorder::~OutputRecorder() {
  if (state_->output == nullptr) return;
  CaseOutput& output = *state_->output;
  const std::lock_guard<std::mutex> hold(output.recorders_lock_);
  if (!state_->attached) return;
  std::erase(output.recorders_, state_.get());
  output.recording_.fetch_sub(1, std::memory_order_relaxed);
}

std::string OutputRecorder::text() const {
  if (state_->output == nullptr) return state_->text;
  const std::lock_guard<std::mutex> hold(state_->output->recorders_lock_);
  return state_->text;
}

void OutputRecorder::clear() {
  if (state_->output == nullptr) {
    state_->text.clear();
    return;
  }
  const std::lock_guard<std::mutex> hold(state_->output->recorders_lock_);
  state_->text.clear();
}

}  // namespace pell::harness
