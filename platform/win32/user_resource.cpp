// Menus and cursors loaded from a module's resources.
#include "input_internal.h"

namespace win32 {

// The bytes of a resource, or null.
static const void* ResourceBytes(HINSTANCE module, LPCWSTR name, LPCWSTR type, DWORD& size) {
    HRSRC found = FindResourceW(module, name, type);
    if (!found)
        return nullptr;
    size = SizeofResource(module, found);
    return LockResource(LoadResource(module, found));
}

// A cursor resource only has to exist: nothing is drawn, so its image is not read. Group
// cursors (RT_GROUP_CURSOR) are what resource compilers write for a CURSOR statement; a lone
// RT_CURSOR entry is accepted as well.
HCURSOR LoadModuleCursor(HINSTANCE module, LPCWSTR name) {
    DWORD size = 0;
    if (!ResourceBytes(module, name, MAKEINTRESOURCE(12), size) && !ResourceBytes(module, name, RT_CURSOR, size))
        return nullptr;
    UiLock lock(UiMutex());
    if (IsIntResource(name))
        return AddCursorLocked(module, u"", static_cast<WORD>(reinterpret_cast<uintptr_t>(name)));
    return AddCursorLocked(module, name, 0);
}

}  // namespace win32

using namespace win32;

HMENU LoadMenuW(HINSTANCE module, LPCWSTR name) {
    DWORD size = 0;
    const void* bytes = ResourceBytes(module, name, RT_MENU, size);
    return bytes ? MenuFromTemplate(bytes, size) : nullptr;
}

HMENU LoadMenuA(HINSTANCE module, LPCSTR name) {
    if (IsIntResource(name))
        return LoadMenuW(module, reinterpret_cast<LPCWSTR>(name));
    std::u16string wide = ClassNameArg(name);
    return LoadMenuW(module, wide.c_str());
}
