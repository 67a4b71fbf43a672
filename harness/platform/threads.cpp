// Thread names, owners and the report thread.
#include "harness/platform/threads.hpp"

#include <cstring>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace pell::harness {

namespace {

thread_local bool has_thread_name = false;
thread_local std::string_view thread_name;
thread_local std::uintptr_t owner_token = 0;
thread_local bool writes_report = false;

// Dynamic initialisation runs on the initial thread before main, which is how that
// thread is told apart from threads started later.
const std::thread::id initial_thread = std::this_thread::get_id();

#if defined(__linux__)
// The system's name for a thread: 15 bytes and the terminator.
thread_local char inherited_name[16] = {};
thread_local char own_name[16] = {};
#endif

}  // namespace

std::string_view current_thread_name() {
  if (has_thread_name) return thread_name;
  if (std::this_thread::get_id() == initial_thread) return "main";
#if defined(__linux__)
  // A thread a case started carries its creator's system name unless it set its own.
  if (inherited_name[0] != '\0' &&
      pthread_getname_np(pthread_self(), own_name, sizeof own_name) == 0 &&
      std::strcmp(own_name, inherited_name) != 0 && own_name[0] != '\0')
    return own_name;
#endif
  return "<unnamed>";
}

namespace detail {

void remember_inherited_thread_name() {
#if defined(__linux__)
  if (pthread_getname_np(pthread_self(), inherited_name, sizeof inherited_name) != 0)
    inherited_name[0] = '\0';
#endif
}

ThreadNameScope::ThreadNameScope(std::string_view name)
    : had_name_(has_thread_name), previous_(thread_name) {
  has_thread_name = true;
  thread_name = name;
}

ThreadNameScope::~ThreadNameScope() {
  has_thread_name = had_name_;
  thread_name = previous_;
}

void set_thread_owner(std::uintptr_t token) { owner_token = token; }
std::uintptr_t thread_owner() { return owner_token; }
void mark_report_thread() { writes_report = true; }
bool is_report_thread() { return writes_report; }

}  // namespace detail

}  // namespace pell::harness
