#include <iostream>

#include "app/auto_label_compiler.h"

int main() {
    return orv::CompileAutoLabel("AutoLbl.dat", "AutoLabel.dat", std::cerr);
}
