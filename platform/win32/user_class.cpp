// Window classes.
#include "ui_internal.h"

#include <cstring>
#include <type_traits>

#include "ipc_internal.h"
#include "text_internal.h"

namespace win32 {

// The registry of every class, allocated once and never freed so it stays usable however late it
// is reached; the accesses in this file happen with UiMutex held.
static std::vector<std::shared_ptr<WindowClass>>& Classes() {
    static auto* classes = new std::vector<std::shared_ptr<WindowClass>>;
    return *classes;
}

// Turns a class-name argument into the string used for lookup: an integer atom becomes '#' plus
// its decimal value, so atom 0xC001 gives u"#49153"; any other pointer is read as a NUL-terminated
// string.
std::u16string ClassNameArg(const char16_t* name) {
    if (IsIntResource(name))
        return std::u16string(1, u'#') + Utf8ToUtf16(std::to_string(reinterpret_cast<uintptr_t>(name)));
    return name;
}

// An integer atom goes through the wide overload, since only the pointer's value matters there; a
// real string is converted from UTF-8.
std::u16string ClassNameArg(const char* name) {
    if (IsIntResource(name))
        return ClassNameArg(reinterpret_cast<const char16_t*>(name));
    return Utf8ToUtf16(name);
}

// Integer names are atoms; a class found by atom matches whatever module it was registered for.
std::shared_ptr<WindowClass> FindClassLocked(const std::u16string& name, HINSTANCE module) {
    // Fallback for a class whose name matched but whose module did not, kept only if it is global
    // or module-less; a later such match replaces an earlier one.
    std::shared_ptr<WindowClass> global;
    for (const auto& c : Classes()) {
        // A '#' name is compared against each class's atom written in decimal; any other name is
        // compared case-insensitively against the class name.
        bool match = name[0] == u'#' ? u"#" + Utf8ToUtf16(std::to_string(c->atom)) == name
                                     : EqualNoCase(c->name, name);
        if (!match)
            continue;
        // Returned at once when the modules agree, when the caller passed no module, or when the
        // lookup was by atom; so with a null module the first name match wins whatever its module.
        if (c->module == module || !module || name[0] == u'#')
            return c;
        if ((c->style & CS_GLOBALCLASS) || !c->module)
            global = c;
    }
    // Null when nothing matched, or when only classes of other modules matched and none of them
    // was global or module-less.
    return global;
}

// Validates and stores a class and returns its new atom, or 0 when the procedure is missing, the
// name is empty, an extra-byte count is negative or above kMaxExtraBytes, the name is already
// registered for this module, or atoms have run out.
static ATOM Register(const WNDCLASSEXW& wc, bool unicode, std::u16string name, std::u16string menu_name,
                     UINT_PTR menu_id) {
    if (!wc.lpfnWndProc || name.empty() || wc.cbClsExtra < 0 || wc.cbWndExtra < 0 ||
        wc.cbClsExtra > kMaxExtraBytes || wc.cbWndExtra > kMaxExtraBytes)
        return 0;
    UiLock lock(UiMutex());
    // Duplicates are judged per module, ignoring case: the same name may be registered once for
    // each hInstance.
    for (const auto& c : Classes())
        if (EqualNoCase(c->name, name) && c->module == wc.hInstance)
            return 0;
    // One counter for the process, guarded by UiMutex; atoms are handed out upward from 0xC000 and
    // never reused, so a class registered again after unregistering gets a new atom.
    static ATOM next_atom = 0xC000;
    // The counter stops here, so the last atom ever issued is 0xFFFE.
    if (next_atom == 0xFFFF)
        return 0;
    auto c = std::make_shared<WindowClass>();
    c->atom = next_atom++;
    c->name = std::move(name);
    c->style = wc.style;
    c->proc = wc.lpfnWndProc;
    c->unicode = unicode;
    c->cls_extra = wc.cbClsExtra;
    c->wnd_extra = wc.cbWndExtra;
    c->module = wc.hInstance;
    c->icon = wc.hIcon;
    c->icon_small = wc.hIconSm;
    c->cursor = wc.hCursor;
    c->background = wc.hbrBackground;
    c->menu_name = std::move(menu_name);
    c->menu_id = menu_id;
    // Class extra bytes start zeroed; GetClassLongPtrW and SetClassLongPtrW read and write them by
    // byte offset.
    c->extra.assign(static_cast<size_t>(wc.cbClsExtra), 0);
    Classes().push_back(c);
    return c->atom;
}

// Shared body of the four RegisterClass entry points: copies the fields into a WNDCLASSEXW and
// sorts the menu argument into a numeric id or a converted name before calling Register.
template <typename Ch>
static ATOM RegisterAny(UINT style, WNDPROC proc, int cls_extra, int wnd_extra, HINSTANCE module,
                        HICON icon, HCURSOR cursor, HBRUSH bg, const Ch* menu, const Ch* name,
                        HICON icon_sm, bool unicode) {
    if (!name)
        return 0;
    WNDCLASSEXW w{};
    w.cbSize = sizeof(w);
    w.style = style;
    w.lpfnWndProc = proc;
    w.cbClsExtra = cls_extra;
    w.cbWndExtra = wnd_extra;
    w.hInstance = module;
    w.hIcon = icon;
    w.hCursor = cursor;
    w.hbrBackground = bg;
    w.hIconSm = icon_sm;
    std::u16string menu_name;
    UINT_PTR menu_id = 0;
    // An integer menu resource is kept as menu_id with an empty menu_name; a string menu keeps
    // menu_id at 0.
    if (menu && IsIntResource(menu))
        menu_id = reinterpret_cast<UINT_PTR>(menu);
    else if (menu)
        menu_name = ClassNameArg(menu);
    // Classes can only be registered under string names; an integer name yields 0, just as a null
    // name does above.
    if (IsIntResource(name))
        return 0;
    return Register(w, unicode, ClassNameArg(name), std::move(menu_name), menu_id);
}

/// A class of the system itself: global, with a fixed atom, so that "#<atom>" names it (as
/// "#32770" names the dialog class). Registering it again changes nothing.
ATOM RegisterSystemClass(const std::u16string& name, ATOM atom, WNDPROC proc, int wnd_extra, HBRUSH background) {
    // The lookup is by atom alone, so a second call with the same atom but another name, procedure
    // or brush returns the atom and keeps the first registration.
    UiLock lock(UiMutex());
    for (const auto& c : Classes())
        if (c->atom == atom)
            return atom;
    auto c = std::make_shared<WindowClass>();
    c->atom = atom;
    c->name = name;
    // CS_GLOBALCLASS lets FindClassLocked's fallback find this class for any module that has no
    // class of its own under that name.
    c->style = CS_GLOBALCLASS | CS_DBLCLKS;
    c->proc = proc;
    c->unicode = true;
    c->wnd_extra = wnd_extra;
    c->background = background;
    Classes().push_back(c);
    return atom;
}

}  // namespace win32

using namespace win32;

ATOM RegisterClassA(const WNDCLASSA* c) {
    if (!c)
        return 0;
    // The non-Ex forms carry no small icon, so hIconSm is passed as null.
    return RegisterAny<char>(c->style, c->lpfnWndProc, c->cbClsExtra, c->cbWndExtra, c->hInstance,
                             c->hIcon, c->hCursor, c->hbrBackground, c->lpszMenuName, c->lpszClassName,
                             nullptr, false);
}

ATOM RegisterClassW(const WNDCLASSW* c) {
    if (!c)
        return 0;
    return RegisterAny<char16_t>(c->style, c->lpfnWndProc, c->cbClsExtra, c->cbWndExtra, c->hInstance,
                                 c->hIcon, c->hCursor, c->hbrBackground, c->lpszMenuName,
                                 c->lpszClassName, nullptr, true);
}

ATOM RegisterClassExA(const WNDCLASSEXA* c) {
    // The Ex forms refuse a structure whose cbSize is not exactly the size of the structure type.
    if (!c || c->cbSize != sizeof(WNDCLASSEXA))
        return 0;
    return RegisterAny<char>(c->style, c->lpfnWndProc, c->cbClsExtra, c->cbWndExtra, c->hInstance,
                             c->hIcon, c->hCursor, c->hbrBackground, c->lpszMenuName, c->lpszClassName,
                             c->hIconSm, false);
}

ATOM RegisterClassExW(const WNDCLASSEXW* c) {
    if (!c || c->cbSize != sizeof(WNDCLASSEXW))
        return 0;
    return RegisterAny<char16_t>(c->style, c->lpfnWndProc, c->cbClsExtra, c->cbWndExtra, c->hInstance,
                                 c->hIcon, c->hCursor, c->hbrBackground, c->lpszMenuName,
                                 c->lpszClassName, c->hIconSm, true);
}

// Removes the first class that matches the name (by atom for '#' names, otherwise ignoring case)
// and the module, where a null module matches any; returns FALSE when nothing matches.
static BOOL Unregister(const std::u16string& name, HINSTANCE module) {
    UiLock lock(UiMutex());
    auto& classes = Classes();
    for (auto it = classes.begin(); it != classes.end(); ++it) {
        const auto& c = *it;
        bool match = name[0] == u'#' ? u"#" + Utf8ToUtf16(std::to_string(c->atom)) == name
                                     : EqualNoCase(c->name, name);
        if (!match || (c->module != module && module))
            continue;
        // A class that still has live windows is kept, and the call fails instead of removing it.
        if (c->windows > 0)
            return FALSE;
        classes.erase(it);
        return TRUE;
    }
    return FALSE;
}

BOOL UnregisterClassA(LPCSTR name, HINSTANCE module) {
    return name ? Unregister(ClassNameArg(name), module) : FALSE;
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE module) {
    return name ? Unregister(ClassNameArg(name), module) : FALSE;
}

BOOL GetClassInfoExW(HINSTANCE module, LPCWSTR name, WNDCLASSEXW* out) {
    if (!name || !out)
        return FALSE;
    UiLock lock(UiMutex());
    auto c = FindClassLocked(ClassNameArg(name), module);
    if (!c)
        return FALSE;
    out->style = c->style;
    out->lpfnWndProc = c->proc;
    out->cbClsExtra = c->cls_extra;
    out->cbWndExtra = c->wnd_extra;
    out->hInstance = c->module;
    out->hIcon = c->icon;
    out->hCursor = c->cursor;
    out->hbrBackground = c->background;
    out->lpszMenuName = nullptr;
    // This is the caller's own pointer, so for an atom argument it holds the atom rather than the
    // class's string name; the menu name is always null and cbSize is left as the caller set it.
    out->lpszClassName = name;
    out->hIconSm = c->icon_small;
    return TRUE;
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int size) {
    // A window of another process is asked for its class name; a local window answers from its
    // class under the lock, and an unknown handle or a window without a class gives 0.
    if (IsForeignWindow(hwnd)) {
        RemoteWindow w;
        return QueryRemoteWindow(hwnd, w) ? CopyOut(w.class_name, buffer, size) : 0;
    }
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    if (!w || !w->cls)
        return 0;
    return CopyOut(w->cls->name, buffer, size);
}

int GetClassNameA(HWND hwnd, LPSTR buffer, int size) {
    if (IsForeignWindow(hwnd)) {
        RemoteWindow w;
        // The A form converts the UTF-16 name to UTF-8 before copying it out, in both the remote
        // and the local branch.
        return QueryRemoteWindow(hwnd, w) ? CopyOut(Utf16ToUtf8(w.class_name.c_str()), buffer, size) : 0;
    }
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    if (!w || !w->cls)
        return 0;
    return CopyOut(Utf16ToUtf8(w->cls->name.c_str()), buffer, size);
}

ULONG_PTR GetClassLongPtrW(HWND hwnd, int index) {
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    if (!w || !w->cls)
        return 0;
    WindowClass& c = *w->cls;
    // Known indices read class fields; any other index is taken as a byte offset into the class
    // extra bytes.
    switch (index) {
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(c.background);
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(c.cursor);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(c.icon);
    case GCLP_HICONSM: return reinterpret_cast<ULONG_PTR>(c.icon_small);
    case GCLP_HMODULE: return reinterpret_cast<ULONG_PTR>(c.module);
    case GCL_CBWNDEXTRA: return static_cast<ULONG_PTR>(c.wnd_extra);
    case GCL_CBCLSEXTRA: return static_cast<ULONG_PTR>(c.cls_extra);
    case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(c.proc);
    case GCL_STYLE: return c.style;
    default: break;
    }
    // The whole ULONG_PTR must fit: with 16 extra bytes and an 8-byte ULONG_PTR, offsets 0 through
    // 8 work and 9 returns 0, as does any negative index not listed above.
    if (index < 0 || static_cast<size_t>(index) + sizeof(ULONG_PTR) > c.extra.size())
        return 0;
    ULONG_PTR v;
    // memcpy reads the value whether or not the offset is aligned.
    std::memcpy(&v, c.extra.data() + index, sizeof v);
    return v;
}

ULONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    if (!w || !w->cls)
        return 0;
    WindowClass& c = *w->cls;
    ULONG_PTR old = 0;
    // Stores value into the field, cast to the field's own type, and leaves the previous value,
    // widened to ULONG_PTR, in old.
    auto swap = [&](auto& field) {
        old = (ULONG_PTR)field;
        field = (std::remove_reference_t<decltype(field)>)value;
    };
    // Changes apply to the class, so every window sharing it sees them. Indices not listed here,
    // including GCLP_HMODULE and the two extra-size indices, fall through to the extra-bytes path
    // below.
    switch (index) {
    case GCLP_HBRBACKGROUND: swap(c.background); return old;
    case GCLP_HCURSOR: swap(c.cursor); return old;
    case GCLP_HICON: swap(c.icon); return old;
    case GCLP_HICONSM: swap(c.icon_small); return old;
    case GCLP_WNDPROC: swap(c.proc); return old;
    case GCL_STYLE: swap(c.style); return old;
    default: break;
    }
    if (index < 0 || static_cast<size_t>(index) + sizeof(ULONG_PTR) > c.extra.size())
        return 0;
    // The old value is read before the new one is written; both copies work bytewise, so alignment
    // does not matter.
    std::memcpy(&old, c.extra.data() + index, sizeof old);
    std::memcpy(c.extra.data() + index, &value, sizeof value);
    return old;
}
