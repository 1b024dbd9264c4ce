// Menus and cursors loaded from a module's resources.
#include "input_internal.h"

namespace win32 {

// TODO: look cursor resources up in the module once modules carry resources.
HCURSOR LoadModuleCursor(HINSTANCE module, LPCWSTR name) {
    (void)module;
    (void)name;
    return nullptr;
}

}  // namespace win32
