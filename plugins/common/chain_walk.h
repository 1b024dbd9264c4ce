// What a save works out once an item for the chain above it (the key times or frames of every track
// that places it, the targets its posed carriers aim at, its depth and turning levels): each
// item's value is made from the one above it, parents first, and kept, so that the items under a
// chain ask for nothing above them again.
#pragma once

#include <cstddef>
#include <vector>

/// The value kept in memo (a map from item to value, as std::unordered_map) for own, made where it
/// is missing. Walks up from own through up(item) (the item above it, or null where the walk
/// stops: the top, or an item whose value takes nothing from above) until an item with a kept
/// value, or most items (a chain longer than the scene's items would be a loop); then, top first,
/// keeps make(item, above) for each item passed, above being the value kept for the item above it
/// (null for the first made where the walk found none). Null where own is null.
template <typename Item, typename Memo, typename Up, typename Make>
const typename Memo::mapped_type* ChainValue(Item own, Memo& memo, Up up, Make make, size_t most) {
    using Value = typename Memo::mapped_type;
    const Value* above = nullptr;
    std::vector<Item> walk;
    for (Item at = own; at && walk.size() < most; at = up(at)) {
        if (const auto kept = memo.find(at); kept != memo.end()) {
            above = &kept->second;
            break;
        }
        walk.push_back(at);
    }
    for (size_t i = walk.size(); i-- > 0;)
        above = &memo.insert_or_assign(walk[i], make(walk[i], above)).first->second;
    return above;
}
