#pragma once

// A list header that reaches into the tree family: the layering check must refuse it.
#include "orv/containers/tree/ptr_set.h"
