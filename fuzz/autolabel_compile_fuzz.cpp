#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/autolabel_compile_input.h"

// Any bytes are options and a label list for the compiler's whole run in memory; a failed
// property throws, which ends the run as a finding, and so does any sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orv::compileAutoLabelInput(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
