#pragma once

#include "support/process.h"
#include "support/temp_dir.h"

#include <string>
#include <vector>

namespace tidy_test {

// The tidy helper as the build made it.
inline const std::string kHelper = TIDY_HELPER;

struct HelperRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The helper run with args, to its end.
inline HelperRun RunHelper(std::vector<std::string> args)
{
    test_support::TempDir logs;
    args.insert(args.begin(), kHelper);
    test_support::RunOptions options;
    options.bound_s = 60;
    const test_support::RunResult r = test_support::RunProgram(args, logs.File("helper"), options);
    return {r.status, r.out, r.err};
}

}  // namespace tidy_test
