// The conversion command line: flags, tag options and the two file names.
#pragma once

#include "hdcd/convert/tag_set.h"

namespace tq::hdcd {

struct HdcdOptions {
    int eac;
    int quiet;
    int overwrite;
    int preserve;
    const char* input;
    const char* output;
    TagSet tags;
};

// Parses argv[1..] left to right. Returns 1 with *options filled (--eac
// already implying quiet and overwrite); otherwise prints the usage or the
// error line, stores the exit code in *exit_code and returns 0.
int parse_conversion_options(int argc, char** argv, HdcdOptions* options, int* exit_code);

}  // namespace tq::hdcd
