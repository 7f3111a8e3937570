// Helpers of the tests that read pbcinfo's navigation descriptions: the description of an
// image, read back, and checked against the schema of docs/.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "nav/nav.h"

namespace harness {

// The description that pbcinfo writes of `image`.
inline std::string describe(const std::string& image) {
    const Result r = run_pbcinfo_inproc({"--json", image});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
    return r.out;
}

// `json` read as a description, which must have no error.
inline pbc::nav::Description parsed(const std::string& json) {
    pbc::nav::ReadResult r = pbc::nav::read_description(json);
    EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors.front());
    return r.nav;
}

#ifndef _WIN32
// Whether the description in `path` is valid by docs/pbcmend-nav.schema.json; skipped
// (true) without Python's jsonschema.
inline ::testing::AssertionResult matches_schema(const std::string& path) {
    // The first Python that has jsonschema (a Python of its own may come first in PATH).
    const Result r = run_shell(
        "for py in python3 /usr/bin/python3; do if $py -c 'import jsonschema' 2>/dev/null; "
        "then exec $py -c 'import json, sys, jsonschema; jsonschema.Draft202012Validator("
        "json.load(open(sys.argv[1]))).validate(json.load(open(sys.argv[2])))' " +
        quote(PBCMEND_SOURCE_DIR "/docs/pbcmend-nav.schema.json") + " " + quote(path) +
        "; fi; done; exit 0");
    if (r.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << r.out;
}
#endif

// pbcmend --apply ARGS, run in this process with its UPDATE.LOG in `dir`.
inline Result apply(const TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> full{"--apply"};
    full.insert(full.end(), args.begin(), args.end());
    return run_inproc(full, dir.file("UPDATE.LOG"));
}

} // namespace harness
