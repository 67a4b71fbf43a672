// The settings a run takes from the environment: one reader per setting, and the wording
// of every value that cannot be used. Nothing else in the harness looks a variable up.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "harness/options/options.hpp"
#include "harness/options/platform.hpp"

namespace pell::harness {

namespace {

// ---- the wording of values that cannot be used ----

namespace refusal {

constexpr std::string_view kPositiveInteger = "a positive integer";
constexpr std::string_view kNumber = "a number";

std::string number_below(std::string_view name, std::string_view value) {
  return "a number below " + std::string(name) + " (" + std::string(value) + ")";
}

SettingError should_be(std::string_view name, std::string_view value, std::string_view expected) {
  return {std::string(name) + " is `" + std::string(value) + "`, should be " +
          std::string(expected) + "."};
}

SettingError half_given(std::string_view missing, std::string_view given) {
  return {std::string(missing) + " is not set, but " + std::string(given) +
          " is; sharding needs both"};
}

SettingError not_writable(std::string_view name, std::string_view value, std::string_view reason) {
  return {std::string(name) + " is `" + std::string(value) +
          "`, which cannot be written: " + std::string(reason)};
}

SettingError not_two_durations(std::string_view name, std::string_view value) {
  return {"Duration variable " + std::string(name) +
          " expected to have 2 numbers separated by comma, but got " + std::string(value)};
}

SettingError duration_not_number(std::string_view name, std::string_view part) {
  return {"Duration value in variable " + std::string(name) +
          " is expected to be a number, but got " + std::string(part)};
}

SettingError warn_above_critical() {
  return {"Test execution warn time should be less or equal to the critical time"};
}

}  // namespace refusal

// ---- looking up ----

std::optional<std::string> lookup(const EnvLookup& env, std::string_view name) {
  if (!env) return std::nullopt;
  return env(name);
}

// A set variable turns its switch on unless it says "0".
bool switch_on(const EnvLookup& env, std::string_view name) {
  const std::optional<std::string> value = lookup(env, name);
  return value && *value != "0";
}

// A path from a variable's value, which is UTF-8; a path built from char would read it in
// the ANSI code page on Windows.
std::filesystem::path utf8_path(const std::string& value) {
  return std::filesystem::path(std::u8string(value.begin(), value.end()));
}

// A path from a variable that is set and not empty.
std::optional<std::filesystem::path> path_from(const EnvLookup& env, std::string_view name) {
  const std::optional<std::string> value = lookup(env, name);
  if (!value || value->empty()) return std::nullopt;
  return utf8_path(*value);
}

// `value` as a number of at most `max`, and above 0 when `positive`; refused as not `expected`.
Setting<std::uint64_t> number(std::string_view name, const std::string& value,
                              std::string_view expected, bool positive = false,
                              std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
  const auto parsed = parse_unsigned(value, max);
  const auto* found = std::get_if<std::uint64_t>(&parsed);
  if (found == nullptr || (positive && *found == 0))
    return refusal::should_be(name, value, expected);
  return *found;
}

// The variable as a number of type T (above 0 when `positive`), nothing when it is unset.
template <class T>
Setting<std::optional<T>> optional_number(const EnvLookup& env, std::string_view name,
                                          std::string_view expected, bool positive = false) {
  const std::optional<std::string> value = lookup(env, name);
  if (!value) return std::nullopt;
  const Setting<std::uint64_t> parsed =
      number(name, *value, expected, positive, std::numeric_limits<T>::max());
  if (const auto* error = std::get_if<SettingError>(&parsed)) return *error;
  return static_cast<T>(std::get<std::uint64_t>(parsed));
}

// ---- time thresholds ----

std::chrono::milliseconds to_millis(std::uint64_t count) {
  // Beyond the clock's range a limit is unreachable anyway; saturate rather than wrap.
  constexpr auto kMax =
      static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  return std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(count < kMax ? count : kMax));
}

// Leaves `threshold` as it is when the variable is unset.
std::optional<SettingError> read_threshold(const EnvLookup& env, std::string_view name,
                                           TimeThreshold& threshold) {
  const std::optional<std::string> value = lookup(env, name);
  if (!value) return std::nullopt;
  const std::size_t comma = value->find(',');
  if (comma == std::string::npos) return refusal::not_two_durations(name, *value);
  const std::string_view text = *value;
  std::uint64_t parts[2] = {};
  const std::string_view texts[2] = {text.substr(0, comma), text.substr(comma + 1)};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto parsed = parse_unsigned(texts[i]);
    const auto* number = std::get_if<std::uint64_t>(&parsed);
    if (number == nullptr) return refusal::duration_not_number(name, texts[i]);
    parts[i] = *number;
  }
  if (parts[0] > parts[1]) return refusal::warn_above_critical();
  threshold = TimeThreshold{to_millis(parts[0]), to_millis(parts[1])};
  return std::nullopt;
}

}  // namespace

// ---- settings of the command line's processing ----

bool bootstrap_from_env(const EnvLookup& env) {
  return lookup(env, env_var::kBootstrap).has_value();
}

Setting<TimeLimits> time_limits_from_env(const EnvLookup& env) {
  TimeLimits limits;
  std::optional<SettingError> error = read_threshold(env, env_var::kTimeUnit, limits.unit);
  if (!error) error = read_threshold(env, env_var::kTimeIntegration, limits.integration);
  if (!error) error = read_threshold(env, env_var::kTimeDoc, limits.doc);
  if (error) return std::move(*error);
  return limits;
}

bool shuffle_from_env(const EnvLookup& env) { return switch_on(env, env_var::kShuffle); }

Setting<std::optional<std::uint64_t>> shuffle_seed_from_env(const EnvLookup& env) {
  return optional_number<std::uint64_t>(env, env_var::kShuffleSeed, refusal::kNumber);
}

bool no_capture_from_env(const EnvLookup& env) { return switch_on(env, env_var::kNoCapture); }

// ---- settings of the plan ----

Setting<std::optional<std::size_t>> thread_count_from_env(const EnvLookup& env) {
  return optional_number<std::size_t>(env, env_var::kThreads, refusal::kPositiveInteger,
                                      /*positive=*/true);
}

Setting<std::size_t> stack_size_from_env(const EnvLookup& env) {
  Setting<std::optional<std::size_t>> bytes =
      optional_number<std::size_t>(env, env_var::kMinStack, refusal::kNumber);
  if (auto* error = std::get_if<SettingError>(&bytes)) return std::move(*error);
  return std::get<std::optional<std::size_t>>(bytes).value_or(kDefaultStackSize);
}

Setting<std::optional<Shard>> shard_from_env(const EnvLookup& env) {
  const std::optional<std::string> status = lookup(env, env_var::kShardStatusFile);
  if (status && !status->empty()) {
    if (std::optional<std::string> reason = touch_file(utf8_path(*status)))
      return refusal::not_writable(env_var::kShardStatusFile, *status, *reason);
  }
  const std::optional<std::string> total = lookup(env, env_var::kTotalShards);
  const std::optional<std::string> index = lookup(env, env_var::kShardIndex);
  if (!total && !index) return std::nullopt;
  if (!total) return refusal::half_given(env_var::kTotalShards, env_var::kShardIndex);
  if (!index) return refusal::half_given(env_var::kShardIndex, env_var::kTotalShards);
  constexpr std::uint64_t kMax = std::numeric_limits<std::size_t>::max();
  const Setting<std::uint64_t> count =
      number(env_var::kTotalShards, *total, refusal::kPositiveInteger, /*positive=*/true, kMax);
  if (const auto* error = std::get_if<SettingError>(&count)) return *error;
  const std::string below = refusal::number_below(env_var::kTotalShards, *total);
  const Setting<std::uint64_t> position = number(env_var::kShardIndex, *index, below,
                                                 /*positive=*/false, kMax);
  if (const auto* error = std::get_if<SettingError>(&position)) return *error;
  Shard shard;
  shard.total = static_cast<std::size_t>(std::get<std::uint64_t>(count));
  shard.index = static_cast<std::size_t>(std::get<std::uint64_t>(position));
  if (shard.index >= shard.total) return refusal::should_be(env_var::kShardIndex, *index, below);
  return shard;
}

Setting<std::optional<std::uint64_t>> timeout_from_env(const EnvLookup& env) {
  return optional_number<std::uint64_t>(env, env_var::kTimeout, refusal::kPositiveInteger,
                                        /*positive=*/true);
}

bool no_color_from_env(const EnvLookup& env) {
  const std::optional<std::string> value = lookup(env, env_var::kNoColor);
  return value && !value->empty();
}

TerminalSettings terminal_settings_from_env(const EnvLookup& env) {
  TerminalSettings settings;
  settings.term = lookup(env, "TERM");
  settings.terminfo = lookup(env, "TERMINFO");
  settings.terminfo_dirs = lookup(env, "TERMINFO_DIRS");
  settings.home = lookup(env, "HOME");
  settings.userprofile = lookup(env, "USERPROFILE");
  settings.msyscon = lookup(env, "MSYSCON");
  return settings;
}

std::optional<std::filesystem::path> xml_output_file_from_env(const EnvLookup& env) {
  return path_from(env, env_var::kXmlOutputFile);
}

PlanSettings plan_settings_from_env(const EnvLookup& env, bool read_threads) {
  PlanSettings settings;
  if (read_threads) settings.threads = or_stop(thread_count_from_env(env));
  settings.stack_size = or_stop(stack_size_from_env(env));
  settings.shard = or_stop(shard_from_env(env));
  settings.timeout_seconds = or_stop(timeout_from_env(env));
  settings.no_color = no_color_from_env(env);
  settings.terminal = terminal_settings_from_env(env);
  settings.xml_output_file = xml_output_file_from_env(env);
  return settings;
}

// ---- settings of the start ----

bool backtrace_from_env(const EnvLookup& env) { return switch_on(env, env_var::kBacktrace); }

RescueSetting rescue_from_env(const EnvLookup& env) {
  RescueSetting setting;
  const std::optional<std::string> value = lookup(env, env_var::kRescue);
  setting.enabled = !value || *value != "0";
  setting.journal = lookup(env, env_var::kRescueJournal);
  return setting;
}

std::optional<std::filesystem::path> premature_exit_file_from_env(const EnvLookup& env) {
  return path_from(env, env_var::kPrematureExitFile);
}

StartSettings start_settings_from_env(const EnvLookup& env) {
  StartSettings settings;
  settings.backtrace = backtrace_from_env(env);
  settings.rescue = rescue_from_env(env);
  settings.premature_exit_file = premature_exit_file_from_env(env);
  return settings;
}

}  // namespace pell::harness
