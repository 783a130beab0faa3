#pragma once

#include <string_view>

namespace orv {

/// Runs the operation sequence that `bytes` encode on one container and a standard-library model
/// of it, as the fuzz target does. The first byte picks the container (set, multiset, tree, hash
/// table, list or map) and, for the keyed ones, the duplicate rules; every later operation takes
/// an opcode byte and the argument bytes it needs (zeros past the end). A second container of
/// the same kind stands by for copies, swaps and appends. After each operation both containers
/// are checked completely against their models and every element's access count against the
/// models' holdings. Throws `std::logic_error` naming the step where a property failed; leaves
/// no atom alive.
void runContainerOps(std::string_view bytes);

}  // namespace orv
