#pragma once

// A core header that reaches up into the store: the layering check must refuse it.
#include "orv/store/store_stream.h"
