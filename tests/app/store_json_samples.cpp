// Writes stores of every token kind into a directory, for the checks that read their JSON dumps
// with tools outside the build: random ones from the token formatters (fixed seeds), text with
// both kinds of line end and binary.
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "tests/support/token_stores.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: store_json_samples DIR\n";
        return 2;
    }
    const std::string dir = argv[1];
    std::mt19937 random(2026);
    for (int store = 0; store < 24; ++store) {
        const bool binary = store % 3 == 2;
        const bool crlf = store % 3 == 0;
        const std::string name =
            dir + "/random-" + std::to_string(store) + (binary ? ".bin" : ".txt");
        std::ofstream out(name, std::ios::binary);
        out << orv::testing::randomTokenStore(random, binary, 1 + store % 7, crlf);
        if (!out.flush()) {
            std::cerr << "store_json_samples: " << name << ": cannot be written\n";
            return 1;
        }
    }
    return 0;
}
