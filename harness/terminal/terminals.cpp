// The two color-capable report outputs: a described terminal and the console.
#include <array>
#include <cstdint>
#include <utility>

#include "harness/io/io.hpp"
#include "harness/terminal/terminal.hpp"

namespace pell::harness {
namespace {

// Color numbers and console attribute bits order red and blue the other way round;
// the table is its own inverse.
constexpr std::array<int, 8> kConsoleBits = {0, 4, 2, 6, 1, 5, 3, 7};

int color_count_of(const TermInfo& description) {
  if (description.string("setaf") == nullptr || description.string("setab") == nullptr) return 0;
  return description.number("colors").value_or(0);
}

}  // namespace

std::uint16_t console_attributes(int foreground, int background) {
  unsigned bits = static_cast<unsigned>(kConsoleBits[static_cast<std::size_t>(foreground & 7)]);
  if (foreground > 7) bits += 8;
  bits += static_cast<unsigned>(kConsoleBits[static_cast<std::size_t>(background & 7)]) * 16;
  if (background > 7) bits += 128;
  return static_cast<std::uint16_t>(bits);
}

int console_color(unsigned attribute_bits) {
  int color = kConsoleBits[attribute_bits & 7u];
  if ((attribute_bits & 8u) != 0) color += 8;
  return color;
}

DescribedTerminal::DescribedTerminal(TermInfo description, int fd)
    : description_(std::move(description)), colors_(color_count_of(description_)), sink_(fd) {}

std::error_code DescribedTerminal::set_foreground(int color) {
  if (color >= 8 && color <= 15 && color >= colors_) color -= 8;
  if (color < 0 || color >= colors_) return {};
  const TermParam params[] = {std::int32_t{color}};
  return emit(*description_.string("setaf"), params);
}

std::error_code DescribedTerminal::reset() {
  for (const char* name : {"sgr0", "sgr", "op"}) {
    if (const std::string* source = description_.string(name)) return emit(*source, {});
  }
  return {};
}

std::error_code DescribedTerminal::write(std::string_view bytes) { return sink_.write(bytes); }

std::error_code DescribedTerminal::flush() { return sink_.flush(); }

std::error_code DescribedTerminal::emit(std::string_view source,
                                        std::span<const TermParam> params) {
  Expansion expansion = expand_parameterized(source, params, variables_);
  if (!expansion.text) return make_error_code(HarnessErrc::InvalidData);
  // Delay markers are for tputs-style writers; sent as they are, they would
  // show up as "$<2>" on the screen.
  return sink_.write(strip_padding(*expansion.text));
}

ConsoleTerminal::ConsoleTerminal(std::shared_ptr<ConsoleLayer> console, int fd)
    : console_(std::move(console)), sink_(fd) {
  if (auto attributes = console_->screen_buffer_attributes(console_->std_output_handle())) {
    default_foreground_ = console_color(*attributes);
    default_background_ = console_color(static_cast<unsigned>(*attributes) >> 4u);
  }
  foreground_ = default_foreground_;
  background_ = default_background_;
}

std::error_code ConsoleTerminal::set_foreground(int color) {
  foreground_ = color & 15;
  return apply();
}

std::error_code ConsoleTerminal::reset() {
  foreground_ = default_foreground_;
  background_ = default_background_;
  return apply();
}

std::error_code ConsoleTerminal::write(std::string_view bytes) { return sink_.write(bytes); }

std::error_code ConsoleTerminal::flush() { return sink_.flush(); }

std::error_code ConsoleTerminal::apply() {
  // Text already written keeps the color it was written in; held text that cannot be
  // written is the caller's error.
  const std::error_code error = flush();
  // A failed attribute change leaves the text uncolored; the report goes on.
  (void)console_->set_text_attribute(console_->std_output_handle(),
                                     console_attributes(foreground_, background_));
  return error;
}

}  // namespace pell::harness
