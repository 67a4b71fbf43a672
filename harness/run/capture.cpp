// Per-thread capture of the standard streams.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

#include "harness/io.hpp"
#include "harness/report_output.hpp"
#include "harness/run/thread_context.hpp"

namespace harness::detail {

namespace {

thread_local std::string* capture_target = nullptr;

// Holds no put area: every write reaches xsputn or overflow at once, so nothing waits
// in a buffer and the object itself has no state that threads share.
class RoutingBuf final : public std::streambuf {
 public:
  explicit RoutingBuf(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char byte = traits_type::to_char_type(ch);
    route(std::string_view(&byte, 1));
    return ch;
  }

  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    route(std::string_view(bytes, static_cast<std::size_t>(count)));
    return count;
  }

  int sync() override { return 0; }

 private:
  void route(std::string_view bytes) const {
    if (capture_target != nullptr) {
      capture_target->append(bytes);
      return;
    }
    // A failed write is not reported to the stream: its error state is shared by every
    // thread, and one case's broken pipe must not silence the others. The driver's own
    // report writes see the same failure and end the run.
    (void)write_all_fd(fd_, bytes);
  }

  int fd_;
};

}  // namespace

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

CaptureScope::CaptureScope(std::string* buffer) : previous_(capture_target) {
  capture_target = buffer;
}

CaptureScope::~CaptureScope() { capture_target = previous_; }

}  // namespace harness::detail
