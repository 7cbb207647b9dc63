#pragma once
// Checking what a call throws: exactly one exception type with one message.

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>

namespace quorvel::testing {

// The message of the Error that `call` throws (checked to be exactly that type, not a subclass), or a
// marker text when it throws something else or nothing, so that a table test shows what went wrong.
template <class Error, class Call>
std::string error_text(Call&& call) {
    try {
        call();
    } catch (const Error& error) {
        EXPECT_EQ(typeid(error), typeid(Error)) << error.what();
        return error.what();
    } catch (const std::exception& error) {
        return std::string("unexpected ") + typeid(error).name() + ": " + error.what();
    }
    return "<no error>";
}

// `call` throws exactly Error with exactly `message`.
template <class Error, class Call>
void expect_error(Call&& call, const std::string& message) {
    EXPECT_EQ(error_text<Error>(call), message);
}

}  // namespace quorvel::testing
