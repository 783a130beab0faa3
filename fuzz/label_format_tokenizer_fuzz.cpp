#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/label_format_tokenizer_input.h"

// Any bytes are a label string; a failed property throws, which ends the run as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orv::tokenizeLabelFormatInput(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
