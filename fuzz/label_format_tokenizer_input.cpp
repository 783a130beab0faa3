/*
 * Runs ParseLabelFormat on the input twice, once bare and once with white space around it. The
 * first result is checked item by item and then serves as the yardstick for the second. The first
 * check that fails throws and ends the run.
 */
#include "fuzz/label_format_tokenizer_input.h"

#include <stdexcept>
#include <string>

#include "app/label_format_tokenizer.h"
#include "app/label_item.h"

namespace orv {
namespace {

void check(bool holds, const char* what) {
    if (!holds) throw std::logic_error(what);
}

void checkItems(const std::string& input, const TNLabelItemArray& items) {
    for (const TNLabelItem& item : items) {
        check(item.text.size() <= input.size() + 2, "an item longer than its input");
        if (item.kind == 7 || item.kind == 51) {
            check(item.text.empty(), "kinds 7 and 51 carry no text");
            continue;
        }
        // The empty test comes first because back() on an empty string is undefined.
        check(!item.text.empty() && item.text.back() == ' ', "items end in one blank");
        if (item.kind != 0) check(item.text == " ", "number items carry one blank");
    }
    // An empty input may therefore give no items at all.
    check(items.count() <= input.size(), "more items than input bytes");
}

}  // namespace

void tokenizeLabelFormatInput(std::string_view bytes) {
    const std::string input(bytes);
    TNLabelItemArray items;
    ParseLabelFormat(input, items);
    checkItems(input, items);

    TNLabelItemArray padded;
    ParseLabelFormat(" \t" + input + "\r\n", padded);
    // The counts must agree before the loop, which indexes padded up to items.count().
    check(padded.count() == items.count(), "white space around the string made a difference");
    for (std::uint32_t i = 0; i < items.count(); ++i)
        check(padded[i] == items[i], "white space around the string made a difference");
}

}  // namespace orv
