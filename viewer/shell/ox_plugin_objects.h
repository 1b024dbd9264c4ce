// The engine's implementations of the small objects handed to plug-ins.
#pragma once

#include "ox_api.h"
#include "ox_objects.h"

/// A new empty list (capacity 10, step 10) with one reference.
[[nodiscard]] ox_LIST* OxCreateList();
/// A new sorted list (capacity 256, step 256) ordered by compare(item, key); null without a function.
[[nodiscard]] ox_LIST* OxCreateSortedList(OxListCompareFn compare);
/// A new empty parameter set with one reference.
[[nodiscard]] ox_PARAM* OxCreateParam();
