// Boxes that show a text from outside the bridge: a name or path the paint application wrote, or
// one made from it (a picture file's name the user took from the save dialog's proposal).
#pragma once

#include "mfc/afxfile.h"
#include "mfc/afxwin.h"
#include "printable.h"

namespace bridge {

/// text as a box or a title shows it: escaped, so that it shows as it is, on one line.
[[nodiscard]] inline CString Shown(const char* text) {
    return CString(printable::Line(text ? text : ""));
}

/// Shows the exception's message as ReportError would, escaped: a file exception names its file.
inline void ReportEscaped(const CException& e) {
    char text[4096];
    if (!e.GetErrorMessage(text, sizeof text))
        text[0] = '\0';
    AfxMessageBox(Shown(text), MB_ICONEXCLAMATION);
}

}  // namespace bridge
