// Job settings records for the tests, as the filter would read them.
#ifndef TESTS_SUPPORT_TEST_SETTINGS_H
#define TESTS_SUPPORT_TEST_SETTINGS_H

#include "settings.h"

namespace testsupport {

// A plain job whose setup is saved: tear-off and print position 20 (no
// offset), continuous media, direct thermal, normal orientation, no mirror,
// print speed 2, darkness 15; every other field 0.
settings_ plainJobSettings();

// What the filter reads from the tests' standard PPD (standardOptions() of
// filter_run.h) for a job without options: the plain job with 100 bytes
// per scan line, BackFeed 2, and the setup saved because the PPD has no
// SaveSettings option (-1).
settings_ standardSettings();

}  // namespace testsupport

#endif  // TESTS_SUPPORT_TEST_SETTINGS_H
