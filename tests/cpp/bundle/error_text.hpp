#pragma once
// The message of the exception a call throws, for comparing against exact texts.

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

namespace quorvel::testing {

// The message of the Error that `call` throws (checked to be exactly that type), or a marker text when it
// throws something else or nothing.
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

}  // namespace quorvel::testing
