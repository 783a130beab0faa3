#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/store_reader_input.h"

// Any bytes: the reader either loads them or refuses them with a store error; a loaded store
// writes back and reads again to the same bytes. Sanitizers catch every read out of bounds and
// every atom left alive.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orv::readStoreInput(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
