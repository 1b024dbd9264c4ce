// The one way files are saved: the new contents go to a temporary file beside the target, which
// takes the target's name only once everything is written and on the disk. Both the host bridges
// and the viewer build their writers on it; it needs nothing but the system's file calls.
//
// The rule, step by step:
// - A symlinked target is written through: the file the link names is replaced, the link stays.
// - A target the user may not write (no write permission, or write-protected: no write bit at
//   all, which also holds for the superuser) is refused, and so is anything but a regular file.
// - The temporary is ".~sv." + the target's name + "." + pid + "." + a random part, created with
//   O_CREAT | O_EXCL | O_NOFOLLOW in the target's folder (held open as a descriptor, so every step
//   stays in that folder) and locked while the save runs. A planted name is never followed.
// - It takes the mode (and, where allowed, the owner) of the file it replaces; a new file gets the
//   creation mode less the umask (0666 & ~umask unless the caller asks for less).
// - Commit: fsync of the file, rename over the target, fsync of the folder.
// - Temporaries of the same target that a killed save left (their process is gone, nobody holds
//   their lock, they are ours) are removed by the next save of that target.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace savefile {

struct Options {
    mode_t newMode = 0666;     // mode of a file that did not exist yet, before the umask
    bool followLinks = true;   // false: a symlink at the target is refused (shared folders)
};

/// One save in progress. Begin makes the temporary; the caller writes through Descriptor() (or a
/// duplicate of it); Commit puts the file in place. Destroying it without a Commit removes the
/// temporary, and the target stays as it was.
class PendingSave {
public:
    PendingSave() = default;
    ~PendingSave();
    PendingSave(PendingSave&& other) noexcept;
    PendingSave& operator=(PendingSave&& other) noexcept;
    PendingSave(const PendingSave&) = delete;
    PendingSave& operator=(const PendingSave&) = delete;

    /// Starts a save of target (a path; '/' separates). 1 with the temporary open for writing; 0
    /// when the target may not be replaced or the temporary cannot be made: Error() says why and
    /// errno holds the cause. Nothing of the target changes either way.
    [[nodiscard]] int Begin(const std::string& target, const Options& options = Options());

    /// The temporary's descriptor (-1 when none is open). Still the caller's to write through,
    /// never to close.
    [[nodiscard]] int Descriptor() const { return fd_; }
    /// The temporary's path, for messages.
    [[nodiscard]] const std::string& TemporaryPath() const { return temporaryPath_; }
    /// The file that Commit replaces (a symlinked target resolved).
    [[nodiscard]] const std::string& Target() const { return target_; }
    [[nodiscard]] bool Active() const { return fd_ >= 0; }
    /// The reason of the last failure ("" when none).
    [[nodiscard]] const std::string& Error() const { return error_; }

    /// Writes all n bytes at the descriptor's position. 1, or 0 (errno, Error()) when not all went
    /// out; the save is then still open and the caller discards it.
    [[nodiscard]] int WriteAll(const void* data, size_t n);
    /// Puts the written bytes on the disk. 1, or 0 (the save stays open).
    [[nodiscard]] int Sync();
    /// Syncs the file, renames it over the target and syncs the folder. 1 when the target now holds
    /// the new file; 0 otherwise, with the temporary removed and the target as it was.
    [[nodiscard]] int Commit();
    /// Removes the temporary now; the target stays as it was. May be called twice.
    void Discard();

private:
    int Fail(const std::string& why);
    void Close();

    int fd_ = -1;                // the temporary, locked
    int folder_ = -1;            // the target's folder
    std::string name_;           // the target's name in folder_
    std::string temporaryName_;  // the temporary's name in folder_
    std::string target_;
    std::string temporaryPath_;
    std::string error_;
    bool synced_ = false;
};

/// Whether name is the temporary of a save of the file targetName ("" for any target), and of
/// which process (*pid). For tests and tools that clean folders.
[[nodiscard]] bool IsTemporaryName(const std::string& name, const std::string& targetName, long* pid);

/// Writes bytes to path under the rule above: 1 on success, 0 with *error (when given) set.
[[nodiscard]] int SaveBytes(const std::string& path, const void* data, size_t n, std::string* error,
                            const Options& options = Options());

}  // namespace savefile
