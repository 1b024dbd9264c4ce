/*
 * Runs the system open or save dialog, for wide or ANSI buffers, from a filter in the engine's
 * one-separator form; FileDialogCalls supplies the calls for each character type. RunFileDialog
 * splits the filter into a default extension and description/mask pairs, and rebuilds it as the
 * null-separated list the system needs. It splits the caller's current name into an initial folder
 * and file, picks the entry whose masks hold the file's extension, and chooses a template and
 * flags. The chosen path is copied back, and the read-only box state is kept in a file-level flag
 * between opens. OxFileTypeFilter builds such a filter from the registered file types, keeping
 * whole entries only.
 */
#include "ox_filedialog.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ox_filetypes.h"
#include "ox_lng.h"
#include "ox_shell.h"
#include "ox_text.h"

namespace {

// The read-only box of the last open dialog that showed it; unchecked at first.
bool g_readOnly = false;

template <typename Char>
struct FileDialogCalls;
template <>
struct FileDialogCalls<char16_t> {
    using Record = OPENFILENAMEW;
    static BOOL Open(Record* r) { return GetOpenFileNameW(r); }
    static BOOL Save(Record* r) { return GetSaveFileNameW(r); }
    static std::u16string From(const std::string& ascii) { return OxToWide(ascii); }
};
template <>
struct FileDialogCalls<char> {
    using Record = OPENFILENAMEA;
    static BOOL Open(Record* r) { return GetOpenFileNameA(r); }
    static BOOL Save(Record* r) { return GetSaveFileNameA(r); }
    static std::string From(const std::string& ascii) { return ascii; }
};

// Reads at most max units, so a text without a terminator inside that range is cut there.
template <typename Char>
size_t BoundedLength(const Char* text, size_t max) {
    size_t n = 0;
    while (n < max && text[n])
        ++n;
    return n;
}

template <typename Char>
void CopyInto(Char* out, size_t capacity, const std::basic_string<Char>& text) {
    size_t n = std::min(text.size(), capacity - 1);
    text.copy(out, n);
    out[n] = 0;
}

template <typename Char>
Char Fold(Char c) {
    return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

// Whether a mask list holds "*." and the extension (compared without case over its length).
template <typename Char>
bool MasksName(const std::basic_string<Char>& masks, const std::basic_string<Char>& extension) {
    const std::basic_string<Char> star{Char('*'), Char('.')};
    for (size_t at = masks.find(star); at != std::basic_string<Char>::npos; at = masks.find(star, at + 1)) {
        size_t from = at + 2;
        // An occurrence too close to the end to hold the extension is skipped.
        if (from + extension.size() > masks.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < extension.size() && same; ++i)
            same = Fold(masks[from + i]) == Fold(extension[i]);
        if (same)
            return true;
    }
    return false;
}

// The template below the system dialog for these flags; null for none.
const char* TemplateFor(int flags) {
    if (!(flags & kOxFileSave))
        return flags & kOxFileOpenSettings ? "FILEOPENPROP" : nullptr;
    if (flags & kOxFileSaveObjects)
        return "FILEOPEN";
    if (flags & kOxFileRenderTo)
        return flags & kOxFileRenderToEx ? "FILERENDERTOEX" : "FILERENDERTO";
    if (flags & kOxFileSave2D)
        return "FILESAVEPROP2D";
    if (flags & kOxFileFrames)
        return "FILEFRAMES";
    return nullptr;
}

template <typename Char>
std::basic_string<Char> CurrentFolder() {
    std::error_code ec;
    // A failure to read the current folder gives an empty folder.
    std::string folder = std::filesystem::current_path(ec).string();
    return FileDialogCalls<Char>::From(ec ? std::string() : folder);
}

template <typename Char>
int RunFileDialog(HWND owner, Char* name, const Char* filter, int flags) {
    using Text = std::basic_string<Char>;
    using Calls = FileDialogCalls<Char>;
    auto refuse = [&] {
        if (name)
            name[0] = 0;
        return 0;
    };
    if (!name || !filter || !*filter)
        return refuse();
    // The separator is the filter's last character; the default extension comes first.
    Text text(filter);
    // With "jpg|JPEG (*.jpg)|*.jpg|", the separator is '|', the extension is "jpg", and the list
    // is "JPEG (*.jpg)|*.jpg|".
    const Char separator = text.back();
    size_t first = text.find(separator);
    Text extension = text.substr(0, first);
    if (extension.size() > kOxMaxDefaultExtension)
        return refuse();
    Text list = text.substr(first + 1);
    std::vector<std::pair<Text, Text>> pairs;
    // Each pair is the text up to one separator and the text up to the next. A description with no
    // separator after it is dropped, and masks without a closing separator run to the end.
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find(separator, at);
        size_t next = end == Text::npos ? Text::npos : list.find(separator, end + 1);
        if (end == Text::npos)
            break;
        pairs.emplace_back(list.substr(at, end - at),
                           list.substr(end + 1, next == Text::npos ? Text::npos : next - end - 1));
        at = next == Text::npos ? list.size() : next + 1;
    }
    // Separators become nulls. The pushed null plus the string's own terminator end the list in
    // two nulls.
    for (Char& c : list)
        if (c == separator)
            c = 0;
    list.push_back(0);  // with the terminator of the string: the list ends in two

    // The current name is read only up to 259 units.
    Text current(name, BoundedLength(name, kOxFileDialogNameChars - 1));
    Text folder, file;
    if (current.empty()) {
        folder = CurrentFolder<Char>();
        file = folder + Char('/');
    } else {
        // "C:/a/b.jpg" splits into folder "C:/a" and file "b.jpg". A name without a separator is
        // all file.
        size_t cut = current.find_last_of(Text{Char('/'), Char('\\')});
        folder = cut == Text::npos ? Text() : current.substr(0, cut);
        file = cut == Text::npos ? current : current.substr(cut + 1);
    }
    DWORD entry = 1;
    // Only a name has an extension: with none given, the file is the folder and a trailing '/'.
    const size_t nameStart = current.empty() ? file.size() : 0;
    // With no current name, nameStart equals the file's length, so any dot lies before it and the
    // entry stays 0.
    if (size_t dot = file.find_last_of(Char('.')); dot == Text::npos || dot < nameStart) {
        entry = 0;
    } else {
        Text fileExtension = file.substr(dot + 1);
        // The entry index is 1-based. If pair 0 masks "*.png" and pair 1 masks "*.jpg", "b.jpg"
        // selects entry 2.
        for (size_t i = 0; i < pairs.size(); ++i)
            if (MasksName(pairs[i].second, fileExtension)) {
                entry = static_cast<DWORD>(i + 1);
                break;
            }
    }

    const bool save = flags & kOxFileSave;
    Char chosen[kOxFileDialogNameChars] = {};
    Char title[kOxFileDialogNameChars] = {};
    CopyInto(chosen, kOxFileDialogNameChars, file);
    typename Calls::Record r{};
    r.lStructSize = sizeof r;
    r.hwndOwner = owner;
    r.lpstrFilter = list.c_str();
    r.nFilterIndex = entry;
    r.lpstrFile = chosen;
    r.nMaxFile = kOxFileDialogNameChars;
    r.lpstrFileTitle = title;
    r.nMaxFileTitle = kOxFileDialogNameChars;
    r.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    // The default extension is given only to open dialogs.
    if (!save && !extension.empty())
        r.lpstrDefExt = extension.c_str();
    // templateName must outlive the dialog call, because the record points into it.
    Text templateName;
    if (const char* t = TemplateFor(flags)) {
        templateName = Calls::From(t);
        r.hInstance = OxResourceModule();
        r.lpTemplateName = templateName.c_str();
    }
    if (save) {
        // Every save dialog gets the hook; the template flag is added only when a template was
        // chosen.
        r.Flags = OFN_ENABLESIZING | OFN_PATHMUSTEXIST | OFN_SHOWHELP | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT |
                  OFN_ENABLEHOOK;
        if (r.lpTemplateName)
            r.Flags |= OFN_ENABLETEMPLATE;
    } else {
        r.Flags = OFN_ENABLESIZING | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_SHOWHELP;
        // Without the box flag, the box is hidden. With it, the box is preset from the last
        // remembered state.
        if (!(flags & kOxFileReadOnlyBox))
            r.Flags |= OFN_HIDEREADONLY;
        else if (g_readOnly)
            r.Flags |= OFN_READONLY;
        if (flags & kOxFileOpenSettings)
            r.Flags |= OFN_ENABLETEMPLATE | OFN_ENABLEHOOK;
    }
    r.Flags |= OFN_EXPLORER;
    if (r.Flags & OFN_ENABLEHOOK)
        r.lpfnHook = OxFileDialogHook;

    for (int attempt = 0; attempt < 2; ++attempt) {
        if (save ? Calls::Save(&r) : Calls::Open(&r)) {
            // The chosen path is read only up to its capacity, then copied back into the caller's
            // buffer.
            CopyInto(name, kOxFileDialogNameChars, Text(chosen, BoundedLength(chosen, kOxFileDialogNameChars)));
            if (!save && (flags & kOxFileReadOnlyBox))
                g_readOnly = (r.Flags & OFN_READONLY) != 0;
            return 1;
        }
        name[0] = 0;
        // A name the system refuses is offered once more, emptied.
        if (attempt > 0 || CommDlgExtendedError() != FNERR_INVALIDFILENAME)
            break;
        chosen[0] = 0;
    }
    return 0;
}

}  // namespace

int OxFileDialog(HWND owner, char16_t* name, const char16_t* filter, int flags) {
    // At NT level 0, non-null arguments go through the ANSI dialog. The result is copied back even
    // after a cancel, and in that case it is empty.
    if (OxNtLevel() != 0 || !name || !filter)
        return RunFileDialog(owner, name, filter, flags);
    // Systems without wide dialogs: the ANSI dialog on converted texts.
    std::string ansiFilter = OxToAnsi(filter);
    char ansiName[kOxFileDialogNameChars] = {};
    OxCopyBounded(ansiName, kOxFileDialogNameChars,
                  OxToAnsi(std::u16string_view(name, BoundedLength(name, kOxFileDialogNameChars - 1))));
    int chosen = OxFileDialogA(owner, ansiName, ansiFilter.c_str(), flags);
    OxCopyBounded(name, kOxFileDialogNameChars, OxToWide(ansiName));
    return chosen;
}

int OxFileDialogA(HWND owner, char* name, const char* filter, int flags) {
    return RunFileDialog(owner, name, filter, flags);
}

std::u16string OxFileTypeFilter() {
    std::u16string defaultExtension, all;
    std::vector<std::u16string> entries;
    for (const auto& t : OxFileTypes()) {
        // Disabled types, types with flag 0x100 and pseudo types are left out.
        if (!t->IsEnabled() || (t->record.flags & 0x100) || OxIsPseudoFileType(*t))
            continue;
        std::u16string masks;
        for (const std::u16string& e : t->split) {
            if (e.empty() || e[0] == u'*' || e[0] == u'?')
                continue;  // wildcard entries name whole files, not extensions
            // Extensions "jpg" and "jpeg" give "*.jpg;*.jpeg".
            masks += (masks.empty() ? u"*." : u";*.") + e;
            // The default is the first extension of at most 10 characters, taken across all types
            // in order.
            if (defaultExtension.empty() && e.size() <= kOxMaxDefaultExtension)
                defaultExtension = e;
        }
        if (masks.empty())
            continue;
        // For example, "JPEG image (*.jpg;*.jpeg)|*.jpg;*.jpeg|".
        entries.push_back(t->formatName + u" (" + masks + u")|" + masks + u"|");
        all += (all.empty() ? u"" : u";") + masks;
    }
    std::u16string known = LngTextDef(2089, u"All known files|");
    // A trailing separator in the text is removed, since one is appended below.
    if (!known.empty() && known.back() == u'|')
        known.pop_back();
    // Whole entries only, as long as they fit (a terminator after the last separator included); the
    // entry of all masks is left out when it alone is too long.
    std::u16string filter = defaultExtension + u"|";
    if (std::u16string everything = known + u"|" + all + u"|";
        !all.empty() && filter.size() + everything.size() + 1 <= kOxTypeFilterChars)
        filter += everything;
    for (const std::u16string& entry : entries) {
        // The loop stops at the first entry that does not fit, so shorter entries after it are
        // left out as well.
        if (filter.size() + entry.size() + 1 > kOxTypeFilterChars)
            break;
        filter += entry;
    }
    return filter;
}

int OxFileDialogForTypes(HWND owner, char16_t* name, int flags) {
    return OxFileDialog(owner, name, OxFileTypeFilter().c_str(), flags);
}

// Returning 0 leaves every message to the dialog's default processing.
UINT_PTR OxFileDialogHook(HWND, UINT, WPARAM, LPARAM) { return 0; }
