#include "windows.h"

#include <mutex>
#include <string>
#include <vector>

#include "text_internal.h"
#include "win32_testing.h"

namespace {

struct DialogLog {
    std::mutex mutex;
    std::vector<win32test::DialogRequest> requests;
};

DialogLog& Log() {
    static DialogLog* log = new DialogLog;  // may be used from static destructors
    return *log;
}

INT_PTR Refuse(HINSTANCE module, std::string name, HWND parent, LPARAM param, bool wide) {
    {
        std::lock_guard<std::mutex> lock(Log().mutex);
        Log().requests.push_back({module, std::move(name), parent, param, wide});
    }
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return -1;
}

std::string IdName(const void* name) {
    return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
}

}  // namespace

INT_PTR DialogBoxParamA(HINSTANCE module, LPCSTR templateName, HWND parent, DLGPROC, LPARAM param) {
    std::string name = IS_INTRESOURCE(templateName) ? IdName(templateName) : std::string(templateName);
    return Refuse(module, std::move(name), parent, param, /*wide=*/false);
}

INT_PTR DialogBoxParamW(HINSTANCE module, LPCWSTR templateName, HWND parent, DLGPROC, LPARAM param) {
    std::string name = IS_INTRESOURCE(templateName) ? IdName(templateName) : win32::Utf16ToUtf8(templateName);
    return Refuse(module, std::move(name), parent, param, /*wide=*/true);
}

namespace win32test {

std::vector<DialogRequest> DialogRequests() {
    std::lock_guard<std::mutex> lock(Log().mutex);
    return Log().requests;
}

void ClearDialogRequests() {
    std::lock_guard<std::mutex> lock(Log().mutex);
    Log().requests.clear();
}

}  // namespace win32test
