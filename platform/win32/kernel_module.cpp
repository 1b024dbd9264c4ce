// Modules over the dynamic loader. A module handle is the address where the loader mapped the
// module; the loader's own handle is found again from the module's path whenever one is needed.
#include "winmodule.h"

#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <link.h>
#include <string>
#include <sys/auxv.h>
#include <unistd.h>
#include <vector>

#include "kernel_internal.h"
#include "text_internal.h"

namespace win32 {

static HMODULE BaseOf(const void* address, std::string* path) {
    Dl_info info;
    if (!address || !::dladdr(address, &info) || !info.dli_fbase)
        return nullptr;
    if (path)
        *path = info.dli_fname ? info.dli_fname : "";
    return static_cast<HMODULE>(info.dli_fbase);
}

HMODULE MainModule() {
    // The program headers of the main program lie inside its first mapping.
    return BaseOf(reinterpret_cast<const void*>(::getauxval(AT_PHDR)), nullptr);
}

static std::string MainProgramPath() {
    std::vector<char> buffer(4096);
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

// Libraries loaded through a descriptor ("/proc/self/fd/N"): the loader knows them by that name,
// which must stay unique while they are loaded, so each keeps a descriptor of its own open (its
// number is in the name); the module's file name is the path the descriptor had when it loaded.
// Known by the loader's name from before the loader opens it, so that the library's own
// constructors already find their file name.
struct DescriptorModule {
    std::string path;
    int fd = -1;
};
static std::mutex g_descriptorLock;
static std::map<std::string, DescriptorModule>& DescriptorModules() {
    static auto* modules = new std::map<std::string, DescriptorModule>;  // never destroyed: modules outlive statics
    return *modules;
}

bool FindModule(HMODULE module, ModuleInfo& info) {
    std::string path;
    if (!module || BaseOf(module, &path) != module)
        return false;
    info.base = module;
    info.is_main = module == MainModule();
    info.path = info.is_main ? MainProgramPath() : path;
    info.loader.clear();
    std::lock_guard<std::mutex> hold(g_descriptorLock);
    auto found = DescriptorModules().find(path);
    if (!info.is_main && found != DescriptorModules().end()) {
        info.loader = path;
        info.path = found->second.path;
    }
    return true;
}

void* OpenLoaderHandle(const ModuleInfo& info, int flags) {
    const std::string& name = info.loader.empty() ? info.path : info.loader;
    return ::dlopen(info.is_main ? nullptr : name.c_str(), flags | RTLD_NOLOAD | RTLD_LAZY);
}

std::string NormalizePath(std::string path) {
    for (char& c : path)
        if (c == '\\')
            c = '/';
    if (path.size() >= 3 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' && path[2] == '/')
        path.erase(0, 2);
    return path;
}

}  // namespace win32

namespace {

/// The module handle of a loader handle.
HMODULE BaseOfHandle(void* handle) {
    struct link_map* map = nullptr;
    if (!handle || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return nullptr;
    return win32::BaseOf(map->l_ld, nullptr);
}

struct NameSearch {
    std::string name;
    bool ignore_case;
    std::string found;
};

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// Full path of a loaded library whose file name is name (exactly, else without regard to case);
/// "" for the main program's own name; false when nothing matches.
bool FindLoadedByName(const std::string& name, std::string& path, bool& is_main) {
    for (bool ignore_case : {false, true}) {
        NameSearch search{name, ignore_case, {}};
        ::dl_iterate_phdr(
            [](struct dl_phdr_info* info, size_t, void* data) -> int {
                auto* s = static_cast<NameSearch*>(data);
                if (!info->dlpi_name || !*info->dlpi_name)
                    return 0;
                std::string base = BaseName(info->dlpi_name);
                bool same = s->ignore_case ? win32::FoldCase(base) == win32::FoldCase(s->name) : base == s->name;
                if (!same)
                    return 0;
                s->found = info->dlpi_name;
                return 1;
            },
            &search);
        if (!search.found.empty()) {
            path = search.found;
            is_main = false;
            return true;
        }
        std::string program = BaseName(win32::MainModule() ? win32::MainProgramPath() : std::string());
        if (ignore_case ? win32::FoldCase(program) == win32::FoldCase(name) : program == name) {
            path.clear();
            is_main = true;
            return true;
        }
    }
    return false;
}

/// Full path of the file called name in the main program's folder (exactly, else without regard to
/// case); false when there is none.
bool FindBesideProgram(const std::string& name, std::string& path) {
    const std::string program = win32::MainProgramPath();
    const size_t slash = program.rfind('/');
    if (program.empty() || slash == std::string::npos)
        return false;
    const std::string folder = program.substr(0, slash + 1);
    struct stat st;
    if (::stat((folder + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        path = folder + name;
        return true;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
        if (win32::FoldCase(entry->d_name) != win32::FoldCase(name))
            continue;
        if (::stat((folder + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            path = folder + entry->d_name;
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

/// The system libraries this stand-in plays: their names give the stand-in's own module.
bool IsStandInName(const std::string& name) {
    static const char* const kNames[] = {"user32.dll", "comctl32.dll", "comdlg32.dll", "shell32.dll"};
    std::string folded = win32::FoldCase(name);
    for (const char* known : kNames)
        if (folded == win32::FoldCase(known))
            return true;
    return false;
}

/// Path of the library this code is part of.
std::string StandInPath() {
    std::string path;
    win32::BaseOf(reinterpret_cast<const void*>(&IsStandInName), &path);
    return path;
}

HMODULE Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

/// The descriptor a "/proc/self/fd/N" name stands for; -1 for any other name.
int DescriptorOfName(const std::string& path) {
    static const std::string kPrefix = "/proc/self/fd/";
    if (path.compare(0, kPrefix.size(), kPrefix) != 0 || path.size() == kPrefix.size() || path.size() > kPrefix.size() + 9)
        return -1;
    int fd = 0;
    for (size_t i = kPrefix.size(); i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9')
            return -1;
        fd = fd * 10 + (path[i] - '0');
    }
    return fd;
}

/// Loads the regular file open on fd under a name of its own descriptor (see DescriptorModule).
HMODULE OpenDescriptor(int fd, int mode) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(ERROR_MOD_NOT_FOUND);
    std::string shown(4096, '\0');
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), shown.data(), shown.size());
    shown.resize(n > 0 && static_cast<size_t>(n) < shown.size() ? static_cast<size_t>(n) : 0);
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0)
        return Fail(ERROR_MOD_NOT_FOUND);
    const std::string loader = "/proc/self/fd/" + std::to_string(own);
    {
        std::lock_guard<std::mutex> hold(win32::g_descriptorLock);
        win32::DescriptorModules()[loader] = win32::DescriptorModule{shown.empty() ? loader : shown, own};
    }
    void* handle = ::dlopen(loader.c_str(), mode | RTLD_LOCAL);
    struct link_map* map = nullptr;
    const bool named = handle && ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && loader == map->l_name;
    if (!named) {
        // Not loaded, or loaded before under another name, which stays its name.
        std::lock_guard<std::mutex> hold(win32::g_descriptorLock);
        win32::DescriptorModules().erase(loader);
        ::close(own);
    }
    if (!handle) {
        const char* why = ::dlerror();
        OutputDebugStringA(("LoadLibrary: " + std::string(why ? why : shown) + "\n").c_str());
        return Fail(ERROR_MOD_NOT_FOUND);
    }
    HMODULE module = BaseOfHandle(handle);
    return module ? module : Fail(ERROR_MOD_NOT_FOUND);
}

/// After FreeLibrary: a library loaded through a descriptor that the loader let go gives its
/// descriptor back.
void ForgetDescriptorModule(const std::string& loader) {
    if (loader.empty())
        return;
    std::lock_guard<std::mutex> hold(win32::g_descriptorLock);
    auto found = win32::DescriptorModules().find(loader);
    if (found == win32::DescriptorModules().end())
        return;
    if (void* still = ::dlopen(loader.c_str(), RTLD_NOLOAD | RTLD_LAZY)) {
        ::dlclose(still);
        return;
    }
    ::close(found->second.fd);
    win32::DescriptorModules().erase(found);
}

/// Opens a module by name with the loader: null names the main program, a plain file name a library
/// already loaded, anything else must be an absolute path. With keep_reference the loader's
/// reference stays with the caller (LoadLibrary); without it the module must be loaded already
/// (GetModuleHandle).
HMODULE Open(const char* name, int mode, bool keep_reference) {
    if (!name)
        return keep_reference ? Fail(ERROR_INVALID_PARAMETER) : win32::MainModule();
    std::string path = win32::NormalizePath(name);
    if (path.empty())
        return Fail(ERROR_INVALID_PARAMETER);
    bool is_main = false;
    if (IsStandInName(path)) {
        path = StandInPath();
    } else if (path.find('/') == std::string::npos) {
        if (!FindLoadedByName(path, path, is_main)) {
            // LoadLibrary looks next in the main program's folder, the first place the real loader
            // looks; never in the current folder.
            if (!keep_reference || !FindBesideProgram(path, path))
                return Fail(ERROR_MOD_NOT_FOUND);
        }
        if (is_main)
            return win32::MainModule();
    } else if (path[0] != '/') {
        return Fail(ERROR_MOD_NOT_FOUND);  // relative paths are never searched for
    } else if (keep_reference && DescriptorOfName(path) >= 0) {
        return OpenDescriptor(DescriptorOfName(path), mode);
    }
    void* handle = ::dlopen(path.c_str(), keep_reference ? mode | RTLD_LOCAL : RTLD_NOLOAD | RTLD_LAZY);
    if (!handle) {
        const char* why = ::dlerror();
        if (keep_reference)
            OutputDebugStringA(("LoadLibrary: " + std::string(why ? why : path) + "\n").c_str());
        return Fail(ERROR_MOD_NOT_FOUND);
    }
    HMODULE module = BaseOfHandle(handle);
    if (!module || !keep_reference)
        ::dlclose(handle);
    return module ? module : Fail(ERROR_MOD_NOT_FOUND);
}

HMODULE Load(const std::string& name, HANDLE reserved, DWORD flags) {
    if (reserved)
        return Fail(ERROR_INVALID_PARAMETER);
    if (flags & LOAD_LIBRARY_AS_DATAFILE) {
        // A library that is loaded already serves as it is; any other is not mapped at all.
        if (Open(name.c_str(), 0, /*keep_reference=*/false))
            return Open(name.c_str(), RTLD_LAZY, /*keep_reference=*/true);
        std::string path = win32::NormalizePath(name);
        if (path.empty() || path[0] != '/')
            return Fail(ERROR_MOD_NOT_FOUND);
        return win32::LoadDataFile(path);
    }
    return Open(name.c_str(), (flags & DONT_RESOLVE_DLL_REFERENCES) ? RTLD_LAZY : RTLD_NOW, /*keep_reference=*/true);
}

/// GetModuleHandle(Ex) by name: no reference is taken here.
HMODULE ByName(const char* name) {
    return Open(name, 0, /*keep_reference=*/false);
}

BOOL HandleEx(DWORD flags, const char* name, const void* address, HMODULE* result) {
    if (!result) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *result = nullptr;
    HMODULE module = (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) ? win32::BaseOf(address, nullptr) : ByName(name);
    win32::ModuleInfo info;
    if (!module || !win32::FindModule(module, info)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) && !info.is_main) {
        // One reference more, given back by FreeLibrary; a pinned module is never unloaded.
        int pin = (flags & GET_MODULE_HANDLE_EX_FLAG_PIN) ? RTLD_NODELETE : 0;
        if (!win32::OpenLoaderHandle(info, pin)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
    }
    *result = module;
    return TRUE;
}

template <typename Char>
DWORD FileName(HMODULE module, Char* buffer, DWORD size) {
    win32::ModuleInfo info;
    if (win32::DataFilePath(module, info.path)) {
        // a data file: its path is all there is
    } else if (!win32::FindModule(module ? module : win32::MainModule(), info) || info.path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    size_t copied;
    size_t length;
    if constexpr (sizeof(Char) == 1) {
        copied = win32::CopyTruncated(info.path, buffer, size);
        length = info.path.size();
    } else {
        std::u16string wide = win32::Utf8ToUtf16(info.path);
        copied = win32::CopyTruncated(wide, buffer, size);
        length = wide.size();
    }
    if (copied < length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(copied);
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR name) {
    return Load(name ? name : "", nullptr, 0);
}

HMODULE LoadLibraryW(LPCWSTR name) {
    return Load(win32::Utf16ToUtf8(name), nullptr, 0);
}

HMODULE LoadLibraryExA(LPCSTR name, HANDLE reserved, DWORD flags) {
    return Load(name ? name : "", reserved, flags);
}

HMODULE LoadLibraryExW(LPCWSTR name, HANDLE reserved, DWORD flags) {
    return Load(win32::Utf16ToUtf8(name), reserved, flags);
}

BOOL FreeLibrary(HMODULE module) {
    if (win32::FreeDataFile(module))
        return TRUE;
    win32::ModuleInfo info;
    if (!win32::FindModule(module, info)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (info.is_main)
        return TRUE;
    void* handle = win32::OpenLoaderHandle(info, 0);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    ::dlclose(handle);  // the reference just taken
    ::dlclose(handle);  // the caller's
    ForgetDescriptorModule(info.loader);
    return TRUE;
}

HMODULE GetModuleHandleA(LPCSTR name) {
    return ByName(name);
}

HMODULE GetModuleHandleW(LPCWSTR name) {
    if (!name)
        return ByName(nullptr);
    return ByName(win32::Utf16ToUtf8(name).c_str());
}

BOOL GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module) {
    return HandleEx(flags, name, name, module);
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) {
    if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) || !name)
        return HandleEx(flags, nullptr, name, module);
    return HandleEx(flags, win32::Utf16ToUtf8(name).c_str(), nullptr, module);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    win32::ModuleInfo info;
    if (!win32::FindModule(module, info)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (!name || IS_INTRESOURCE(name)) {
        SetLastError(ERROR_PROC_NOT_FOUND);  // no ordinals here
        return nullptr;
    }
    void* handle = win32::OpenLoaderHandle(info, 0);
    void* symbol = handle ? ::dlsym(handle, name) : nullptr;
    if (handle)
        ::dlclose(handle);
    // The loader also finds what the module's dependencies export; only the module's own counts.
    if (!symbol || win32::BaseOf(symbol, nullptr) != module) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    return FileName(module, buffer, size);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    return FileName(module, buffer, size);
}
