// For the collector's tests and benchmark: the plug-ins' view of a scene list, as the engine makes
// it (only what the collector reads), installed with OxSetListViewHook.
#pragma once

#include "ox_list.h"
#include "ox_scenelink.h"
#include "ox_stubs.h"

class SceneListView final : public StubList {
public:
    explicit SceneListView(ox_PTRLIST* list) : list_(list) {}
    int Destroy() override {
        delete this;
        return 1;
    }
    int GetCount() override { return list_->Count(); }
    void* Get(int i) override { return i >= 0 && i < list_->Count() ? list_->Get(i) : nullptr; }
    int IsValidIndex(int i) override { return i >= 0 && i < list_->Count(); }
    void* const* GetItems() override { return list_->Items(); }

    /// The hook that makes one over each list.
    static ox_LIST* Make(ox_PTRLIST* list) { return new SceneListView(list); }

private:
    ~SceneListView() = default;
    ox_PTRLIST* list_;
};
