#pragma once

namespace orv::detail {

/// Whether the trees take their exact shortcuts: an insertion that reuses its duplicate
/// check's descent for the commit, a set's removal that searches with its own descent. The
/// shortcuts run only where nothing a caller can observe differs; tests turn them off to run the
/// same workload through the full protocol and compare every event, count and ring order. Not for
/// use outside tests.
inline bool treeShortcutsEnabled = true;

}  // namespace orv::detail
