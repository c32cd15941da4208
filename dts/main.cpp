#include <cstring>
#include <iostream>

#include "dts/program_info.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << tq::dts::kVersionLine << "\n";
        return 0;
    }
    return 2;
}
