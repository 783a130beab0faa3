#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "orv/store/memory_sink.h"
#include "orv/store/token_formatter.h"

namespace orv::testing {

using FormatterWriter = void (*)(GTokenFormatter&);

/// A sequence of formatter operations and the exact bytes it must write. The bytes are a
/// std::string so that zero bytes count.
struct FormatterCase {
    const char* name;
    FormatterWriter write;
    std::string bytes;
};

/// What a fresh `Formatter` writes for `write`; a short write fails the test.
template <class Formatter>
std::string formattedBytes(FormatterWriter write) {
    GMemorySink sink;
    Formatter formatter;
    formatter.setSink(&sink);
    write(formatter);
    EXPECT_FALSE(formatter.isFailed());
    return sink.bytes();
}

template <class Formatter>
void expectFormatterCases(std::span<const FormatterCase> cases) {
    for (const FormatterCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formattedBytes<Formatter>(c.write), c.bytes);
    }
}

}  // namespace orv::testing
