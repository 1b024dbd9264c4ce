// Kernel helpers shared inside the stand-in.
#pragma once

#include <string>

#include "win32_resources.h"
#include "windows.h"

namespace win32 {

/// The private per-user folder "<base>/corvane-<uid>/" with its trailing '/', by the rule the
/// bridges' core follows for its own: the base is XDG_RUNTIME_DIR when that is a folder of this
/// user nobody else may enter, else TMPDIR when that is an absolute path, else /tmp; the folder is made with mode 0700 when
/// missing, looked at without following a link and set to 0700 when it is ours. ERROR_SUCCESS;
/// else ERROR_ACCESS_DENIED when the name is taken by something that is not our own folder, or
/// ERROR_PATH_NOT_FOUND, with a line naming the path, its owner and the remedy written once to
/// the debug output.
DWORD PrivateTempFolder(std::string& folder);

/// Reads a descriptor to its end into text (cleared first); false on a read error.
bool ReadAll(int fd, std::string& text);
/// Writes every byte, retrying short writes; false on a write error.
bool WriteAll(int fd, const char* data, size_t size);

/// A loaded module: its handle (the address where it is mapped) and its file.
struct ModuleInfo {
    HMODULE base = nullptr;
    std::string path;    // absolute; the program's own file for the main program
    std::string loader;  // the loader's name for it when that is not path (a library loaded
                         // through a descriptor: "/proc/self/fd/N")
    bool is_main = false;
};

/// The main program's module handle.
HMODULE MainModule();
/// What a module handle stands for; false when no module is mapped at that address.
bool FindModule(HMODULE module, ModuleInfo& info);
/// The loader's handle of a loaded module, counting one reference that dlclose gives back; null
/// when the module is no longer loaded. flags are added to RTLD_NOLOAD | RTLD_LAZY.
void* OpenLoaderHandle(const ModuleInfo& info, int flags);
/// Libraries opened with LOAD_LIBRARY_AS_DATAFILE: only their resource table, read from the file;
/// none of their code is loaded. The handle is odd, so it never names a mapped module.
HMODULE LoadDataFile(const std::string& path);
/// The resource table of a data-file handle; null for any other handle.
const Win32ResourceDirectory* DataFileDirectory(HMODULE module);
/// The file of a data-file handle; false for any other handle.
bool DataFilePath(HMODULE module, std::string& path);
/// Closes a data-file handle; false for any other handle.
bool FreeDataFile(HMODULE module);

/// '\' becomes '/', and a leading drive letter ("C:/") loses its "C:".
std::string NormalizePath(std::string path);

}  // namespace win32
