#include "ox_nameindex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ox_list.h"
#include "ox_material.h"
#include "ox_scene.h"
#include "ox_text.h"
#include "scene_doubles.h"

namespace {

// What a look-up must answer: the first item, in list order, whose name equals name without case;
// an empty name finds nothing.
ox_NAMED* Scan(const ox_PTRLIST& list, const char16_t* name) {
    if (!*name)
        return nullptr;
    for (int i = 0; i < list.Count(); ++i) {
        auto* item = static_cast<ox_NAMED*>(list.Items()[i]);
        if (item && WStrCompareNoCase(item->Name().Wide().c_str(), name) == 0)
            return item;
    }
    return nullptr;
}

class NameIndex : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
    }
    void TearDown() override {
        if (scene_)
            scene_->Release();
        SceneTest::TearDown();
    }
    MATERIAL3D* Named(const char16_t* name) {
        MATERIAL3D* m = scene_->CreateMaterial();
        m->SetNameW(name);
        return m;
    }
    ox_SCENE* scene_ = nullptr;
};

TEST_F(NameIndex, FindsTheFirstMatchInListOrderWhateverChanges) {
    MATERIAL3D* box = Named(u"Box");
    MATERIAL3D* lower = Named(u"box");
    MATERIAL3D* other = Named(u"Ärger");
    ox_PTRLIST list(0, 2);
    list.Add(box);
    list.Add(lower);
    list.Add(other);
    EXPECT_EQ(OxFindNamed(&list, u"BOX"), box);
    EXPECT_EQ(OxFindNamed(&list, u"ärger"), other);  // the same case rule as the comparison
    EXPECT_EQ(OxFindNamed(&list, u""), nullptr);
    EXPECT_EQ(OxFindNamed(&list, nullptr), nullptr);
    EXPECT_EQ(list.Swap(0, 1), 1);
    EXPECT_EQ(OxFindNamed(&list, u"box"), lower);
    box->SetName("Crate");
    EXPECT_EQ(OxFindNamed(&list, u"crate"), box);
    EXPECT_EQ(OxFindNamed(&list, u"box"), lower);
    box->SetName("BOX");  // renamed into a name an earlier item has: that one stays first
    EXPECT_EQ(OxFindNamed(&list, u"box"), lower);
    EXPECT_EQ(list.RemoveAt(0), 1);
    EXPECT_EQ(OxFindNamed(&list, u"box"), box);
    EXPECT_EQ(list.InsertAt(0, lower), 1);
    EXPECT_EQ(OxFindNamed(&list, u"box"), lower);
    EXPECT_EQ(list.SetAt(0, other), 1);  // Ärger twice now: the index steps aside
    EXPECT_EQ(OxFindNamed(&list, u"box"), box);
    EXPECT_EQ(OxFindNamed(&list, u"ÄRGER"), other);
    list.DeleteAll();
    EXPECT_EQ(OxFindNamed(&list, u"box"), nullptr);
    list.Add(lower);
    EXPECT_EQ(OxFindNamed(&list, u"box"), lower);
    // More renames between two look-ups than an index keeps notices of: it is built again.
    for (int i = 0; i <= 5000; ++i)
        lower->SetName(i % 2 ? "Lid" : "Crate");
    EXPECT_EQ(OxFindNamed(&list, u"crate"), lower);
    EXPECT_EQ(OxFindNamed(&list, u"box"), nullptr);
    lower->SetName("box");

    // The scene's own list, as the plug-ins' view searches it: destroyed materials leave it.
    EXPECT_EQ(OxFindNamed(scene_->Materials(), u"box"), box);
    list.DeleteAll();
    box->Destroy();
    EXPECT_EQ(OxFindNamed(scene_->Materials(), u"box"), lower);
}

// Random edits of a list, and renames of its objects, with every look-up compared with a scan.
TEST_F(NameIndex, AgreesWithAScanThroughRandomEdits) {
    const std::vector<std::u16string> names = {u"",      u"Box",   u"BOX",  u"box",   u"Lid",   u"lid",
                                               u"Ärger", u"ÄRGER", u"ärger", u"Σκάφη", u"ΣΚΆΦΗ", u"rim"};
    std::vector<MATERIAL3D*> objects;
    for (int i = 0; i < 30; ++i)
        objects.push_back(Named(names[static_cast<size_t>(i) % names.size()].c_str()));
    std::mt19937 rng(110117);
    auto pick = [&](size_t n) { return static_cast<int>(rng() % n); };
    for (bool duplicates : {false, true}) {
        SCOPED_TRACE(duplicates ? "items may appear twice" : "every item once");
        ox_PTRLIST list(0, 3);
        auto anyObject = [&]() -> void* {
            if (pick(10) == 0)
                return nullptr;
            for (;;) {
                MATERIAL3D* m = objects[static_cast<size_t>(pick(objects.size()))];
                if (duplicates || list.IndexOf(m) < 0)
                    return m;
            }
        };
        for (int step = 0; step < 4000; ++step) {
            SCOPED_TRACE(step);
            const int count = list.Count();
            // Below 20 items every kind of edit; from there on none that adds.
            switch (count < 20 ? pick(8) : 3 + pick(5)) {
            case 0:
            case 1: list.Add(anyObject()); break;
            case 2: list.InsertAt(pick(static_cast<size_t>(count) + 1), anyObject()); break;
            case 3:
            case 4: {
                MATERIAL3D* m = objects[static_cast<size_t>(pick(objects.size()))];
                const std::u16string& name = names[static_cast<size_t>(pick(names.size()))];
                if (pick(2))
                    m->SetNameW(name.c_str());
                else
                    m->SetName(OxToAnsi(name).c_str());
                break;
            }
            case 5:
                if (count > 0)
                    list.RemoveAt(pick(static_cast<size_t>(count)));
                break;
            case 6:
                if (count > 0)
                    list.SetAt(pick(static_cast<size_t>(count)), anyObject());
                break;
            case 7:
                if (count > 1)
                    list.Swap(pick(static_cast<size_t>(count)), pick(static_cast<size_t>(count)));
                if (pick(50) == 0)
                    list.DeleteAll();
                break;
            }
            for (const std::u16string& name : names) {
                ASSERT_EQ(OxFindNamed(&list, name.c_str()), Scan(list, name.c_str())) << OxToAnsi(name);
                ASSERT_EQ(OxFindNamed(scene_->Materials(), name.c_str()), Scan(*scene_->Materials(), name.c_str()))
                    << OxToAnsi(name);
            }
        }
    }
    // The lists' indexes are gone with them; renames find none left to tell (ASan watches).
    for (MATERIAL3D* m : objects)
        m->SetName("after");
}

// Six threads, each with a scene and lists of its own, rename their objects, grow new lists (whose
// indexes grow with them) and look names up, all at once: a rename is told to the indexes that
// hold the object only, so no thread reads another's index while that one changes it (the
// sanitizer watches), and every look-up agrees with a scan.
TEST_F(NameIndex, ScenesOnSixThreadsRenameAndLookUpApart) {
    constexpr int kThreads = 6;
    constexpr int kObjects = 40;
    const std::vector<std::u16string> names = {u"Box", u"BOX", u"lid", u"Lid", u"rim", u"Ärger", u"ärger"};
    std::latch start(kThreads);  // the threads go on together
    std::atomic<int> mismatches{0};
    auto work = [&](int seed) {
        ox_SCENE* scene = ox_SCENE::Create();
        if (!scene) {
            ++mismatches;
            start.count_down();
            return;
        }
        std::vector<MATERIAL3D*> objects;
        for (int i = 0; i < kObjects; ++i) {
            objects.push_back(scene->CreateMaterial());
            objects.back()->SetNameW(names[static_cast<size_t>(i) % names.size()].c_str());
        }
        std::mt19937 rng(static_cast<unsigned>(seed));
        start.arrive_and_wait();
        std::unique_ptr<ox_PTRLIST> list;
        for (int step = 0; step < 4000; ++step) {
            if (step % kObjects == 0) {
                list = std::make_unique<ox_PTRLIST>(0, 4);
                (void)OxFindNamed(list.get(), u"none");  // the new list's index, grown item by item
            }
            list->Add(objects[static_cast<size_t>(step % kObjects)]);
            objects[rng() % objects.size()]->SetNameW(names[rng() % names.size()].c_str());
            const std::u16string& name = names[rng() % names.size()];
            if (OxFindNamed(list.get(), name.c_str()) != Scan(*list, name.c_str()) ||
                OxFindNamed(scene->Materials(), name.c_str()) != Scan(*scene->Materials(), name.c_str()))
                ++mismatches;
        }
        list.reset();
        scene->Release();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(work, 20261214 + t);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
