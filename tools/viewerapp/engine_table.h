// Calls into the engine's objects through their tables, as the viewer does: nothing of the engine
// is bound when this program is linked, and the classes the compiler knows to be final (the
// scene, the animation, the cameras) would otherwise be called directly by name.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace viewerapp {

/// The 1-based position of a virtual operation in its class's table. The pointer to a virtual
/// member holds one plus the operation's byte offset in the table (a non-virtual member would
/// name its function, which this program cannot link against).
template <typename C, typename R, typename... P>
int TablePosition(R (C::*method)(P...)) {
    static_assert(sizeof method == 2 * sizeof(uintptr_t), "a member pointer of two words");
    uintptr_t words[2];
    std::memcpy(words, &method, sizeof words);
    return static_cast<int>((words[0] - 1) / sizeof(void*)) + 1;
}

/// object->method(args...) through object's table.
template <typename C, typename R, typename... P>
R CallTable(R (C::*method)(P...), std::type_identity_t<C>* object, std::type_identity_t<P>... args) {
    auto* table = *reinterpret_cast<void* const* const*>(object);
    auto* entry = reinterpret_cast<R (*)(C*, P...)>(table[TablePosition(method) - 1]);
    return entry(object, args...);
}

}  // namespace viewerapp
