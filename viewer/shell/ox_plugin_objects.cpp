/*
 * Implements the small objects the engine hands to plug-ins, each a final class reached only
 * through the factory functions at the end, which return null when memory runs out. Each object
 * frees itself in Destroy. The list wraps a pointer list, optionally sorted, either owning it or
 * as a view over a list kept elsewhere. The parameter set keeps typed entries by id, and the
 * allocator wraps a memory pool. The pair and point sets keep value nodes in an index over their
 * own pool and copy them into mesh arrays.
 */
#include "ox_plugin_objects.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ox_format.h"
#include "ox_list.h"
#include "ox_mempool.h"
#include "ox_mesh.h"
#include "ox_lng.h"
#include "ox_message.h"
#include "ox_nameindex.h"
#include "ox_text.h"

namespace {

// One list object over either kind of inner list; a view over a list the engine keeps neither
// frees that list nor its items.
class TOxList final : public ox_LIST {
public:
    // With owned false, Destroy and Clear only detach: the inner list and its items stay with the
    // caller.
    TOxList(ox_PTRLIST* inner, ox_SORTEDLIST* sorted, bool owned = true)
        : inner_(inner), sorted_(sorted), owned_(owned) {}

    // When owned, every item is deleted first, then the object; the private destructor then
    // deletes the inner list itself, so the object must be freed only through Destroy.
    int Destroy() override {
        if (owned_)
            inner_->DeleteAll();
        delete this;
        return 1;
    }
    int GetCount() override { return inner_->Count(); }
    // An index out of range gives null instead of reaching the inner list.
    void* Get(int index) override { return inner_->IsValidIndex(index) ? inner_->Get(index) : nullptr; }
    int RemoveAt(int index) override { return inner_->RemoveAt(index); }
    int InsertAt(int index, void* item) override { return inner_->InsertAt(index, item); }
    int SetAt(int index, void* item) override { return inner_->SetAt(index, item); }
    int Remove(void* item) override {
        // The qualified call uses ox_PTRLIST's own IndexOf even when the inner list is a sorted
        // one; an item that is not in the list removes nothing and gives 0.
        int at = inner_->ox_PTRLIST::IndexOf(item);
        return at >= 0 ? inner_->RemoveAt(at) : 0;
    }
    // An owned list deletes its items; a view removes the pointers one by one from the end and
    // leaves the items to their keeper.
    void Clear() override {
        if (owned_)
            inner_->DeleteAll();
        else
            while (inner_->Count() > 0)
                inner_->RemoveAt(inner_->Count() - 1);
    }
    int IndexOf(const void* item) override { return inner_->IndexOf(item); }
    int Add(void* item) override { return inner_->Add(item); }
    int Swap(int i, int j) override { return inner_->Swap(i, j); }
    int IsValidIndex(int index) override { return inner_->IsValidIndex(index) ? 1 : 0; }
    // Each non-null item is read as beginning with a 32-bit key, copied out with memcpy so that no
    // alignment is assumed; the first match wins, e.g. items beginning with 7 and 9 give the
    // second for key 9.
    void* FindByKey(int key) override {
        for (int i = 0; i < inner_->Count(); ++i) {
            void* item = inner_->Get(i);
            int32_t k;
            if (item && (std::memcpy(&k, item, sizeof k), k == key))
                return item;
        }
        return nullptr;
    }
    // A narrow name is widened and compared with the items read as narrow texts; a null or empty
    // name finds nothing.
    void* FindByName(const char* name) override {
        return name && *name ? FindByNameW(OxToWide(name).c_str(), /*wideItems=*/false) : nullptr;
    }
    void* const* GetItems() override { return inner_->Items(); }
    void* FindByNameW(const char16_t* name) override {
        return name && *name ? FindByNameW(name, /*wideItems=*/true) : nullptr;
    }
    // Only a sorted list can search by key: an unsorted one sets position to -1 and gives 0; a
    // sorted one passes on the position the sorted list reports along with its result.
    int Find(const void* key, int* position) override {
        if (!sorted_) {
            if (position)
                *position = -1;
            return 0;
        }
        int pos = 0;
        int found = sorted_->Find(key, &pos);
        if (position)
            *position = pos;
        return found;
    }
    // Has no effect on an unsorted list but still reports 1.
    int AllowDuplicates(int allow) override {
        if (sorted_)
            sorted_->AllowDuplicates(allow != 0);
        return 1;
    }

private:
    ~TOxList() {
        if (owned_)
            delete inner_;
    }

    // A view lists the scene's named objects and is searched through the list's name index; a
    // list of the plug-ins' own holds texts, which may change under it, so it is scanned.
    void* FindByNameW(const char16_t* name, bool wideItems) {
        if (!owned_)
            return OxFindNamed(inner_, name);
        for (int i = 0; i < inner_->Count(); ++i) {
            void* item = inner_->Get(i);
            if (!item)
                continue;
            // Each item is brought to UTF-16 and compared case-insensitively with name; null items
            // are skipped.
            std::u16string text = wideItems ? std::u16string(static_cast<const char16_t*>(item))
                                            : OxToWide(static_cast<const char*>(item));
            if (WStrCompareNoCase(text.c_str(), name) == 0)
                return item;
        }
        return nullptr;
    }

    ox_PTRLIST* inner_;      // owned unless this is a view
    ox_SORTEDLIST* sorted_;  // the same list when it is sorted, else null
    bool owned_;
};

// Keeps parameters as typed entries in the order they were first set, found by id with a linear
// scan; an id keeps the type it was first set with until Clear.
class TOxParam final : public ox_PARAM {
public:
    int Destroy() override {
        delete this;
        return 1;
    }
    int SetBlock(int id, int length, const void* data) override {
        // Empty or null data stores nothing; a stored block is a copy of length bytes and replaces
        // any earlier block of the id.
        if (length <= 0 || !data)
            return 0;
        if (Entry* e = Slot(id, kBlock, /*create=*/true))
            e->block.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        return 0;
    }
    int SetVector(int id, float x, float y, float z) override {
        Entry* e = Slot(id, kVector, true);
        if (!e)
            return 0;
        e->v[0] = x;
        e->v[1] = y;
        e->v[2] = z;
        return 1;
    }
    int SetFloat(int id, float value) override {
        Entry* e = Slot(id, kFloat, true);
        if (!e)
            return 0;
        e->v[0] = value;
        return 1;
    }
    int SetInt(int id, int value) override {
        Entry* e = Slot(id, kInt, true);
        if (!e)
            return 0;
        e->i = value;
        return 1;
    }
    // With no buffer or a size of 0 or less, the call reports only the stored length, so a caller
    // can ask for the size first; otherwise it copies at most size bytes, e.g. 4 of a 10-byte
    // block into a 4-byte buffer, and gives 4.
    int GetBlock(int id, int size, void* buffer) override {
        Entry* e = Slot(id, kBlock, false);
        if (!e)
            return 0;
        int length = static_cast<int>(e->block.size());
        if (!buffer || size <= 0)
            return length;
        int n = length < size ? length : size;
        std::memcpy(buffer, e->block.data(), static_cast<size_t>(n));
        return n;
    }
    int GetVector(int id, float* xyz) override {
        Entry* e = Slot(id, kVector, false);
        if (!e || !xyz)
            return 0;
        std::memcpy(xyz, e->v, sizeof e->v);
        return 1;
    }
    // A missing id writes def and gives 0, so the caller gets a usable value either way; an id of
    // another type counts as missing once its warning is logged.
    int GetFloat(int id, float* out, float def) override {
        Entry* e = Slot(id, kFloat, false);
        if (out)
            *out = e ? e->v[0] : def;
        return e ? 1 : 0;
    }
    int GetInt(int id, int* out, int def) override {
        Entry* e = Slot(id, kInt, false);
        if (out)
            *out = e ? e->i : def;
        return e ? 1 : 0;
    }
    void Clear() override { entries_.clear(); }

private:
    enum Type : uint8_t { kInt = 0, kFloat = 1, kVector = 2, kBlock = 3 };
    struct Entry {
        int32_t id = 0;
        Type type = kInt;
        int32_t i = 0;
        float v[3] = {0, 0, 0};
        std::vector<uint8_t> block;
    };

    // The entry of the id when it has the type; a new one for a setter of a missing id. An id of
    // another type logs text 42 and gives null.
    Entry* Slot(int id, Type type, bool create) {
        for (Entry& e : entries_) {
            if (e.id != id)
                continue;
            if (e.type == type)
                return &e;
            char16_t text[128];
            if (!LngFormatW(text, 128, 42, id))
                OxFormatW(text, 128, u"ox_PARAM, type mismatch, ID:%d", id);
            OxLogMessageW(kOxMessageWarning, text);
            return nullptr;
        }
        if (!create)
            return nullptr;
        // push_back may move the vector's storage, so an Entry pointer from an earlier Slot call
        // must not be kept across a setter that adds an id.
        Entry entry;
        entry.id = id;
        entry.type = type;
        entries_.push_back(std::move(entry));
        return &entries_.back();
    }

    std::vector<Entry> entries_;
};


// Largest block the allocator hands out; lengths of 0, below 0 or above 65535 give null.
constexpr int kMaxAllocation = 0xFFFF;

// Plug-ins walk the index nodes through the interface's entry records: the same fields at the same
// places.
static_assert(sizeof(ox_PAIRNODE::v) == sizeof(ox_PAIRINDEX::Node::v) &&
              offsetof(ox_PAIRNODE, next) == offsetof(ox_PAIRINDEX::Node, next));
static_assert(sizeof(ox_POINTNODE::v) == sizeof(ox_TRIPLEINDEX::Node::v) &&
              offsetof(ox_POINTNODE, next) == offsetof(ox_TRIPLEINDEX::Node, next));

// Hands out blocks of one pool to a plug-in; FreeAll releases all of them at once.
class TOxAllocator final : public ox_ALLOCATOR {
public:
    // Bit 0 of the mode asks for zero-filled blocks, whatever the other bits say.
    explicit TOxAllocator(int mode) : pool_((mode & 1) != 0 ? 1 : 0, ox_MEMPOOL::kEngineBlockSize) {}
    int Destroy() override {
        delete this;
        return 1;
    }
    void* Alloc(int length) override {
        return length > 0 && length <= kMaxAllocation ? pool_.Alloc(static_cast<size_t>(length)) : nullptr;
    }
    void* AllocZeroed(int length) override {
        return length > 0 && length <= kMaxAllocation ? pool_.AllocZeroed(static_cast<size_t>(length)) : nullptr;
    }
    char16_t* DupStringW(const char16_t* text) override { return pool_.DupStringW(text); }
    char* DupString(const char* text) override { return pool_.DupString(text); }
    void FreeAll() override { pool_.FreeAll(); }

private:
    ox_MEMPOOL pool_;
};

// Writes count × width floats into the mesh array of that id, made to hold them first by size.
int WriteMeshFloats(ox_MESH* mesh, int arrayId, int count, int width, const std::vector<float>& values) {
    // Refuses an array that is missing, has no storage, holds fewer than count elements or whose
    // element size is not width floats (8 bytes for pairs, 12 for points); the copy then writes
    // values.size() floats, which both callers size to count × width.
    ox_ARRAYDESC* array = mesh->FindArray(arrayId);
    if (!array || !array->data || array->count < count ||
        array->elementSize != static_cast<uint16_t>(width * sizeof(float)))
        return 0;
    std::memcpy(array->data, values.data(), values.size() * sizeof(float));
    return 1;
}

// The pool is declared before the index that allocates its nodes from it, so it is built first and
// destroyed last.
class TOxArray2D final : public ox_ARRAY2D {
public:
    int Destroy() override {
        delete this;
        return 1;
    }
    ox_PAIRNODE* GetFirst() override { return reinterpret_cast<ox_PAIRNODE*>(index_.First()); }
    ox_PAIRNODE* Add(const void* pair, int* id) override {
        if (!pair)
            return nullptr;
        uint32_t values[2];
        std::memcpy(values, pair, sizeof values);
        return reinterpret_cast<ox_PAIRNODE*>(index_.FindOrAdd(values, id));
    }
    int GetCount() override { return index_.Count(); }
    // Array id 1000 is texture channel 0 in CopyToArray.
    int CopyTo(ox_MESH* target) override { return CopyToArray(target, 1000); }
    // Deduplication may change only while the set is empty, since existing nodes were added under
    // the old rule; the result is the previous setting, or 0 with a warning when nodes exist.
    int EnableCompacting(int on) override {
        if (index_.Count() > 0) {
            OxLogMessageA(kOxMessageWarning, "ox_ARRAY2D::EnableCompacting failed");
            return 0;
        }
        int previous = index_.Deduplicating() ? 1 : 0;
        index_.SetDeduplicate(on != 0);
        return previous;
    }
    int CopyToArray(ox_MESH* target, int arrayId) override {
        // Array ids 1000 to 1025 select texture channels 0 to 25; e.g. 1003 sizes channel 3 to the
        // pair count, then the pairs are flattened to two floats each and written into that array.
        int channel = arrayId - 1000;
        if (!target || index_.Count() == 0 || channel < 0 || channel >= 26)
            return 0;
        if (!target->SetTexVertexCountChannel(channel, index_.Count(), 0))
            return 0;
        std::vector<float> values(static_cast<size_t>(index_.Count()) * 2);
        index_.CopyTo(values.data());
        return WriteMeshFloats(target, arrayId, index_.Count(), 2, values);
    }

private:
    ox_MEMPOOL pool_{0, ox_MEMPOOL::kEngineBlockSize};
    ox_PAIRINDEX index_{&pool_};
};

// Same scheme for triples of 32-bit values, copied as the mesh's vertices; unlike the pair set, it
// lets deduplication change at any time.
class TOxPointSet final : public ox_POINTSET {
public:
    int Destroy() override {
        delete this;
        return 1;
    }
    ox_POINTNODE* GetFirst() override { return reinterpret_cast<ox_POINTNODE*>(index_.First()); }
    ox_POINTNODE* Add(const void* point, int* id) override {
        if (!point)
            return nullptr;
        int32_t values[3];
        std::memcpy(values, point, sizeof values);
        return reinterpret_cast<ox_POINTNODE*>(index_.FindOrAdd(values, id));
    }
    int GetCount() override { return index_.Count(); }
    int CopyTo(ox_MESH* target) override {
        if (!target || index_.Count() == 0 || !target->SetVertexCount(index_.Count(), 0))
            return 0;
        std::vector<float> values(static_cast<size_t>(index_.Count()) * 3);
        index_.CopyTo(values.data());
        return WriteMeshFloats(target, kOxArrVertices, index_.Count(), 3, values);
    }
    int SetCompacting(int on) override {
        int previous = index_.Deduplicating() ? 1 : 0;
        index_.SetDeduplicate(on != 0);
        return previous;
    }

private:
    ox_MEMPOOL pool_{0, ox_MEMPOOL::kEngineBlockSize};
    ox_TRIPLEINDEX index_{&pool_};
};

}  // namespace

// Each factory uses nothrow new, so a failed allocation gives null instead of throwing.
ox_ALLOCATOR* OxCreateAllocator(int mode) { return new (std::nothrow) TOxAllocator(mode); }
ox_ARRAY2D* OxCreateArray2D() { return new (std::nothrow) TOxArray2D; }
ox_POINTSET* OxCreatePointSet() { return new (std::nothrow) TOxPointSet; }

ox_LIST* OxCreateList() {
    auto* inner = new (std::nothrow) ox_PTRLIST(10, 10);
    return inner ? new (std::nothrow) TOxList(inner, nullptr) : nullptr;
}

ox_LIST* OxCreateListViewOver(ox_PTRLIST* list) {
    return list ? new (std::nothrow) TOxList(list, nullptr, /*owned=*/false) : nullptr;
}

ox_LIST* OxCreateSortedList(OxListCompareFn compare) {
    if (!compare)
        return nullptr;
    // The same object serves as the pointer list and as the sorted list, so TOxList gets it twice
    // and owns it.
    auto* inner = new (std::nothrow) ox_SORTEDLIST_CB(256, 256, compare);
    return inner ? new (std::nothrow) TOxList(inner, inner) : nullptr;
}

ox_PARAM* OxCreateParam() { return new (std::nothrow) TOxParam; }
