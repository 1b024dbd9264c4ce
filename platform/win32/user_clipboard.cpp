// The clipboard: one per process, holding global memory blocks (bitmaps for CF_BITMAP).
#include "ui_internal.h"

namespace win32 {

namespace {

// State of the single clipboard: open and thread say which thread has it open, window is the
// handle given to OpenClipboard, owner becomes that window at EmptyClipboard, and data maps each
// format to a handle freed when emptied or replaced.
struct Clipboard {
    bool open = false;
    DWORD thread = 0;
    HWND window = nullptr;
    HWND owner = nullptr;
    // Set by EmptyClipboard; SetClipboardData refuses data until the current opener has emptied
    // the clipboard.
    bool emptied_by_opener = false;
    std::map<UINT, HANDLE> data;
};

Clipboard& ClipLocked() {
    static auto* clip = new Clipboard;
    return *clip;
}

bool OpenedByCallerLocked() {
    Clipboard& c = ClipLocked();
    return c.open && c.thread == CurrentThreadIdLocked();
}

}  // namespace

}  // namespace win32

using namespace win32;

BOOL OpenClipboard(HWND owner) {
    UiLock lock(UiMutex());
    Clipboard& c = ClipLocked();
    // Fails while any thread, the caller included, has it open, or when an owner is given but is
    // not a live window.
    if (c.open || (owner && !FindWindowLocked(owner)))
        return FALSE;
    c.open = true;
    c.thread = CurrentThreadIdLocked();
    c.window = owner;
    c.emptied_by_opener = false;
    return TRUE;
}

BOOL CloseClipboard() {
    UiLock lock(UiMutex());
    if (!OpenedByCallerLocked())
        return FALSE;
    // Closing keeps the data and the owner; only the open state ends.
    ClipLocked().open = false;
    return TRUE;
}

BOOL EmptyClipboard() {
    HWND previous;
    std::map<UINT, HANDLE> old;
    {
        UiLock lock(UiMutex());
        if (!OpenedByCallerLocked())
            return FALSE;
        Clipboard& c = ClipLocked();
        previous = c.owner;
        // The old data is taken out under the lock; notifying the previous owner and freeing the
        // handles both happen after the lock is released.
        old.swap(c.data);
        c.owner = c.window;
        c.emptied_by_opener = true;
    }
    if (previous && IsWindow(previous))
        SendMessageW(previous, WM_DESTROYCLIPBOARD, 0, 0);
    for (auto& [format, h] : old) {
        // CF_BITMAP entries are GDI objects; every other format is a global memory block.
        if (format == CF_BITMAP)
            DeleteObject(static_cast<HGDIOBJ>(h));
        else
            GlobalFree(h);
    }
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    HANDLE replaced = nullptr;
    {
        UiLock lock(UiMutex());
        Clipboard& c = ClipLocked();
        if (!OpenedByCallerLocked() || !c.emptied_by_opener || format == 0)
            return nullptr;
        auto it = c.data.find(format);
        if (it != c.data.end())
            replaced = it->second;
        c.data[format] = data;
    }
    // Setting the same handle again frees nothing; a different handle for an existing format frees
    // the old one.
    if (replaced && replaced != data) {
        if (format == CF_BITMAP)
            DeleteObject(static_cast<HGDIOBJ>(replaced));
        else
            GlobalFree(replaced);
    }
    return data;
}

HANDLE GetClipboardData(UINT format) {
    UiLock lock(UiMutex());
    if (!OpenedByCallerLocked())
        return nullptr;
    auto& data = ClipLocked().data;
    auto it = data.find(format);
    return it == data.end() ? nullptr : it->second;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    UiLock lock(UiMutex());
    // Answers without the clipboard being open, unlike GetClipboardData.
    return ClipLocked().data.count(format) != 0;
}

int CountClipboardFormats() {
    UiLock lock(UiMutex());
    return static_cast<int>(ClipLocked().data.size());
}

HWND GetClipboardOwner() {
    UiLock lock(UiMutex());
    return ClipLocked().owner;
}

HWND GetOpenClipboardWindow() {
    UiLock lock(UiMutex());
    return ClipLocked().open ? ClipLocked().window : nullptr;
}
