/*
 * Puts one table of class-header cases through both the text and the binary token formatter, each
 * made afresh by a factory function. A case chooses the namespace, the class name and whether a
 * memory sink is set. Afterwards the failed state is compared with the table, and the sink is
 * checked for bytes. The two formatters share the table, so they must agree on every case.
 */
#include "orv/store/token_formatter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "orv/store/binary_token_formatter.h"
#include "orv/store/memory_sink.h"
#include "orv/store/text_token_formatter.h"

namespace orv {
namespace {

struct FormatterKind {
    const char* name;
    std::unique_ptr<GTokenFormatter> (*make)();
};

const FormatterKind kFormatters[] = {
    {"text", [] { return std::unique_ptr<GTokenFormatter>(new GTextTokenFormatter); }},
    {"binary", [] { return std::unique_ptr<GTokenFormatter>(new GBinaryTokenFormatter); }},
};

// A cut header loses the class for a reader, which only matters when something was written.
TEST(TokenFormatter, OverlongHeaderNameFailsOnlyWithASink) {
    const std::string longName(300, 'N');
    struct Case {
        const char* name;
        bool withSink;
        const char* nameSpace;
        const std::string* className;
        bool failed;
    };
    const std::string shortName = "GPtrSet";
    const Case cases[] = {
        {"long name, no sink", false, "ORV", &longName, false},
        {"long namespace, no sink", false, longName.c_str(), &shortName, false},
        {"long name, sink", true, "ORV", &longName, true},
        {"long namespace, sink", true, longName.c_str(), &shortName, true},
        {"short names, sink", true, "ORV", &shortName, false},
    };
    for (const FormatterKind& kind : kFormatters) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
            // Declared ahead of the formatter, so it is destroyed after the formatter that holds
            // its address.
            GMemorySink sink;
            auto formatter = kind.make();
            if (c.withSink) formatter->setSink(&sink);
            formatter->classHeader(c.nameSpace, *c.className, 1);
            EXPECT_EQ(formatter->isFailed(), c.failed);
            // The overlong cases must leave bytes in the sink too: failing does not mean that
            // nothing was written.
            EXPECT_EQ(sink.bytes().empty(), !c.withSink);
        }
    }
}

}  // namespace
}  // namespace orv
