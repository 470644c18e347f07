// Checks that an action fails with the exception and the exact message
// expected:
//   EXPECT_TRUE(RaisesWithMessage<EWriteError>([&] { Save(); }, "Stream write error"));
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

namespace vornesk::testing {

// Succeeds when `action` raises E whose what() is `message`; then `check`,
// when given, looks at the exception itself. Any other outcome (nothing
// raised, another class, another text) is a failure that says what happened.
template <class E, class Action>
::testing::AssertionResult RaisesWithMessage(Action&& action, const std::string& message,
                                             const std::function<void(const E&)>& check = {}) {
  try {
    action();
  } catch (const E& error) {
    if (check) check(error);
    if (error.what() == message) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "raised \"" << error.what() << "\", not \"" << message << "\"";
  } catch (const std::exception& error) {
    return ::testing::AssertionFailure() << "raised another exception: \"" << error.what() << "\"";
  }
  return ::testing::AssertionFailure() << "raised nothing";
}

}  // namespace vornesk::testing
