// A plug-in for the host tests: a utility with one roll-up and a modifier descriptor, published
// through the library entries a host reads. TEST_PLUGIN_BROKEN builds it without LibClassDesc.
#include "max/custcont.h"
#include "max/max.h"

#include "test_plugin_record.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

HINSTANCE g_module = nullptr;
TestPluginRecord g_record;

INT_PTR PageProc(HWND page, UINT msg, WPARAM wparam, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG: {
        SetupIntSpinner(page, 1019, 1002, 0, 99, 0);
        SetCheckBox(page, 1497, FALSE);
        ICustEdit* edit = GetICustEdit(GetDlgItem(page, 1002));
        if (edit)
            edit->SetText("1");
        ReleaseICustEdit(edit);
        ReleaseICustEdit(edit);
        ISpinnerControl* spinner = GetISpinner(GetDlgItem(page, 1019));
        g_record.initialValue = spinner ? spinner->GetIVal() : -1;
        ReleaseISpinner(spinner);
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
    void BeginEditParams(Interface* ip, IUtil*) override {
        ++g_record.begins;
        ip_ = ip;
        page_ = ip->AddRollupPage(g_module, MAKEINTRESOURCE(106), PageProc, "Test", 0, 0, ROLLUP_CAT_STANDARD);
        g_record.missingTemplatePage = ip->AddRollupPage(g_module, MAKEINTRESOURCE(999), PageProc, "Missing");
    }
    void EndEditParams(Interface* ip, IUtil*) override {
        ++g_record.ends;
        ip->DeleteRollupPage(page_);
        page_ = nullptr;
    }
    void DeleteThis() override { ++g_record.deletes; }

private:
    Interface* ip_ = nullptr;
    HWND page_ = nullptr;
};

TestUtility* g_utility = nullptr;

class UtilityDesc : public ClassDesc2 {
public:
    int IsPublic() override { return TRUE; }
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

class ModifierDesc : public ClassDesc2 {
public:
    int IsPublic() override { return TRUE; }
    void* Create(BOOL) override { return nullptr; }
    const char* ClassName() override { return "Test modifier"; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(0x55556666, 0x77778888); }
    const char* Category() override { return "UV Coordinate Modifiers"; }
    const char* InternalName() override { return "TestModifier"; }
    HINSTANCE HInstance() override { return g_module; }
};

UtilityDesc g_utilityDesc;
ModifierDesc g_modifierDesc;

}  // namespace

EXPORT BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    g_module = module;
    if (reason == DLL_PROCESS_ATTACH)
        ++g_record.attaches;
    if (reason == DLL_PROCESS_DETACH) {
        ++g_record.detaches;
        delete g_utility;
        g_utility = nullptr;
    }
    return TRUE;
}

EXPORT const char* LibDescription() {
    return "Test plug-in";
}

EXPORT int LibNumberClasses() {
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

EXPORT TestPluginRecord* TestRecord() {
    return &g_record;
}
