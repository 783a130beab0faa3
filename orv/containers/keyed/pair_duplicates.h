#pragma once

namespace orv {

/// Which duplicates a keyed container accepts, fixed at construction: more than one pair with
/// the same key, more than one with the same element (a map's value), and the same whole pair
/// more than once. Named fields, so a caller writes `GPairDuplicates{.keys = true}`.
struct GPairDuplicates {
    bool keys = false;
    bool elements = false;
    bool pairs = false;

    /// Every kind refused, as a container made with no rules has it.
    static constexpr GPairDuplicates none() noexcept { return {}; }
    /// Every kind accepted.
    static constexpr GPairDuplicates all() noexcept { return {true, true, true}; }
    /// The three flags in the order the positional constructors take them.
    static constexpr GPairDuplicates fromFlags(bool keys, bool elements, bool pairs) noexcept {
        return {.keys = keys, .elements = elements, .pairs = pairs};
    }

    friend constexpr bool operator==(const GPairDuplicates&,
                                     const GPairDuplicates&) noexcept = default;
};

}  // namespace orv
