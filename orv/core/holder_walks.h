#pragma once

namespace orv {

class GAtom;

/// The walks that carry an atom's events to the holders in its ring.

/// At death: tells every holder in the ring that the atom is going and empties its handle.
void detachHolders(GAtom& atom);
/// After the atom closed: tells the open holders, switches the handles of closed holders to
/// read-only and drops handles without a holder.
void notifyHoldersOnClose(GAtom& atom);
/// Tells every open holder that holds `atom` through a normal counted handle that it changed.
/// Keeps its own read-only hold on `atom` for the whole walk; does nothing for null.
void propagateChange(GAtom* atom);

}  // namespace orv
