#pragma once

#include <exception>
#include <functional>
#include <string>

namespace testing_support {

// what() of the exception the work throws; empty when it throws none.
inline std::string failureMessage(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The exception the work throws; none when it throws none.
inline std::exception_ptr failureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace testing_support
