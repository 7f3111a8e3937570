// What the tests on the discs authored by vcdimager share: where the discs are, and the skip
// of a test when they could not be made here (no ffmpeg or vcdimager), unless the run
// requires them (PBCMEND_REQUIRE_DISCS=1), where their absence fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace harness {

inline const std::string kDiscDir = PBCMEND_DISC_DIR;

} // namespace harness

#define REQUIRE_DISCS()                                                                            \
    do {                                                                                           \
        if (!std::filesystem::exists(harness::kDiscDir + "/menus.cue")) {                          \
            const char* required = std::getenv("PBCMEND_REQUIRE_DISCS");                           \
            if (required != nullptr && std::string(required) == "1")                               \
                FAIL() << "no discs in " << harness::kDiscDir;                                     \
            GTEST_SKIP() << "no discs in " << harness::kDiscDir                                    \
                         << " (needs ffmpeg and vcdimager)";                                       \
        }                                                                                          \
    } while (0)
