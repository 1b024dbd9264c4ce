// The 3ds max plug-in interface as the bridge uses it: class ids, class descriptors, utilities and
// the host's Interface. Plug-ins include this (and custcont.h); the host side is max_host.h.
#pragma once

#include "windows.h"
#include "max/maxtypes.h"

#include <cstdint>

using SClass_ID = ULONG;


constexpr SClass_ID GEN_DERIVOB_CLASS_ID = 0x2;
constexpr SClass_ID OSM_CLASS_ID = 0x810;
constexpr SClass_ID UTILITY_CLASS_ID = 0x1020;

constexpr int ROLLUP_CAT_STANDARD = 4000;

/// Identifies a class within its super class: two 32-bit words.
class Class_ID {
public:
    Class_ID() = default;
    Class_ID(ULONG a, ULONG b) : a_(a), b_(b) {}
    ULONG PartA() const { return a_; }
    ULONG PartB() const { return b_; }
    bool operator==(const Class_ID& o) const { return a_ == o.a_ && b_ == o.b_; }
    bool operator!=(const Class_ID& o) const { return !(*this == o); }
    bool operator<(const Class_ID& o) const { return a_ < o.a_ || (a_ == o.a_ && b_ < o.b_); }

private:
    ULONG a_ = 0xffffffff;
    ULONG b_ = 0xffffffff;
};

class Interface;
class IUtil;
class INode;
class ReferenceTarget;
class MtlBaseList;

/// What a plug-in library publishes per class. The host asks it for names and ids and for new
/// objects; the operations with a body answer what a descriptor that says nothing else answers.
class ClassDesc {
public:
    virtual ~ClassDesc() = default;
    virtual int IsPublic() = 0;
    virtual void* Create(BOOL loading = FALSE) = 0;
    virtual const char* ClassName() = 0;
    virtual SClass_ID SuperClassID() = 0;
    virtual Class_ID ClassID() = 0;
    virtual const char* Category() = 0;
    virtual int BeginCreate(Interface*) { return 0; }
    virtual int EndCreate(Interface*) { return 0; }
    virtual BOOL OkToCreate(Interface*) { return TRUE; }
    virtual DWORD InitialRollupPageState() { return 0x7fffffff; }
    virtual BOOL HasClassParams() { return FALSE; }
    virtual int NumActionTables() { return 0; }
    virtual int NumManipulators() { return 0; }
    virtual BOOL NeedsToSave() { return FALSE; }
};

/// The descriptor with parameter-block support; this host keeps no class parameters.
class ClassDesc2 : public ClassDesc {
public:
    virtual const char* InternalName() { return nullptr; }
    virtual HINSTANCE HInstance() { return nullptr; }
    virtual void MakeAutoParamBlocks(ReferenceTarget*) {}
    virtual int NumParamBlockDescs() { return 0; }
};

/// The utility panel's side of an open utility.
class IUtil {
public:
    virtual ~IUtil() = default;
    virtual void CloseUtility() = 0;
};

/// A utility: opened and closed from the Utilities panel.
class UtilityObj {
public:
    virtual ~UtilityObj() = default;
    virtual void BeginEditParams(Interface* ip, IUtil* iu) = 0;
    virtual void EndEditParams(Interface* ip, IUtil* iu) = 0;
    virtual void SelectionSetChanged(Interface*, IUtil*) {}
    virtual void DeleteThis() = 0;
    virtual void SetStartupParam(const char*) {}
};

/// The host's interface. Every call is for the main thread: from another thread it does nothing,
/// answers null or 0, and is counted by the host.
class Interface {
public:
    virtual ~Interface() = default;
    /// A modeless page from the module's dialog template in the command panel; null when the
    /// template is missing.
    virtual HWND AddRollupPage(HINSTANCE module, LPCSTR dlgTemplate, DLGPROC proc, const char* title,
                               LPARAM param = 0, DWORD flags = 0, int category = ROLLUP_CAT_STANDARD) = 0;
    virtual void DeleteRollupPage(HWND page) = 0;
    virtual void RollupMouseMessage(HWND page, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual void RegisterDlgWnd(HWND dialog) = 0;
    virtual int UnRegisterDlgWnd(HWND dialog) = 0;
    virtual int GetSelNodeCount() = 0;
    virtual INode* GetSelNode(int i) = 0;
    virtual TimeValue GetTime() = 0;
    /// The current scene's file name (no folder); empty when never saved.
    virtual const char* GetCurFileName() = 0;
    virtual void ForceCompleteRedraw(BOOL doDisabled = TRUE) = 0;
    virtual int RedrawViews(TimeValue t, DWORD vpFlags = 0, ReferenceTarget* change = nullptr) = 0;
    /// The top-level window of class "3DSMAX".
    virtual HWND GetMAXHWnd() = 0;
    /// The scene's material library.
    virtual MtlBaseList* GetSceneMtls() = 0;
    /// Reads every bitmap file of the scene's maps again.
    virtual void ReloadBitmaps() = 0;
};

/// The interface handed to objects being edited: the same object.
class IObjParam : public Interface {};

Interface* GetCOREInterface();
