// The results of one command level: a slot per declared argument id, the chosen
// subcommand's results, and the stop for a read that does not match the grammar.
#include "pell/argparse/results.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pell::argparse {

// Holds parsed values in slots created in the order a command declares its arguments. The matcher
// fills slots by index while it reads words, and hangs the results of a chosen subcommand below
// its parent's, forming a chain of levels. Readers go by id instead, through a linear search, and
// a read with an unknown id or the wrong kind ends the program with a message rather than
// returning an error.
std::string_view kind_type_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::String:
      return "std::string";
    case ValueKind::Boolean:
      return "bool";
    case ValueKind::U64:
      return "std::uint64_t";
    case ValueKind::U32:
      return "std::uint32_t";
    case ValueKind::Path:
      return "std::filesystem::path";
  }
  return "?";
}

// Does not return, and slot_for relies on that: it dereferences its slot pointer right after the
// null check.
void access_mismatch(std::string_view id, std::string_view reason) {
  std::string message = "Mismatch between definition and access of `";
  message += id;
  message += "`. ";
  message += reason;
  std::fprintf(stderr, "%s\n", message.c_str());
  // abort need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

// Slot i belongs to argument i. The matcher uses an argument's position as its slot index, so this
// order must be kept.
ParseResults::ParseResults(const CommandSpec& command) {
  for (const ArgumentSpec& arg : command.arguments()) declare(arg.id, arg.kind);
}

void ParseResults::declare(std::string_view id, ValueKind kind) {
  Slot& slot = slots_.emplace_back();
  slot.id = id;
  slot.kind = kind;
}

void ParseResults::add_value(std::string_view id, Value value) {
  Slot* slot = find(id);
  if (slot == nullptr)
    access_mismatch(id,
                    "Unknown argument or group id.  Make sure you are using the argument id and "
                    "not the short or long flags");
  // Compares the variant's index with the enumerator's number, so the alternatives of Value must
  // stay in the order of ValueKind.
  if (value.index() != static_cast<std::size_t>(slot->kind))
    grammar_defect("a value of the wrong kind was stored");
  slot->values.emplace(std::move(value));
}

void ParseResults::reserve_values_at(std::size_t index, std::size_t count) {
  slots_[index].values.reserve(count);
}

// The nested results live on the heap, so the returned reference stays good for the matcher to
// fill at the next level. A second call replaces and destroys the earlier ones.
ParseResults& ParseResults::set_subcommand(std::string_view name, ParseResults results) {
  subcommand_name_ = name;
  subcommand_ = std::make_unique<ParseResults>(std::move(results));
  return *subcommand_;
}

std::optional<std::string_view> ParseResults::chosen_subcommand_name() const {
  if (!subcommand_) return std::nullopt;
  return subcommand_name_;
}

// Hands the nested results over once: the name and contents are moved into `chosen` before the
// members are cleared, and a later call returns nothing.
std::optional<ChosenSubcommand> ParseResults::take_chosen_subcommand() {
  if (!subcommand_) return std::nullopt;
  ChosenSubcommand chosen{subcommand_name_, std::move(*subcommand_)};
  subcommand_.reset();
  subcommand_name_ = {};
  return chosen;
}

// An undeclared id gives false here, where slot_for would stop the program.
bool ParseResults::holds_values(std::string_view id) const {
  const Slot* slot = find(id);
  return slot != nullptr && !slot->values.empty();
}

ParseResults::Slot* ParseResults::find(std::string_view id) {
  for (Slot& slot : slots_) {
    if (slot.id == id) return &slot;
  }
  return nullptr;
}

const ParseResults::Slot* ParseResults::find(std::string_view id) const {
  for (const Slot& slot : slots_) {
    if (slot.id == id) return &slot;
  }
  return nullptr;
}

ParseResults::Slot& ParseResults::slot_for(std::string_view id, ValueKind kind) {
  Slot* slot = find(id);
  if (slot == nullptr) {
    access_mismatch(id,
                    "Unknown argument or group id.  Make sure you are using the argument id and "
                    "not the short or long flags");
  }
  // Reading a U32 argument as a string reports "Could not downcast to std::string, need to
  // downcast to std::uint32_t"; no conversion is tried, not even from U32 to U64.
  if (slot->kind != kind) {
    std::string reason = "Could not downcast to ";
    reason += kind_type_name(kind);
    reason += ", need to downcast to ";
    reason += kind_type_name(slot->kind);
    access_mismatch(id, reason);
  }
  return *slot;
}

}  // namespace pell::argparse
