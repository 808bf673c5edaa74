// Checks that a statement raises a run failure with a given number.
// EXPECT_FAILURE(number, statement) and ASSERT_FAILURE report the statement,
// the number expected and the number (and detail) raised; further context
// streams in as with any other expectation:
//   EXPECT_FAILURE(kInputPastEnd, ReadLine(channel)) << "case " << index;
#ifndef ECHOBACK_TESTS_SUPPORT_FAILURE_MATCHERS_H_
#define ECHOBACK_TESTS_SUPPORT_FAILURE_MATCHERS_H_

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "text/run_failure.h"

namespace echoback::testing {

// The run failure that `operation` raised, or nothing if it returned. Any
// other exception passes through.
template <typename Operation>
std::optional<RunFailure> FailureRaisedBy(Operation&& operation) {
  try {
    std::forward<Operation>(operation)();
  } catch (const RunFailure& failure) {
    return failure;
  }
  return std::nullopt;
}

// The number of the run failure that `operation` raised, 0 if it returned.
template <typename Operation>
int FailureNumberOf(Operation&& operation) {
  std::optional<RunFailure> failure =
      FailureRaisedBy(std::forward<Operation>(operation));
  return failure ? failure->number() : 0;
}

template <typename Operation>
::testing::AssertionResult RaisesFailure(int expected, Operation&& operation,
                                         const char* statement) {
  std::optional<RunFailure> failure =
      FailureRaisedBy(std::forward<Operation>(operation));
  if (failure && failure->number() == expected) {
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult result = ::testing::AssertionFailure();
  result << "`" << statement << "` ";
  if (!failure) {
    result << "raised no failure";
  } else {
    result << "raised failure " << failure->number();
    if (!failure->detail().empty()) result << " (" << failure->detail() << ")";
  }
  return result << ", expected failure " << expected;
}

}  // namespace echoback::testing

// GTEST_ASSERT_ is the form that GoogleTest's own predicate checks expand
// to: the message of the assertion result, then whatever the caller streams.
#define EXPECT_FAILURE(number, statement)                      \
  GTEST_ASSERT_(::echoback::testing::RaisesFailure(            \
                    (number), [&] { statement; }, #statement), \
                GTEST_NONFATAL_FAILURE_)
#define ASSERT_FAILURE(number, statement)                      \
  GTEST_ASSERT_(::echoback::testing::RaisesFailure(            \
                    (number), [&] { statement; }, #statement), \
                GTEST_FATAL_FAILURE_)

#endif  // ECHOBACK_TESTS_SUPPORT_FAILURE_MATCHERS_H_
