// Where the bridge and the paint application meet: the exchange folder named in the registry, the
// exchange and correspondence files in it, the log file whose name tells the application which
// exchange file a request is about, and the path list the application writes back.
//
// The folder is shared with another program, so both follow one rule (CvOpenPrivateFolder): it is
// no link and is this user's with mode 0700; anything else is refused rather than written into.
// An action opens the folder once (CvLWExchangeFolder) and reaches every file through that
// descriptor, so a link put in place of the folder's name meanwhile changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// The registry key of the paint application's folders (under HKEY_CURRENT_USER).
inline constexpr const char* kCvLWDirectoriesKey = "Software\\Corvane\\Tessara\\Directories";

/// Reads the string value `value` of kCvLWDirectoriesKey whole, whatever its length; the key is
/// opened for reading only. 1 with out set; 0 (out untouched) when the key or value is missing.
[[nodiscard]] int CvLWReadDirectoryValue(const char* value, std::string* out);

/// Removes trailing '\\' and '\n' characters.
void CvLWTrimPath(std::string& text);

/// The id of an exchange file name: for every byte, taken as a signed char and sign-extended,
/// h = rotate-right-by-9(h XOR byte), from h = 0.
uint32_t CvLWLogId(const char* name);

/// The exchange folder: "Temp Directory" of kCvLWDirectoriesKey, trimmed, '\\' read as '/'. A
/// missing folder is made with mode 0700; an existing one must follow CvOpenPrivateFolder's rule.
/// 1 with out set; 0 with error set (out untouched).
[[nodiscard]] int CvLWGetTempDirectory(std::string* out, std::string* error);
/// The log folder, "TSRALOG" in the exchange folder. 1 or 0 as CvLWGetTempDirectory.
[[nodiscard]] int CvLWGetLogDirectory(std::string* out, std::string* error);

/// The exchange file `name` in the exchange folder. An empty name gives "maya.tsr" in the private
/// per-user folder without reading the registry. On failure out holds that default, error the
/// reason, and the result is 0.
[[nodiscard]] int CvLWGetExchangeFilePath(const char* name, std::string* out, std::string* error);
/// As CvLWGetExchangeFilePath, with the name's extension replaced by (or, without one, extended
/// with) ".cor"; the default is "maya.cor".
[[nodiscard]] int CvLWGetCorrespondenceFilePath(const char* name, std::string* out, std::string* error);

/// Writes the log file of the exchange file `name` (CvLWExchangeFolder::WriteLogFile) in a folder
/// opened for this call. 1, or 0 with error set and nothing written; id receives CvLWLogId(name)
/// in every case but a folder that could not be opened.
[[nodiscard]] int CvLWOpenLogFile(uint32_t* id, const char* name, std::string* error);

/// The path list that belongs to an exchange file: its extension replaced by "tsrpaths".
std::string CvLWPathListFile(const std::string& path);

/// Deletes the path list of `path`. 1 when it is gone (or was never there); 0 with error set when
/// it could not be removed.
[[nodiscard]] int CvLWRemoveFile(const std::string& path, std::string* error);

/// The exchange folder of one action, opened once and used through its descriptor for every file.
class CvLWExchangeFolder {
public:
    /// Files read back from the paint application are no larger.
    static constexpr uint64_t kMaxReadBytes = uint64_t{1} << 30;

    CvLWExchangeFolder() = default;
    ~CvLWExchangeFolder() { Close(); }
    CvLWExchangeFolder(const CvLWExchangeFolder&) = delete;
    CvLWExchangeFolder& operator=(const CvLWExchangeFolder&) = delete;

    /// Opens the folder CvLWGetTempDirectory names (made, mode 0700, when missing) and checks the
    /// rule on the open descriptor. 1, or 0 with error set (nothing open).
    [[nodiscard]] int Open(std::string* error);
    /// Closes the descriptor; may be called twice.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    /// The folder as the registry names it, and `name` in it as text for the other program and
    /// for messages (never opened by this object).
    const std::string& Name() const { return name_; }
    std::string NameOf(const std::string& name) const { return name_ + "/" + name; }
    /// A path that reaches `name` in the opened folder whatever becomes of the folder's name, for
    /// writers that take paths: "/proc/self/fd/<descriptor>/<name>". Empty when nothing is open.
    std::string PathOf(const std::string& name) const;

    /// Gets the file `name` ready to be replaced by a writer that keeps the mode of the file it
    /// replaces: made empty with mode 0600 when missing (*created set), set to 0600 when there. 1,
    /// or 0 with error set when something other than a regular file of this user has the name.
    [[nodiscard]] int PrepareFile(const std::string& name, bool* created, std::string* error) const;
    /// Reads the file `name` whole: a regular file, never through a link, of at most limit bytes.
    /// 1, or 0 with error set (out untouched).
    [[nodiscard]] int ReadFile(const std::string& name, uint64_t limit, std::vector<uint8_t>* out,
                               std::string* error) const;
    /// Deletes the file `name`. 1 when it is gone (or was never there); 0 with error set.
    [[nodiscard]] int RemoveFile(const std::string& name, std::string* error) const;
    /// Writes the log file of the exchange file `name`: "TSRALOG/<id>.log" in the folder, holding
    /// the name and a line end, mode 0600, through a temporary file renamed over it. The log folder
    /// is made (0700) when missing and must otherwise be a folder (no link) of this user that
    /// nobody else may write; a log file that is not a regular file is refused. id receives
    /// CvLWLogId(name) in every case. 1, or 0 with error set and nothing written.
    [[nodiscard]] int WriteLogFile(uint32_t* id, const char* name, std::string* error) const;

private:
    int fd_ = -1;
    std::string name_;
};
