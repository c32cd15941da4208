// tq-hdcd: HDCD detection in 16-bit PCM and its decoding to 24-bit PCM.
#include "hdcd/cli/informational_commands.h"
#include "hdcd/convert/conversion.h"

int main(int argc, char** argv) {
    int exit_code = 1;
    if (tq::hdcd::run_informational_command(argc, argv, &exit_code)) {
        return exit_code;
    }
    return tq::hdcd::run_conversion(argc, argv);
}
