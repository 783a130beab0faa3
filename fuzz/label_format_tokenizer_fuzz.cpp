#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/byte_string.h"
#include "app/label_format_tokenizer.h"
#include "app/label_item.h"

namespace {

/// Properties every tokenization keeps, whatever the bytes: each item is a text item with a
/// trailing blank or a number item of the table, and no item carries more bytes than the input
/// (plus the dollar sign and blank the tokenizer adds).
void checkItems(const std::string& input, const orv::TNLabelItemArray& items) {
    for (const orv::TNLabelItem& item : items) {
        assert(item.text.size() <= input.size() + 2 && "an item longer than its input");
        if (item.kind == 7 || item.kind == 51) {
            assert(item.text.empty() && "kinds 7 and 51 carry no text");
            continue;
        }
        assert(!item.text.empty() && item.text.back() == ' ' && "items end in one blank");
        if (item.kind != 0) assert(item.text == " " && "number items carry one blank");
    }
    assert(items.count() <= input.size() && "more items than input bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    orv::TNLabelItemArray items;
    orv::ParseLabelFormat(input, items);
    checkItems(input, items);

    // Surrounding white space never changes the result.
    orv::TNLabelItemArray padded;
    orv::ParseLabelFormat(" \t" + input + "\r\n", padded);
    assert(padded.count() == items.count() && "white space around the string made a difference");
    for (std::uint32_t i = 0; i < items.count(); ++i) {
        assert(padded[i] == items[i] && "white space around the string made a difference");
    }
    return 0;
}
