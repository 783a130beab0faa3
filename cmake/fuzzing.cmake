# The fuzz configuration. libFuzzer needs a compiler that links -fsanitize=fuzzer (clang); with
# any other the fuzz targets are skipped so the rest of the build is unaffected. With one, every
# target of the build, the libraries under test included, is compiled with coverage for the
# fuzzer and with the address and undefined-behaviour sanitizers, optimised and with asserts on.
include(CheckCXXSourceCompiles)

set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=fuzzer")
check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
]] ORV_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)

if(ORV_HAVE_LIBFUZZER)
    # -UNDEBUG comes after the build type's -DNDEBUG on the command line.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer -UNDEBUG)
    add_link_options(-fsanitize=address,undefined)
endif()
