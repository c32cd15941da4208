// tq-hdcd: HDCD detection in 16-bit PCM and its decoding to 24-bit PCM.
#include <cstdio>

#include "hdcd/cli/informational_commands.h"

int main(int argc, char** argv) {
    int exit_code = 1;
    if (tq::hdcd::run_informational_command(argc, argv, &exit_code)) {
        return exit_code;
    }
    // The conversion command line.
    std::fprintf(stderr, "Error: conversion is not available in this build.\n");
    return 1;
}
