#pragma once

// The program's own header of this name: orv's headers are included as <orv/...>, so a program
// with a core/ folder of its own sees no clash.

namespace shelf {

/// The smallest unit the demo counts in.
constexpr int kAtomsPerShelf = 1;

}  // namespace shelf
