// A plug-in for the host tests: a utility with one roll-up and a modifier descriptor, published
// through the library entries a host reads. TEST_PLUGIN_BROKEN builds it without LibClassDesc.
#include "max/custcont.h"
#include "max/max.h"
#include "max/object.h"

#include "test_plugin_record.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

HINSTANCE g_module = nullptr;
TestPluginRecord g_record;

// Runs as the roll-up page's dialog procedure. Init configures the controls and stores what they
// report in g_record. Commands append their control id (LOWORD) and notification code (HIWORD) in
// arrival order. Any other message returns FALSE so the default handling applies.
INT_PTR PageProc(HWND page, UINT msg, WPARAM wparam, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG: {
        // Sets up 1019 as an integer spinner bound to edit 1002, with range 0 to 99 and a start
        // value of 0.
        SetupIntSpinner(page, 1019, 1002, 0, 99, 0);
        SetCheckBox(page, 1497, FALSE);
        ICustEdit* edit = GetICustEdit(GetDlgItem(page, 1002));
        if (edit)
            edit->SetText("1");
        ReleaseICustEdit(edit);
        ReleaseICustEdit(edit);
        ISpinnerControl* spinner = GetISpinner(GetDlgItem(page, 1019));
        // Records the spinner's value after the edit text has changed. It records -1 when the
        // spinner handle can't be obtained.
        g_record.initialValue = spinner ? spinner->GetIVal() : -1;
        ReleaseISpinner(spinner);
        // Asks for each control through the wrong interface, and then asks for a spinner on the
        // page itself. The result is true only if all three lookups return null.
        g_record.wrongClassIsNull =
            !GetISpinner(GetDlgItem(page, 1002)) && !GetICustEdit(GetDlgItem(page, 1019)) && !GetISpinner(page);
        return TRUE;
    }
    case WM_COMMAND:
        g_record.commands.push_back(LOWORD(wparam));
        g_record.commandNotifications.push_back(HIWORD(wparam));
        return TRUE;
    default:
        return FALSE;
    }
}

class TestUtility : public UtilityObj {
public:
    // Counts the call and keeps the handle of the page built from template 106 so EndEditParams
    // can remove it. It also stores whatever the host returns for a second page built from
    // template 999.
    void BeginEditParams(Interface* ip, IUtil*) override {
        ++g_record.begins;
        ip_ = ip;
        page_ = ip->AddRollupPage(g_module, MAKEINTRESOURCE(106), PageProc, "Test", 0, 0, ROLLUP_CAT_STANDARD);
        g_record.missingTemplatePage = ip->AddRollupPage(g_module, MAKEINTRESOURCE(999), PageProc, "Missing");
    }
    void EndEditParams(Interface* ip, IUtil*) override {
        ++g_record.ends;
        ip->DeleteRollupPage(page_);
        // Clears the handle so a stale page is never deleted twice.
        page_ = nullptr;
    }
    // Only counts the call. The object is the shared g_utility, which DllMain deletes on process
    // detach.
    void DeleteThis() override { ++g_record.deletes; }

private:
    Interface* ip_ = nullptr;
    HWND page_ = nullptr;
};

TestUtility* g_utility = nullptr;

class UtilityDesc : public ClassDesc2 {
public:
    int IsPublic() override { return TRUE; }
    // Counts every call but returns the same single TestUtility each time, creating it only on the
    // first call.
    void* Create(BOOL) override {
        ++g_record.creates;
        if (!g_utility)
            g_utility = new TestUtility;
        return g_utility;
    }
    const char* ClassName() override { return "Test utility"; }
    SClass_ID SuperClassID() override { return UTILITY_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(0x11112222, 0x33334444); }
    const char* Category() override { return "Testing"; }
    const char* InternalName() override { return "TestUtility"; }
    HINSTANCE HInstance() override { return g_module; }
};

const Class_ID kModifierClass(0x55556666, 0x77778888);

// Writes its UVs into one map channel; saves them as three chunks.
class TestModifier : public Modifier {
public:
    // The serial comes from a static counter, so the first modifier gets 1 and each new one the
    // next number. Channel, UVs and faces are copied from g_record at construction, so later edits
    // to the record don't change existing modifiers.
    TestModifier() : serial_(++count_), channel_(g_record.channel), uvs_(g_record.uvs), faces_(g_record.faces) {}
    Class_ID ClassID() override { return kModifierClass; }
    Interval LocalValidity(TimeValue) override { return NEVER; }
    DWORD ChannelsUsed() override { return GEOM_CHANNEL | TOPO_CHANNEL; }
    DWORD ChannelsChanged() override { return TEXMAP_CHANNEL; }
    void ModifyObject(TimeValue t, ModContext&, ObjectState* os, INode*) override {
        // The serial is recorded before the type check, so non-mesh objects still show up as
        // evaluations.
        g_record.evaluations.push_back(serial_);
        if (!os->obj || !os->obj->IsSubClassOf(triObjectClassID))
            return;
        Mesh& mesh = static_cast<TriObject*>(os->obj)->GetMesh();
        mesh.setMapSupport(channel_, TRUE);
        mesh.setNumMapVerts(channel_, static_cast<int>(uvs_.size()));
        for (size_t i = 0; i < uvs_.size(); ++i)
            mesh.mapVerts(channel_)[i] = uvs_[i];
        // Gives the channel one map face per mesh face. The stored faces are reused cyclically:
        // with 4 mesh faces and 2 stored faces, map faces get 0,1,0,1. If no faces are stored, the
        // map faces keep their default corners.
        mesh.setNumMapFaces(channel_, mesh.getNumFaces());
        for (int f = 0; f < mesh.getNumFaces() && !faces_.empty(); ++f) {
            const auto& face = faces_[size_t(f) % faces_.size()];
            mesh.mapFaces(channel_)[f].setTVerts(face[0], face[1], face[2]);
        }
        NotifyDependents(FOREVER, ChannelsChanged(), REFMSG_CHANGE);
        os->obj->UpdateValidity(3, FOREVER);
        (void)t;
    }
    void BeginEditParams(IObjParam* ip, ULONG, Animatable*) override {
        ++g_record.edits;
        const TimeValue t = ip->GetTime();
        // Sends begin-edit before setting the flag, while EndEditParams clears it before sending
        // end-edit, so the two calls mirror each other.
        NotifyDependents(Interval(t, t), ChannelsUsed(), REFMSG_BEGIN_EDIT);
        SetAFlag(A_BEING_EDITED);
    }
    void EndEditParams(IObjParam* ip, ULONG, Animatable*) override {
        ++g_record.editEnds;
        const TimeValue t = ip->GetTime();
        ClearAFlag(A_BEING_EDITED);
        NotifyDependents(Interval(t, t), ChannelsUsed(), REFMSG_END_EDIT);
    }
    ReferenceTarget* Clone(RemapDir& remap) override {
        // The copy is built by the constructor, so it takes the next serial and record data, which
        // the following line then replaces with this modifier's data.
        auto* copy = new TestModifier;
        BaseClone(this, copy, remap);
        copy->channel_ = channel_, copy->uvs_ = uvs_, copy->faces_ = faces_;
        return copy;
    }
    IOResult Save(ISave* save) override {
        // Mirrors every byte handed to ISave into g_record.saved, whether or not the write
        // succeeded.
        auto put = [&](const void* data, ULONG n) {
            ULONG written = 0;
            save->Write(data, n, &written);
            g_record.saved.append(static_cast<const char*>(data), n);
        };
        // Writes three chunks. Chunk 1 holds the version. Chunk 2 holds the channel, the UV count
        // and 12 bytes per UV. Chunk 3 holds the face count and 12 bytes per face. With 2 UVs and
        // 1 face that is 4+4+4+24+4+12 = 52 bytes.
        const int32_t version = 1, count = static_cast<int32_t>(uvs_.size()), faces = static_cast<int32_t>(faces_.size());
        save->BeginChunk(1);
        put(&version, 4);
        save->EndChunk();
        save->BeginChunk(2);
        put(&channel_, 4);
        put(&count, 4);
        for (const Point3& p : uvs_)
            put(&p, 12);
        save->EndChunk();
        save->BeginChunk(3);
        put(&faces, 4);
        for (const auto& f : faces_)
            put(f.data(), 12);
        save->EndChunk();
        return IO_OK;
    }
    IOResult Load(ILoad* load) override {
        // Clearing first means a file that lacks chunk 2 or 3 loads with no UVs or no faces.
        uvs_.clear();
        faces_.clear();
        // Appends to g_record.loaded only the reads that returned IO_OK.
        auto get = [&](void* data, ULONG n) {
            ULONG read = 0;
            const IOResult r = load->Read(data, n, &read);
            if (r == IO_OK)
                g_record.loaded.append(static_cast<const char*>(data), n);
            return r == IO_OK;
        };
        while (load->OpenChunk() == IO_OK) {
            int32_t version = 0, count = 0;
            bool ok = true;
            switch (load->CurChunkID()) {
            case 1:
                // Only version 1 is accepted.
                ok = get(&version, 4) && version == 1;
                break;
            case 2:
                // Counts must lie in 0..99999 before any element is read.
                ok = get(&channel_, 4) && get(&count, 4) && count >= 0 && count < 100000;
                for (int32_t i = 0; ok && i < count; ++i) {
                    Point3 p;
                    ok = get(&p, 12);
                    uvs_.push_back(p);
                }
                break;
            case 3:
                ok = get(&count, 4) && count >= 0 && count < 100000;
                for (int32_t i = 0; ok && i < count; ++i) {
                    std::array<int, 3> f{};
                    ok = get(f.data(), 12);
                    faces_.push_back(f);
                }
                break;
            default:
                break;
            }
            // Each chunk is closed before the failure check, so an error leaves no chunk open.
            // Unknown chunk ids are skipped.
            load->CloseChunk();
            if (!ok)
                return IO_ERROR;
        }
        return IO_OK;
    }

private:
    static inline int count_ = 0;
    int serial_;
    int32_t channel_;
    std::vector<Point3> uvs_;
    std::vector<std::array<int, 3>> faces_;
};

class ModifierDesc : public ClassDesc2 {
public:
    int IsPublic() override { return TRUE; }
    void* Create(BOOL) override { return static_cast<Modifier*>(new TestModifier); }
    const char* ClassName() override { return "Test modifier"; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    Class_ID ClassID() override { return kModifierClass; }
    const char* Category() override { return "UV Coordinate Modifiers"; }
    const char* InternalName() override { return "TestModifier"; }
    HINSTANCE HInstance() override { return g_module; }
};

UtilityDesc g_utilityDesc;
ModifierDesc g_modifierDesc;

}  // namespace

EXPORT BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    // Stored on every call, so HInstance sees the latest module handle.
    g_module = module;
    if (reason == DLL_PROCESS_ATTACH)
        ++g_record.attaches;
    if (reason == DLL_PROCESS_DETACH) {
        ++g_record.detaches;
        // Frees the single utility that UtilityDesc::Create handed out.
        delete g_utility;
        g_utility = nullptr;
    }
    return TRUE;
}

EXPORT const char* LibDescription() {
    return "Test plug-in";
}

EXPORT int LibNumberClasses() {
    // Matches the two indices that LibClassDesc serves, even in the TEST_PLUGIN_BROKEN build where
    // LibClassDesc is not exported.
    return 2;
}

#ifndef TEST_PLUGIN_BROKEN
EXPORT ClassDesc* LibClassDesc(int i) {
    switch (i) {
    case 0:
        return &g_utilityDesc;
    case 1:
        return &g_modifierDesc;
    default:
        return nullptr;
    }
}
#endif

EXPORT ULONG LibVersion() {
    return 0x13880800;
}

// Gives the tests the module's single record, which holds every counter and buffer written above.
EXPORT TestPluginRecord* TestRecord() {
    return &g_record;
}
