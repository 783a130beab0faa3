#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/container_ops_input.h"

// Any bytes are an operation sequence on one container; a disagreement with the model or a
// broken invariant throws, which ends the run as a finding, and so does any sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orv::runContainerOps(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
