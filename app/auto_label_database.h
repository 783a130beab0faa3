#pragma once

#include "orv/database/database.h"

namespace orv {

/// The compiler's database: a `GDatabase` with nothing added, so that its store is the
/// framework's own.
class TNAutoLabelDatabase : public GDatabase {};

}  // namespace orv
