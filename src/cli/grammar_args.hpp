// Shorthands for declaring pell's arguments. By convention a value name is the id in upper
// case and a long name the id with hyphens for underscores; nothing derives them, so each
// declaration writes them out beside the id, as in `flag("setup", "setup", "SETUP")`.
#pragma once

#include "pell/argparse/grammar.hpp"

namespace pell::cli::declare {

using argparse::Alias;
using argparse::ArgumentSpec;
using argparse::CommandSpec;
using argparse::ValueKind;

constexpr ArgumentSpec text(std::string_view id, std::string_view value_name) {
  return ArgumentSpec::value(id, value_name, ValueKind::String);
}
constexpr ArgumentSpec number(std::string_view id, std::string_view value_name) {
  return ArgumentSpec::value(id, value_name, ValueKind::U64);
}
constexpr ArgumentSpec texts(std::string_view id, std::string_view value_name) {
  return ArgumentSpec::list(id, value_name, ValueKind::String);
}
constexpr ArgumentSpec flag(std::string_view id, std::string_view long_name,
                            std::string_view value_name) {
  return ArgumentSpec::flag(id, value_name).long_flag(long_name);
}

}  // namespace pell::cli::declare
