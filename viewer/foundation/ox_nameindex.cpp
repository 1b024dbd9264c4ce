#include "ox_nameindex.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ox_list.h"
#include "ox_object.h"
#include "ox_text.h"

namespace {

// The name as WStrCompareNoCase sees it: its UTF-16 form with every unit case-folded. Two names
// compare equal exactly when their keys are equal.
std::u16string Key(std::u16string text) {
    OxCharLower(text.data());
    return text;
}

std::u16string KeyOf(const void* item) { return Key(static_cast<const ox_NAMED*>(item)->Name().Wide()); }

// The look-up without an index: the first item whose key is key.
ox_NAMED* Scan(const ox_PTRLIST& list, const std::u16string& key) {
    for (int i = 0; i < list.Count(); ++i) {
        void* item = list.Items()[i];
        if (item && KeyOf(item) == key)
            return static_cast<ox_NAMED*>(item);
    }
    return nullptr;
}

// Items are ordered by a number that grows with their place in the list. Appends take the next
// multiple of the step; an insertion between two items takes the middle of their numbers, and
// when no number is left there the index is built again from the list.
constexpr uint64_t kOrderStep = uint64_t{1} << 32;
// How far an insertion looks past null items for the neighbours whose numbers it splits.
constexpr int kNeighbourLook = 8;

class NameIndex;

// Who holds an object: every index with an entry for it, so that a rename is told to those alone.
// Scenes (and their lists) may live on different threads, each used by one thread at a time: an
// index's own maps are touched only by its list's thread, and what crosses threads is this record
// and the notices an index collects (under a lock of its own) until its next look-up. The record
// is split by object address into stripes with a lock each. Stripes live in static storage and are
// never destroyed, so that lists destroyed during static destruction still find them; a stripe
// gives its buckets back when it empties, so that an engine unloaded by its host leaves nothing of
// them behind.
constexpr size_t kHolderStripes = 64;
struct HolderStripe {
    std::mutex mutex;
    std::unordered_multimap<const void*, NameIndex*> holders;
};

struct HolderStripes {
    HolderStripe stripe[kHolderStripes];
};

HolderStripe& StripeOf(const void* object) {
    alignas(HolderStripes) static unsigned char storage[sizeof(HolderStripes)];
    static HolderStripes* stripes = ::new (static_cast<void*>(storage)) HolderStripes;
    // Objects are at least 16 bytes apart: the low bits say nothing.
    return stripes->stripe[(reinterpret_cast<uintptr_t>(object) >> 4) % kHolderStripes];
}

class NameIndex final : public OxListWatch {
public:
    explicit NameIndex(const ox_PTRLIST* list) : list_(list) {}
    ~NameIndex() override { ClearEntries(); }
    NameIndex(const NameIndex&) = delete;
    NameIndex& operator=(const NameIndex&) = delete;

    // A rename of an object this index holds, from whichever thread renamed it; taken in at the
    // next look-up. Called with the object's stripe locked.
    void Notice(ox_NAMED* object) {
        std::lock_guard<std::mutex> lock(noticeMutex_);
        if (renamedMany_)
            return;
        // Many renames between two look-ups: building the index again is cheaper than taking
        // them one by one, and needs no memory here.
        if (renamed_.size() >= kMostNotices) {
            renamed_.clear();
            renamedMany_ = true;
            return;
        }
        try {
            renamed_.push_back(object);
        } catch (const std::bad_alloc&) {
            renamedMany_ = true;
        }
    }

    ox_NAMED* Find(const char16_t* name) {
        TakeNotices();
        if (stale_)
            Rebuild();
        // The key goes into a buffer kept for look-ups, so that a look-up allocates nothing.
        key_.assign(name);
        OxCharLower(key_.data());
        if (scan_)
            return Scan(*list_, key_);  // the list holds an item twice: no one place per item
        auto found = buckets_.find(key_);
        return found == buckets_.end() ? nullptr : static_cast<ox_NAMED*>(found->second.front().second);
    }

    void Renamed(ox_NAMED* object) {
        if (stale_ || scan_)
            return;  // built (or scanned) from the names as they are at the next look-up
        auto found = entries_.find(object);
        if (found == entries_.end())
            return;
        Entry& entry = found->second;
        std::u16string key = KeyOf(object);
        if (entry.bucket ? entry.bucket->first == key : key.empty())
            return;
        Unplace(object, entry);
        Place(object, entry, std::move(key));
    }

    void Inserted(const ox_PTRLIST& list, int index) override {
        if (Suspended())
            return;
        void* item = list.Items()[index];
        if (!item)
            return;
        uint64_t order = 0;
        if (!OrderFor(list, index, &order) || !Add(item, order))
            stale_ = true;
    }

    void Removed(const ox_PTRLIST&, int, void* item) override {
        if (Suspended() || !item)
            return;
        auto found = entries_.find(item);
        if (found == entries_.end()) {
            stale_ = true;
            return;
        }
        Unplace(item, found->second);
        Erase(found);
    }

    void Replaced(const ox_PTRLIST& list, int index, void* old) override {
        void* item = list.Items()[index];
        if (Suspended() || item == old)
            return;
        if (!old) {
            Inserted(list, index);
            return;
        }
        auto found = entries_.find(old);
        if (found == entries_.end()) {
            stale_ = true;
            return;
        }
        const uint64_t order = found->second.order;  // the new item takes the old one's place
        Unplace(old, found->second);
        Erase(found);
        if (item && !Add(item, order))
            stale_ = true;
    }

    void Swapped(const ox_PTRLIST& list, int i, int j) override {
        void* a = list.Items()[i];
        void* b = list.Items()[j];
        if (Suspended() || a == b)
            return;
        auto ea = a ? entries_.find(a) : entries_.end();
        auto eb = b ? entries_.find(b) : entries_.end();
        if (ea == entries_.end() || eb == entries_.end()) {
            stale_ = true;  // a null item has no number to trade
            return;
        }
        Unplace(a, ea->second);
        Unplace(b, eb->second);
        std::swap(ea->second.order, eb->second.order);
        Place(a, ea->second, KeyOf(a));
        Place(b, eb->second, KeyOf(b));
    }

    void Cleared() override {
        ClearEntries();
        last_ = 0;
        scan_ = false;
        stale_ = false;
    }

private:
    static constexpr size_t kMostNotices = 4096;

    // Items of one name by order: the first is the one a look-up finds.
    using Bucket = std::vector<std::pair<uint64_t, void*>>;
    using Buckets = std::unordered_map<std::u16string, Bucket>;
    struct Entry {
        uint64_t order;
        Buckets::value_type* bucket;  // null for an empty name, which no look-up finds
    };

    // While stale or scanning, changes only mark the index for building again.
    bool Suspended() {
        if (!stale_ && !scan_)
            return false;
        stale_ = true;
        return true;
    }

    // The renames noticed since the last look-up.
    void TakeNotices() {
        std::vector<ox_NAMED*> renamed;
        bool many = false;
        {
            std::lock_guard<std::mutex> lock(noticeMutex_);
            renamed.swap(renamed_);
            std::swap(many, renamedMany_);
        }
        if (many)
            stale_ = true;
        for (ox_NAMED* object : renamed)
            Renamed(object);
    }

    // The entry goes, and with it the record that this index holds the item.
    void Erase(std::unordered_map<void*, Entry>::iterator at) {
        Unhold(at->first);
        entries_.erase(at);
    }

    void ClearEntries() {
        for (const auto& entry : entries_)
            Unhold(entry.first);
        entries_.clear();
        buckets_.clear();
    }

    void Hold(const void* item) {
        HolderStripe& stripe = StripeOf(item);
        std::lock_guard<std::mutex> lock(stripe.mutex);
        stripe.holders.emplace(item, this);
    }

    void Unhold(const void* item) {
        HolderStripe& stripe = StripeOf(item);
        std::lock_guard<std::mutex> lock(stripe.mutex);
        auto [first, last] = stripe.holders.equal_range(item);
        for (auto it = first; it != last; ++it)
            if (it->second == this) {
                stripe.holders.erase(it);
                break;
            }
        if (stripe.holders.empty())
            std::unordered_multimap<const void*, NameIndex*>().swap(stripe.holders);
    }

    void Rebuild() {
        ClearEntries();
        entries_.reserve(static_cast<size_t>(list_->Count()));
        buckets_.reserve(static_cast<size_t>(list_->Count()));
        last_ = 0;
        stale_ = scan_ = false;
        for (int i = 0; i < list_->Count(); ++i) {
            void* item = list_->Items()[i];
            if (!item)
                continue;
            last_ += kOrderStep;
            if (!Add(item, last_)) {
                ClearEntries();
                scan_ = true;
                return;
            }
        }
    }

    // false when the item is indexed already (the list holds it twice).
    bool Add(void* item, uint64_t order) {
        auto [at, fresh] = entries_.try_emplace(item, Entry{order, nullptr});
        if (!fresh)
            return false;
        Hold(item);
        Place(item, at->second, KeyOf(item));
        return true;
    }

    void Place(void* item, Entry& entry, std::u16string key) {
        entry.bucket = nullptr;
        if (key.empty())
            return;
        auto& bucket = *buckets_.try_emplace(std::move(key)).first;
        Bucket& items = bucket.second;
        const auto at = std::upper_bound(items.begin(), items.end(), entry.order,
                                         [](uint64_t order, const auto& e) { return order < e.first; });
        items.insert(at, {entry.order, item});
        entry.bucket = &bucket;
    }

    void Unplace(void* item, Entry& entry) {
        if (!entry.bucket)
            return;
        Bucket& items = entry.bucket->second;
        items.erase(std::find_if(items.begin(), items.end(), [&](const auto& e) { return e.second == item; }));
        if (items.empty())
            buckets_.erase(buckets_.find(entry.bucket->first));
        entry.bucket = nullptr;
    }

    // The number of the item just inserted at index: past every other at the end, else between
    // its nearest non-null neighbours. false when there is none to give.
    bool OrderFor(const ox_PTRLIST& list, int index, uint64_t* order) {
        const int count = list.Count();
        if (index == count - 1) {
            last_ += kOrderStep;
            *order = last_;
            return true;
        }
        uint64_t lo = 0, hi = 0;
        if (!Neighbour(list, index, -1, &lo) || !Neighbour(list, index, +1, &hi) || hi - lo < 2)
            return false;
        *order = lo + (hi - lo) / 2;
        return true;
    }

    // The number of the nearest non-null item from index in the direction step; past the start of
    // the list 0, past its end a number above every other.
    bool Neighbour(const ox_PTRLIST& list, int index, int step, uint64_t* order) {
        for (int k = 1, i = index + step; k <= kNeighbourLook; ++k, i += step) {
            if (i < 0) {
                *order = 0;
                return true;
            }
            if (i >= list.Count()) {
                last_ += kOrderStep;
                *order = last_;
                return true;
            }
            if (void* item = list.Items()[i]) {
                auto found = entries_.find(item);
                if (found == entries_.end())
                    return false;
                *order = found->second.order;
                return true;
            }
        }
        return false;
    }

    const ox_PTRLIST* list_;
    std::unordered_map<void*, Entry> entries_;  // every non-null item of the list
    Buckets buckets_;                           // non-empty names -> their items
    uint64_t last_ = 0;                         // the highest number handed out
    bool stale_ = true;                         // build from the list before the next look-up
    bool scan_ = false;                         // the list holds an item twice: look-ups scan
    std::u16string key_;                        // the key of the last look-up
    std::mutex noticeMutex_;                    // guards the two below, which other threads fill
    std::vector<ox_NAMED*> renamed_;            // renames of held objects since the last look-up
    bool renamedMany_ = false;                  // more than kMostNotices of them: build again
};

}  // namespace

ox_NAMED* OxFindNamed(ox_PTRLIST* list, const char16_t* name) {
    if (!list || !name || !*name)
        return nullptr;
    auto* index = dynamic_cast<NameIndex*>(list->Watch());
    if (!index) {
        auto made = std::unique_ptr<NameIndex>(new (std::nothrow) NameIndex(list));
        if (!made)
            return Scan(*list, Key(name));
        index = made.get();
        list->SetWatch(std::move(made));
    }
    return index->Find(name);
}

void OxNameChanged(ox_NAMED* object) {
    if (!object)
        return;
    HolderStripe& stripe = StripeOf(object);
    std::lock_guard<std::mutex> lock(stripe.mutex);
    auto [first, last] = stripe.holders.equal_range(object);
    for (auto it = first; it != last; ++it)
        it->second->Notice(object);
}
