#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::testing {

/// A parsed JSON value, just enough to read a tool's output back in tests.
struct JsonValue {
    enum class Type { null, boolean, number, string, array, object };

    Type type = Type::null;
    bool boolean = false;
    double number = 0;
    /// A string's bytes (see `parseJson` for lone surrogates); a number's text as written.
    std::string text;
    std::vector<JsonValue> items;
    /// An object's member names, in order; `items` holds their values.
    std::vector<std::string> keys;

    /// The member `key`; throws `std::out_of_range` when there is none or this is no object.
    const JsonValue& operator[](std::string_view key) const;
    /// The item `index`; throws `std::out_of_range` when there is none or this is no array.
    const JsonValue& operator[](std::size_t index) const;
    bool has(std::string_view key) const;
};

/// Parses one JSON text (surrounding blanks allowed). Escapes become their UTF-8 form; a lone
/// surrogate is refused. Throws `std::runtime_error` naming the offset of the first fault.
JsonValue parseJson(std::string_view text);

/// The bytes the store dump gives as a JSON string or as {"base64":"..."}; throws
/// `std::runtime_error` for base64 that is not well formed.
std::string storeBytes(const JsonValue& value);

}  // namespace orv::testing
