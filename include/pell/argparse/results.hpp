// What a parse yields for one command level: converted values by argument id, and the
// chosen subcommand with its own results.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "pell/argparse/grammar.hpp"
#include "pell/argparse/inline_vector.hpp"
#include "pell/text/language.hpp"

namespace pell::argparse {

/// One converted value; the alternative matches the argument's ValueKind (its index is
/// the kind's value).
using Value = std::variant<std::string, bool, std::uint64_t, std::uint32_t, std::filesystem::path>;

/// The ValueKind that reads into T.
template <class T>
constexpr ValueKind kind_of() {
  if constexpr (std::is_same_v<T, std::string>)
    return ValueKind::String;
  else if constexpr (std::is_same_v<T, bool>)
    return ValueKind::Boolean;
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return ValueKind::U64;
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return ValueKind::U32;
  else if constexpr (std::is_same_v<T, std::filesystem::path>)
    return ValueKind::Path;
  else
    static_assert(!sizeof(T), "no value kind reads into this type");
}

/// The C++ type a kind reads into, as the mismatch stop names it.
std::string_view kind_type_name(ValueKind kind);

/// Stops the program: code read an id with another kind than the grammar declared, or an
/// id the command does not declare. A defect of the program, never a parse outcome.
[[noreturn]] void access_mismatch(std::string_view id, std::string_view reason);

struct ChosenSubcommand;

/// The values a parse stored for one command level, by argument id, and the results of
/// the chosen subcommand below it. Reading an id the level does not declare, or reading
/// it as another type than its kind reads into, stops the program (access_mismatch).
/// Ids and the subcommand name are views: their texts (the grammar's, in the matcher's
/// results) must outlive the results.
class ParseResults {
 public:
  /// Results with no declared ids and no subcommand.
  ParseResults() = default;
  /// Move-only: the results own their subcommand's results.
  ParseResults(ParseResults&&) noexcept = default;
  /// Move-only, as above.
  ParseResults& operator=(ParseResults&&) noexcept = default;

  /// Results for `command`: one empty slot per declared argument.
  explicit ParseResults(const CommandSpec& command);

  /// @name Building (by the matcher, or by hand in tests)
  ///@{
  /// Declares an id with its kind; reads of undeclared ids stop the program. More than
  /// kMaxArguments ids stop it too (grammar_defect).
  void declare(std::string_view id, ValueKind kind);
  /// Stores one more value under a declared id. An undeclared id stops the program
  /// (access_mismatch), and so does an alternative that does not match its kind
  /// (grammar_defect).
  void add_value(std::string_view id, Value value);
  /// Stores one more value in slot `index`, the argument declared at that place of the
  /// command the results were made for: the matcher's way in, without a search by id.
  /// Built in place from `args`, as the alternative T, which must match the slot's kind
  /// (else grammar_defect); `index` is not checked.
  template <class T, class... Args>
  void emplace_value_at(std::size_t index, Args&&... args) {
    Slot& slot = slots_[index];
    if (kind_of<T>() != slot.kind) grammar_defect("a value of the wrong kind was stored");
    slot.values.emplace(std::in_place_type<T>, std::forward<Args>(args)...);
  }
  /// Makes room for `count` more values in slot `index`, for a list whose length is known.
  /// `index` is not checked.
  void reserve_values_at(std::size_t index, std::size_t count);
  /// Sets the chosen subcommand, by its declared name, replacing any chosen before;
  /// returns its stored results.
  ParseResults& set_subcommand(std::string_view name, ParseResults results);
  ///@}

  /// The declared name of the chosen subcommand, or nothing; the results stay as they are.
  std::optional<std::string_view> chosen_subcommand_name() const;

  /// Removes the chosen subcommand and returns its name and results, or nothing.
  std::optional<ChosenSubcommand> take_chosen_subcommand();

  /// Whether anything is stored under `id`. Asking about any id is allowed, including
  /// the reserved empty id, under which nothing is ever stored here.
  bool holds_values(std::string_view id) const;

  /// Removes and returns the first value stored under `id`, read as T, or nothing; any
  /// further values under `id` are removed too.
  template <class T>
  std::optional<T> take_value(std::string_view id) {
    Slot& slot = slot_for(id, kind_of<T>());
    if (slot.values.empty()) return std::nullopt;
    T value = std::get<T>(std::move(slot.values.front()));
    slot.values.clear();
    return value;
  }

  /// Removes and returns all values stored under `id` in order, or nothing.
  template <class T>
  std::optional<std::vector<T>> take_values(std::string_view id) {
    Slot& slot = slot_for(id, kind_of<T>());
    if (slot.values.empty()) return std::nullopt;
    std::vector<T> out;
    out.reserve(slot.values.size());
    slot.values.for_each([&](Value& value) { out.push_back(std::get<T>(std::move(value))); });
    slot.values.clear();
    return out;
  }

 private:
  // A short list that keeps its first value inline: most arguments take exactly one, and
  // a parse must not allocate per value.
  class Values {
   public:
    bool empty() const { return !first_.has_value(); }
    std::size_t size() const { return empty() ? 0 : 1 + rest_.size(); }
    Value& front() { return *first_; }
    template <class... Args>
    void emplace(Args&&... args) {
      if (!first_)
        first_.emplace(std::forward<Args>(args)...);
      else
        rest_.emplace_back(std::forward<Args>(args)...);
    }
    void reserve(std::size_t more) {
      if (!first_ && more > 0) --more;
      rest_.reserve(rest_.size() + more);
    }
    void clear() {
      first_.reset();
      rest_.clear();
    }
    template <class F>
    void for_each(F&& f) {
      if (!first_) return;
      f(*first_);
      for (Value& value : rest_) f(value);
    }

   private:
    std::optional<Value> first_;
    std::vector<Value> rest_;
  };

  struct Slot {
    std::string_view id;
    ValueKind kind = ValueKind::String;
    Values values;
  };

  Slot* find(std::string_view id);
  const Slot* find(std::string_view id) const;
  Slot& slot_for(std::string_view id, ValueKind kind);

  InlineVector<Slot, kMaxArguments> slots_;
  std::string_view subcommand_name_;
  std::unique_ptr<ParseResults> subcommand_;
};

/// A chosen subcommand taken out of its parent's results.
struct ChosenSubcommand {
  std::string_view name;  ///< its declared name
  ParseResults results;   ///< its own results, with any subcommand of its own
};

}  // namespace pell::argparse
