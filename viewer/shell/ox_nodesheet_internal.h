// What the node and scene sheet pages share: the page state kept in the dialog's user data, the
// report writer, list-view helpers and texts.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "commctrl.h"
#include "ox_object.h"
#include "ox_objects.h"
#include "ox_propsheet.h"
#include "windows.h"

class ox_MESH;

namespace oxsheet {

/// Kept in a page's user data from WM_INITDIALOG to WM_DESTROY: the node (or scene) and what the
/// page remembers while it is open.
struct PageState {
    ox_NODE* node = nullptr;
    ox_SCENE* scene = nullptr;
    bool colourChanged = false;   // a colour button reported a pick
    int arrayIndex = -1;          // geometry page: the array shown
    std::vector<int> columnWidths;  // geometry page: the widths of the columns shown
};

/// Makes the state from the page record's lParam (a node, or a scene for a scene page).
PageState* AttachNode(HWND page, LPARAM record);
PageState* AttachScene(HWND page, LPARAM record);
[[nodiscard]] PageState* StateOf(HWND page);
/// Frees the state on WM_DESTROY.
void Detach(HWND page);

/// Answers a notification through the page's message result.
INT_PTR Answer(HWND page, LONG_PTR result);
/// Tells the sheet that the page changed.
void MarkChanged(HWND page);

/// Writes a report to the two streams of a copy request; either may be null.
class Report {
public:
    explicit Report(const ox_COPYREPORT& request) : text_(request.text), html_(request.html) {}
    /// A fixed text and a line end.
    void Line(const std::u16string& text);
    /// Formatted text without a line end (the format adds its own).
    void Print(const char16_t* format, ...);
    void HtmlLine(const std::string& text);
    void HtmlPrint(const char* format, ...);
    [[nodiscard]] bool HasHtml() const { return html_ != nullptr; }

private:
    ox_IOSTREAM* text_;
    ox_IOSTREAM* html_;
};
/// Answers the copy message: whether the page can report, and when the request wants text, the
/// report written by `report(Report&)`.
template <typename Fn>
INT_PTR CopyMessage(LPARAM lparam, bool canReport, Fn report) {
    auto* request = reinterpret_cast<ox_COPYREPORT*>(lparam);
    if (!request || !canReport)
        return FALSE;
    request->handled = 1;
    if (request->text) {
        Report out(*request);
        report(out);
    }
    return TRUE;
}
/// &, <, > and " as HTML entities.
[[nodiscard]] std::string HtmlEscape(const std::string& text);

/// Formats with the engine's wide conventions ("%s" a wide text, "%hs" a narrow one).
[[nodiscard]] std::u16string Format(const char16_t* format, ...);
/// "%g" without regard to the locale.
[[nodiscard]] std::u16string GText(double value);
/// A node's or material's name, empty when it has none.
[[nodiscard]] std::u16string NameOf(ox_NAMED* object);

struct Column {
    std::u16string title;
    int width;
};
/// Replaces the list's columns.
void SetColumns(HWND list, const std::vector<Column>& columns);
/// Appends a row with its first cell; its index.
int AddRow(HWND list, const std::u16string& first, LPARAM data = 0);
void SetCell(HWND list, int row, int column, const std::u16string& text);
[[nodiscard]] std::u16string CellText(HWND list, int row, int column);
/// Puts the text on the clipboard as Unicode text; 1 when it went there.
int CopyToClipboard(HWND owner, const std::u16string& text);

// The pages' dialog procedures.
INT_PTR TransformPageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam);
INT_PTR AttributesPageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam);
INT_PTR EnvironmentPageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam);
INT_PTR MaterialsPageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam);
INT_PTR GeometryPageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam);
INT_PTR InformationPageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam);
INT_PTR SpritePageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam);
INT_PTR NotePageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam);

/// The lines of the information page for a node, in order.
[[nodiscard]] std::vector<std::u16string> InformationLines(ox_NODE* node);
/// The text of one geometry-page cell: array index, element, column (0 is the element number).
[[nodiscard]] std::u16string GeometryCell(ox_MESH* mesh, int arrayIndex, int element, int column);
/// The geometry page's columns for an array.
[[nodiscard]] std::vector<Column> GeometryColumns(ox_MESH* mesh, int arrayIndex);

}  // namespace oxsheet
