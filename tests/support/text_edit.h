// Small text helpers shared by the test programs.
#ifndef TESTS_SUPPORT_TEXT_EDIT_H
#define TESTS_SUPPORT_TEXT_EDIT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

// `text` with its one occurrence of `from` replaced by `to`; a test failure
// when `from` is missing or occurs more than once.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from << " is not unique";
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

#endif  // TESTS_SUPPORT_TEXT_EDIT_H
