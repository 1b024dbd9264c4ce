#include "ox_plugin_objects.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ox_format.h"
#include "ox_list.h"
#include "ox_lng.h"
#include "ox_message.h"
#include "ox_text.h"

namespace {

// One list object over either kind of inner list.
class TOxList final : public ox_LIST {
public:
    explicit TOxList(ox_PTRLIST* inner, ox_SORTEDLIST* sorted) : inner_(inner), sorted_(sorted) {}

    int Destroy() override {
        inner_->DeleteAll();
        delete this;
        return 1;
    }
    int GetCount() override { return inner_->Count(); }
    void* Get(int index) override { return inner_->IsValidIndex(index) ? inner_->Get(index) : nullptr; }
    int RemoveAt(int index) override { return inner_->RemoveAt(index); }
    int InsertAt(int index, void* item) override { return inner_->InsertAt(index, item); }
    int SetAt(int index, void* item) override { return inner_->SetAt(index, item); }
    int Remove(void* item) override {
        int at = inner_->ox_PTRLIST::IndexOf(item);
        return at >= 0 ? inner_->RemoveAt(at) : 0;
    }
    void Clear() override { inner_->DeleteAll(); }
    int IndexOf(const void* item) override { return inner_->IndexOf(item); }
    int Add(void* item) override { return inner_->Add(item); }
    int Swap(int i, int j) override { return inner_->Swap(i, j); }
    int IsValidIndex(int index) override { return inner_->IsValidIndex(index) ? 1 : 0; }
    void* FindByKey(int key) override {
        for (int i = 0; i < inner_->Count(); ++i) {
            void* item = inner_->Get(i);
            int32_t k;
            if (item && (std::memcpy(&k, item, sizeof k), k == key))
                return item;
        }
        return nullptr;
    }
    void* FindByName(const char* name) override {
        return name ? FindByNameW(OxToWide(name).c_str(), /*wideItems=*/false) : nullptr;
    }
    void* const* GetItems() override { return inner_->Items(); }
    void* FindByNameW(const char16_t* name) override { return name ? FindByNameW(name, /*wideItems=*/true) : nullptr; }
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
    int AllowDuplicates(int allow) override {
        if (sorted_)
            sorted_->AllowDuplicates(allow != 0);
        return 1;
    }

private:
    ~TOxList() { delete inner_; }

    void* FindByNameW(const char16_t* name, bool wideItems) {
        for (int i = 0; i < inner_->Count(); ++i) {
            void* item = inner_->Get(i);
            if (!item)
                continue;
            std::u16string text = wideItems ? std::u16string(static_cast<const char16_t*>(item))
                                            : OxToWide(static_cast<const char*>(item));
            if (WStrCompareNoCase(text.c_str(), name) == 0)
                return item;
        }
        return nullptr;
    }

    ox_PTRLIST* inner_;      // owned
    ox_SORTEDLIST* sorted_;  // the same list when it is sorted, else null
};

class TOxParam final : public ox_PARAM {
public:
    int Destroy() override {
        delete this;
        return 1;
    }
    int SetBlock(int id, int length, const void* data) override {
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
        Entry entry;
        entry.id = id;
        entry.type = type;
        entries_.push_back(std::move(entry));
        return &entries_.back();
    }

    std::vector<Entry> entries_;
};

}  // namespace

ox_LIST* OxCreateList() {
    auto* inner = new (std::nothrow) ox_PTRLIST(10, 10);
    return inner ? new (std::nothrow) TOxList(inner, nullptr) : nullptr;
}

ox_LIST* OxCreateSortedList(OxListCompareFn compare) {
    if (!compare)
        return nullptr;
    auto* inner = new (std::nothrow) ox_SORTEDLIST_CB(256, 256, compare);
    return inner ? new (std::nothrow) TOxList(inner, inner) : nullptr;
}

ox_PARAM* OxCreateParam() { return new (std::nothrow) TOxParam; }
