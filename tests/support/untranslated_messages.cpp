// Linked into the test programs that compare libcups's messages: libcups
// words them (the PPD errors that the settings pass on) in the language of
// the locale the environment names, and keeps that choice for the rest of
// the process. The tests compare the untranslated texts, so the test
// process takes LC_ALL=C before any test reaches libcups. It is an object of
// its own, not part of the library, so that a program has it exactly when
// its build says so.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class untranslatedMessages : public testing::Environment {
   public:
    void SetUp() override { setenv("LC_ALL", "C", 1); }
};

testing::Environment* const kUntranslatedMessages =
    testing::AddGlobalTestEnvironment(new untranslatedMessages);

}  // namespace
