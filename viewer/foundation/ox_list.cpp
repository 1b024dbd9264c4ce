/*
 * Keeps growable arrays of raw pointers and builds sorted and keyed lists and a per-owner byte
 * store on top of them. ox_PTRLIST holds the array, reports bad indexes and failed growth through
 * OxReportResourceError, and tells an optional watcher after each change. FreeItem is the hook
 * that variants override to own their items. ox_SORTEDLIST overrides IndexOf and Add to bisect
 * with Compare, and the file-local KeyedList compares an item's key against a Key passed by
 * address. ox_USERDATASTORE nests two such lists: groups found by owner, each holding blobs found
 * by a 32-bit key, made on first Set and deleted through FreeItem.
 */
#include "ox_list.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "ox_report.h"

// A negative step is stored as 0, which makes the list fixed-size; a capacity above kMaxCapacity
// is cut down to it.
ox_PTRLIST::ox_PTRLIST(int capacity, int growStep) : growStep_(growStep < 0 ? 0 : growStep) {
    if (capacity <= 0)
        return;
    if (capacity > kMaxCapacity)
        capacity = kMaxCapacity;
    // The array starts zeroed. If allocation fails, the list stays empty with capacity 0 and can
    // still get an array later through Grow when the step is nonzero.
    items_ = new (std::nothrow) void*[capacity]();
    capacity_ = items_ ? capacity : 0;
}

ox_PTRLIST::~ox_PTRLIST() { delete[] items_; }

int ox_PTRLIST::IndexOf(const void* item) const {
    for (int i = 0; i < count_; ++i)
        if (items_[i] == item)
            return i;
    return -1;
}

int ox_PTRLIST::LastIndexOf(const void* item) const {
    // i-- > 0 tests first and then steps down, so the body sees count_-1 through 0 and an empty
    // list runs no pass.
    for (int i = count_; i-- > 0;)
        if (items_[i] == item)
            return i;
    return -1;
}

// InsertAt has already raised count_ when it succeeds, so count_ - 1 is the new last index.
int ox_PTRLIST::Add(void* item) { return InsertAt(count_, item) ? count_ - 1 : -1; }

void ox_PTRLIST::FreeItem(void*) {}

void* ox_PTRLIST::Get(int index) const {
    if (!IsValidIndex(index)) {
        OxReportResourceError(kOxErrBadIndex);
        return nullptr;
    }
    return items_[index];
}

int ox_PTRLIST::SetAt(int index, void* item) {
    if (!IsValidIndex(index)) {
        OxReportResourceError(kOxErrBadIndex);
        return 0;
    }
    void* old = items_[index];
    items_[index] = item;
    if (watch_)
        watch_->Replaced(*this, index, old);
    return 1;
}

int ox_PTRLIST::Grow() {
    // Geometric growth: adding n items one at a time copies O(n) pointers in all. The step stays
    // the least a list grows by, and a step of 0 still means a list of fixed size.
    if (growStep_ == 0) {
        OxReportResourceError(kOxErrTooManyItems);
        return 0;
    }
    // Worked: capacity 5 with step 2 gives 5 + max(2, 2) = 7, capacity 20 gives 20 + 10 = 30, and
    // capacity 0 with step 4 gives 4. The sum is formed in long long so it cannot overflow int
    // before the cap.
    long long wanted = static_cast<long long>(capacity_) + std::max(growStep_, capacity_ / 2);
    int newCapacity = wanted > kMaxCapacity ? kMaxCapacity : static_cast<int>(wanted);
    // Once capacity_ already equals kMaxCapacity, the cap yields the same size, so no array is
    // made and the list reports itself full.
    void** grown = newCapacity == capacity_ ? nullptr : new (std::nothrow) void*[newCapacity]();
    if (!grown) {
        OxReportResourceError(kOxErrTooManyItems);
        return 0;
    }
    // Only the used slots are copied; the rest of the new array stays zeroed.
    if (count_ > 0)
        std::memcpy(grown, items_, sizeof(void*) * static_cast<size_t>(count_));
    delete[] items_;
    items_ = grown;
    capacity_ = newCapacity;
    return 1;
}

int ox_PTRLIST::InsertAt(int index, void* item) {
    if (index < 0 || index > count_) {
        OxReportResourceError(kOxErrBadIndex);
        return 0;
    }
    // Growth comes before the shift so that the shifted items land in the final array.
    if (count_ == capacity_ && !Grow())
        return 0;
    // memmove because source and destination overlap; inserting at count_ moves nothing.
    if (index < count_)
        std::memmove(items_ + index + 1, items_ + index, sizeof(void*) * static_cast<size_t>(count_ - index));
    items_[index] = item;
    ++count_;
    if (watch_)
        watch_->Inserted(*this, index);
    return 1;
}

int ox_PTRLIST::RemoveAt(int index) {
    if (!IsValidIndex(index)) {
        OxReportResourceError(kOxErrBadIndex);
        return 0;
    }
    void* item = items_[index];
    if (index + 1 < count_)
        std::memmove(items_ + index, items_ + index + 1, sizeof(void*) * static_cast<size_t>(count_ - index - 1));
    // The vacated last slot is set to null so no stale pointer is left past count_.
    items_[--count_] = nullptr;
    if (watch_)
        watch_->Removed(*this, index, item);
    return 1;
}

int ox_PTRLIST::DeleteAt(int index) {
    if (!IsValidIndex(index)) {
        OxReportResourceError(kOxErrBadIndex);
        return 0;
    }
    // FreeItem runs first and RemoveAt second, so the watcher is told only after the item was
    // freed.
    FreeItem(items_[index]);
    return RemoveAt(index);
}

// IndexOf is virtual: on a sorted list this finds the entry with Compare, taking item as the key.
// An absent item gives -1, which RemoveAt reports as a bad index.
int ox_PTRLIST::Remove(void* item) { return RemoveAt(IndexOf(item)); }

void ox_PTRLIST::Delete(void* item) {
    Remove(item);
    FreeItem(item);
}

int ox_PTRLIST::DeleteMarked(const std::vector<uint8_t>& drop) { return DropMarked(drop, true); }

int ox_PTRLIST::RemoveMarked(const std::vector<uint8_t>& drop) { return DropMarked(drop, false); }

int ox_PTRLIST::DropMarked(const std::vector<uint8_t>& drop, bool free) {
    std::vector<std::pair<int, void*>> dropped;
    int kept = 0;
    for (int i = 0; i < count_; ++i) {
        // Flags past the end of drop count as 0, so those entries are kept.
        if (static_cast<size_t>(i) < drop.size() && drop[static_cast<size_t>(i)])
            dropped.emplace_back(i, items_[i]);
        else
            items_[kept++] = items_[i];
    }
    // Worked: items A B C D with flags 0 1 0 1 close up to A C, slots 2 and 3 are nulled and count
    // becomes 2; the loop below then reports D at 3, then B at 1.
    for (int i = kept; i < count_; ++i)
        items_[i] = nullptr;
    count_ = kept;
    // The list is whole again before any item is freed, so that what a freed item tells finds it
    // in order.
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
        if (free)
            FreeItem(it->second);
        if (watch_)
            watch_->Removed(*this, it->first, it->second);
    }
    return static_cast<int>(dropped.size());
}

void ox_PTRLIST::DeleteAll() {
    for (int i = 0; i < count_; ++i)
        FreeItem(items_[i]);
    count_ = 0;
    if (watch_)
        watch_->Cleared();
}

int ox_PTRLIST::Swap(int i, int j) {
    if (!IsValidIndex(i) || !IsValidIndex(j)) {
        OxReportResourceError(kOxErrBadIndex);
        return 0;
    }
    void* t = items_[i];
    items_[i] = items_[j];
    items_[j] = t;
    if (watch_)
        watch_->Swapped(*this, i, j);
    return 1;
}

void ox_PTRLIST::SetWatch(std::unique_ptr<OxListWatch> watch) { watch_ = std::move(watch); }

void DeletePtrList(ox_PTRLIST* list) {
    if (!list)
        return;
    // DeleteAll runs here while the object is still its full derived type, so a variant's FreeItem
    // is the one called; from inside the base destructor the call would reach only the base
    // FreeItem.
    list->DeleteAll();
    delete list;
}

// ---- sorted lists

int ox_SORTEDLIST::Find(const void* key, int* pos) const {
    // With duplicates the search goes on leftwards after a match, so pos ends at the first equal
    // item: keys 1 3 3 5 with key 3 match at mid 1, then mid 0 is less, leaving lo = 1. Without
    // duplicates, lo = mid ends the loop at once. When nothing matches, lo is the insertion point.
    int lo = 0, hi = Count() - 1, found = 0;
    while (hi >= lo) {
        int mid = (lo + hi) / 2;
        int r = Compare(Items()[mid], key);
        if (r < 0) {
            lo = mid + 1;
            continue;
        }
        hi = mid - 1;
        if (r == 0) {
            found = 1;
            if (!allowDuplicates_)
                lo = mid;
        }
    }
    if (pos)
        *pos = lo;
    return found;
}

int ox_SORTEDLIST::Compare(const void*, const void*) const { return 0; }

int ox_SORTEDLIST::IndexOf(const void* key) const {
    int pos = 0;
    return Find(key, &pos) ? pos : -1;
}

int ox_SORTEDLIST::Add(void* item) {
    int pos = 0;
    // Find fills pos in both cases, so the same position serves as the insertion point.
    if (Find(item, &pos) && !allowDuplicates_)
        return -1;
    return InsertAt(pos, item) ? pos : -1;
}

int ox_SORTEDLIST_CB::Compare(const void* item, const void* key) const {
    return compare_ ? compare_(item, key) : 0;
}

// ---- user data

namespace {

struct Blob {
    uint32_t key;
    std::vector<unsigned char> bytes;
};
uint32_t KeyOf(const Blob* blob) { return blob->key; }

// Compares with < and > rather than a difference, which would wrap for unsigned or pointer-sized
// keys.
template <typename Key>
int CompareKeys(Key a, Key b) { return a < b ? -1 : a > b ? 1 : 0; }

// A sorted list of items found by a key (the key argument of Compare is a Key).
template <typename Item, typename Key = uint32_t>
class KeyedList : public ox_SORTEDLIST {
public:
    KeyedList() : ox_SORTEDLIST(5, 2) {}
    // Items are deleted here, while FreeItem still resolves to this class.
    ~KeyedList() override { DeleteAll(); }
    int Compare(const void* item, const void* key) const override {
        return CompareKeys<Key>(KeyOf(static_cast<const Item*>(item)), *static_cast<const Key*>(key));
    }
    void FreeItem(void* item) override { delete static_cast<Item*>(item); }
    Item* FindKey(Key key) const {
        int pos = IndexOf(&key);
        return pos < 0 ? nullptr : static_cast<Item*>(Items()[pos]);
    }
    // Takes the item; 0 (item deleted) when it could not be inserted.
    int AddKeyed(Item* item) {
        Key key = KeyOf(item);
        int pos = 0;
        // An existing equal key refuses the item whatever AllowDuplicates says. Both refusals
        // delete the item, so the caller must not use it after a 0.
        if (Find(&key, &pos) || !InsertAt(pos, item)) {
            delete item;
            return 0;
        }
        return 1;
    }
};

}  // namespace

class ox_USERDATASTORE::Group : public KeyedList<Blob> {
public:
    explicit Group(uintptr_t owner) : owner(owner) {}
    const uintptr_t owner;
};

// The owner value is the key the group list sorts and searches on.
static uintptr_t KeyOf(const ox_USERDATASTORE::Group* group) { return group->owner; }

class ox_USERDATASTORE::GroupList : public KeyedList<ox_USERDATASTORE::Group, uintptr_t> {};

// The group list's destructor deletes each group, and each group deletes its blobs.
ox_USERDATASTORE::~ox_USERDATASTORE() { delete groups_; }

ox_USERDATASTORE::Group* ox_USERDATASTORE::FindGroup(uintptr_t owner, bool create) {
    if (!groups_) {
        if (!create)
            return nullptr;
        // The group list is made on the first Set, so a store that is only read allocates nothing.
        groups_ = new (std::nothrow) GroupList();
        if (!groups_)
            return nullptr;
    }
    if (Group* group = groups_->FindKey(owner))
        return group;
    if (!create)
        return nullptr;
    auto* group = new (std::nothrow) Group(owner);
    // AddKeyed deletes the group when it cannot be inserted, so a failure leaves nothing behind.
    return group && groups_->AddKeyed(group) ? group : nullptr;
}

int ox_USERDATASTORE::Set(uintptr_t owner, uint32_t key, const void* data, uint32_t size) {
    if (!data || size == 0)
        return 0;
    Group* group = FindGroup(owner, true);
    if (!group)
        return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (Blob* blob = group->FindKey(key)) {
        // The new value replaces the old one whole, its length included.
        blob->bytes.assign(bytes, bytes + size);
        return 1;
    }
    auto* blob = new (std::nothrow) Blob{key, std::vector<unsigned char>(bytes, bytes + size)};
    return blob ? group->AddKeyed(blob) : 0;
}

uint32_t ox_USERDATASTORE::Get(uintptr_t owner, uint32_t key, void* buffer, uint32_t size) {
    Group* group = FindGroup(owner, false);
    Blob* blob = group ? group->FindKey(key) : nullptr;
    if (!blob)
        return 0;
    auto stored = static_cast<uint32_t>(blob->bytes.size());
    // Worked: reading a 10-byte blob into a 4-byte buffer copies 4 and returns 4; a null buffer or
    // size 0 returns 10, so a caller can size its buffer first.
    if (!buffer || size == 0)
        return stored;
    uint32_t n = size < stored ? size : stored;
    std::memcpy(buffer, blob->bytes.data(), n);
    return n;
}

int ox_USERDATASTORE::RemoveOwner(uintptr_t owner) {
    // By position: the group list is searched by owner key, not by item.
    int pos = groups_ ? groups_->IndexOf(&owner) : -1;
    // DeleteAt frees the Group through FreeItem, and its destructor then deletes each of its
    // blobs.
    if (pos >= 0)
        groups_->DeleteAt(pos);
    return 0;
}
