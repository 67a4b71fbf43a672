// cli_parse's cases under GoogleTest, registered at run time from the shared list.
#include <gtest/gtest.h>

#include "bench/peers/cases.hpp"

namespace {

class PeerCase : public testing::Test {
 public:
  explicit PeerCase(void (*body)()) : body_(body) {}
  void TestBody() override { body_(); }

 private:
  void (*body_)();
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (std::size_t i = 0; i < peers::case_count; ++i) {
    void (*body)() = peers::case_functions[i];
    // GoogleTest calls the factory later, during RUN_ALL_TESTS, and owns the fixture it returns,
    // so body is captured by value. The declared return type makes testing::Test the fixture class
    // of the whole suite, which its tests must share.
    testing::RegisterTest("CliParse", peers::case_name(i).data(), nullptr, nullptr, __FILE__,
                          static_cast<int>(i + 1),
                          [body]() -> testing::Test* { return new PeerCase(body); });
  }
  return RUN_ALL_TESTS();
}
