// The engine's implementations of the small objects handed to plug-ins.
#pragma once

#include <memory>

#include "ox_api.h"
#include "ox_objects.h"

/// A new allocator (mode 1: zero-filled blocks), pair dictionary and point dictionary, each with
/// one reference; null without memory.
[[nodiscard]] ox_ALLOCATOR* OxCreateAllocator(int mode);
[[nodiscard]] ox_ARRAY2D* OxCreateArray2D();
[[nodiscard]] ox_POINTSET* OxCreatePointSet();
/// A new empty list (capacity 10, step 10) with one reference.
[[nodiscard]] ox_LIST* OxCreateList();
class ox_PTRLIST;
/// A view with one reference over a list the caller keeps: releasing or clearing the view frees
/// neither the list nor its items. Null for a null list.
[[nodiscard]] ox_LIST* OxCreateListViewOver(ox_PTRLIST* list);
/// A new sorted list (capacity 256, step 256) ordered by compare(item, key); null without a function.
[[nodiscard]] ox_LIST* OxCreateSortedList(OxListCompareFn compare);
class ox_STREAM;
/// An object over an engine stream; owned: the object deletes the stream with itself. A wrapper
/// over a lent stream ignores Release and is freed by OxFreeStreamWrapper.
[[nodiscard]] ox_IOSTREAM* OxWrapStream(ox_STREAM* stream, bool owned);
/// Frees a wrapper OxWrapStream made; the stream stays unless the wrapper owns it.
void OxFreeStreamWrapper(ox_IOSTREAM* wrapper);
struct OxStreamWrapperFree {
    void operator()(ox_IOSTREAM* wrapper) const { OxFreeStreamWrapper(wrapper); }
};
/// OX_API::SaveTargetWritten: 0 for a stream that is not one of the engine's wrappers.
int OxSaveTargetWritten(ox_IOSTREAM* stream, int ask);
/// A wrapper over a lent stream for the length of a handler call.
using OxLentStream = std::unique_ptr<ox_IOSTREAM, OxStreamWrapperFree>;
/// OX_API::OpenStream: the low byte of flags is the kind (1 file, 2 resource "TYPE|NAME" of the
/// module, 3 global memory); null when the stream does not open.
[[nodiscard]] ox_IOSTREAM* OxOpenStream(HMODULE module, const char16_t* name, int flags);
/// A new empty parameter set with one reference.
[[nodiscard]] ox_PARAM* OxCreateParam();
