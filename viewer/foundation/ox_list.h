// The engine's pointer lists: growable, owning, sorted, and the keyed blob store of scene user data.
// None of them locks; one thread uses one list at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ox_PTRLIST;

/// Told of every change to a list's items, right after it happened, so that something kept beside
/// the list (the name index of a list view) stays in step without scanning it. Owned by the list.
class OxListWatch {
public:
    virtual ~OxListWatch() = default;
    /// The item now at index was inserted there.
    virtual void Inserted(const ox_PTRLIST& list, int index) = 0;
    /// item was at index and is gone; later items moved down by one.
    virtual void Removed(const ox_PTRLIST& list, int index, void* item) = 0;
    /// The item at index replaced old.
    virtual void Replaced(const ox_PTRLIST& list, int index, void* old) = 0;
    /// The items at i and j were exchanged.
    virtual void Swapped(const ox_PTRLIST& list, int i, int j) = 0;
    /// Every item is gone.
    virtual void Cleared() = 0;
};

/// Growable array of pointers. Owns its item array, never its items (unless a variant's FreeItem
/// frees them). Invariant: 0 <= count <= capacity <= kMaxCapacity.
class ox_PTRLIST {
public:
    static constexpr int kMaxCapacity = 0xFFFFFF;

    /// capacity 0 allocates nothing. A full list grows by half its capacity, but by at least
    /// growStep (0: it never grows), so that n additions cost time in proportion to n.
    ox_PTRLIST(int capacity, int growStep);
    virtual ~ox_PTRLIST();
    ox_PTRLIST(const ox_PTRLIST&) = delete;
    ox_PTRLIST& operator=(const ox_PTRLIST&) = delete;

    /// First index holding the same pointer; -1 when absent.
    virtual int IndexOf(const void* item) const;
    /// Inserts at the end; returns the new index, -1 when the list could not grow.
    virtual int Add(void* item);
    /// What DeleteAt, Delete and DeleteAll do with an item; the plain list does nothing.
    virtual void FreeItem(void* item);

    [[nodiscard]] int Count() const { return count_; }
    [[nodiscard]] int Capacity() const { return capacity_; }
    [[nodiscard]] bool IsValidIndex(int index) const { return index >= 0 && index < count_; }
    /// The item; a bad index reports error 10 and returns null.
    [[nodiscard]] void* Get(int index) const;
    /// 1 when replaced; a bad index reports error 10 and returns 0.
    int SetAt(int index, void* item);
    /// 0 <= index <= count; grows when full. 1 when inserted; 0 (error 10 or 11) when not.
    int InsertAt(int index, void* item);
    /// Removes the entry (the item is not freed). 1 when removed, 0 for a bad index (error 10).
    int RemoveAt(int index);
    /// FreeItem of the item at index, then RemoveAt.
    int DeleteAt(int index);
    /// Removes the entry holding the item (not freed); an absent item reports error 10.
    int Remove(void* item);
    /// Remove, then FreeItem of the item, also when it was absent.
    void Delete(void* item);
    /// Deletes the entries whose flag is set (drop holds one flag per entry; a shorter vector leaves
    /// the entries past its end) in one pass: the others close up in order, then each dropped item,
    /// from the last to the first, is freed (FreeItem) and told to the watcher at the index it had
    /// as if the entries after it had gone before it. Returns how many went.
    int DeleteMarked(const std::vector<uint8_t>& drop);
    /// DeleteMarked without freeing the items.
    int RemoveMarked(const std::vector<uint8_t>& drop);
    /// Last index holding the same pointer, searched from the end; -1 when absent.
    [[nodiscard]] int LastIndexOf(const void* item) const;
    /// FreeItem of every item in order, then count 0; the array and capacity stay.
    void DeleteAll();
    /// Exchanges two items; a bad index reports error 10 and changes nothing.
    int Swap(int i, int j);
    void* const* Items() const { return items_; }

    /// The watcher told of every change from now on (replacing and freeing an earlier one); null
    /// removes it.
    void SetWatch(std::unique_ptr<OxListWatch> watch);
    [[nodiscard]] OxListWatch* Watch() const { return watch_.get(); }

private:
    int Grow();
    int DropMarked(const std::vector<uint8_t>& drop, bool free);

    int count_ = 0;
    int growStep_ = 0;
    int capacity_ = 0;
    void** items_ = nullptr;
    std::unique_ptr<OxListWatch> watch_;
};

/// DeleteAll, then delete; null does nothing.
void DeletePtrList(ox_PTRLIST* list);

/// A list that deletes its items (through their virtual destructor) when they are freed.
template <typename T>
class ox_OWNINGLIST : public ox_PTRLIST {
public:
    using ox_PTRLIST::ox_PTRLIST;
    ~ox_OWNINGLIST() override { DeleteAll(); }
    void FreeItem(void* item) override { delete static_cast<T*>(item); }
};

/// A list kept sorted by Compare; duplicates refused unless allowed.
class ox_SORTEDLIST : public ox_PTRLIST {
public:
    ox_SORTEDLIST(int capacity, int growStep) : ox_PTRLIST(capacity, growStep) {}

    /// Position of an item equal to the key, or -1.
    int IndexOf(const void* key) const override;
    /// Inserts at the sorted position and returns it; an equal item without duplicates: -1.
    int Add(void* item) override;
    /// Bisection: 1 when an equal item exists. pos: that item (the first equal one with
    /// duplicates), else the insertion point.
    virtual int Find(const void* key, int* pos) const;
    /// Negative when item sorts before key, 0 when equal, positive after. The base says 0.
    virtual int Compare(const void* item, const void* key) const;

    void AllowDuplicates(bool allow) { allowDuplicates_ = allow; }
    [[nodiscard]] bool DuplicatesAllowed() const { return allowDuplicates_; }

private:
    bool allowDuplicates_ = false;
};

/// A sorted list whose order comes from a function (item, key).
class ox_SORTEDLIST_CB : public ox_SORTEDLIST {
public:
    using CompareFn = int (*)(const void* item, const void* key);
    ox_SORTEDLIST_CB(uint16_t capacity, uint16_t growStep, CompareFn compare)
        : ox_SORTEDLIST(capacity, growStep), compare_(compare) {}
    int Compare(const void* item, const void* key) const override;

private:
    CompareFn compare_;
};

/// Keyed blobs grouped by owner (pointer-sized: an object or a plug-in's identity): the store
/// behind a scene's user data.
class ox_USERDATASTORE {
public:
    ox_USERDATASTORE() = default;
    ~ox_USERDATASTORE();
    ox_USERDATASTORE(const ox_USERDATASTORE&) = delete;
    ox_USERDATASTORE& operator=(const ox_USERDATASTORE&) = delete;

    class Group;
    /// The owner's group; created when absent and create is set, else null.
    Group* FindGroup(uintptr_t owner, bool create);
    /// Stores a copy of size bytes under (owner, key), replacing what was there (the stored length
    /// becomes size). 1 when stored; 0 for null data, size 0 or when the group cannot be made.
    int Set(uintptr_t owner, uint32_t key, const void* data, uint32_t size);
    /// With a buffer and a nonzero size: copies min(stored, size) bytes and returns that count;
    /// else returns the stored length. 0 when there is no such blob.
    uint32_t Get(uintptr_t owner, uint32_t key, void* buffer, uint32_t size);
    /// Deletes the owner's group with its blobs; returns 0.
    int RemoveOwner(uintptr_t owner);

private:
    class GroupList;
    GroupList* groups_ = nullptr;
};
