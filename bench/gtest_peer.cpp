// The 43 case bodies of cli_parse run in one process by GoogleTest, to compare the wall
// time of a whole run with cli_parse's own harness.
#define CLI_PARSE_NO_MAIN
#include "tests/cli_parse.cpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (const harness::TestCase* test : test_registry) {
    const std::string name(test->desc.name);
    testing::RegisterTest("CliParse", name.c_str(), nullptr, nullptr, __FILE__, __LINE__, [test]() -> testing::Test* {
      struct Case : testing::Test {
        explicit Case(const harness::TestCase* t) : test(t) {}
        void TestBody() override {
          const harness::TestResult result = test->test_fn();
          if (!result.ok()) FAIL() << result.message();
        }
        const harness::TestCase* test;
      };
      return new Case(test);
    });
  }
  return RUN_ALL_TESTS();
}
