/*
 * Thin wrappers that fill list-view structures and send the matching list-view message, so callers
 * work in rows, columns and u16string text. No state is kept between calls; each call reads or
 * changes the control directly, using the control's own row and column indexes.
 */
#include "ox_listview_internal.h"

#include <vector>

namespace oxlist {

void InsertColumn(HWND list, int index, const char16_t* title, int width) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = const_cast<char16_t*>(title);
    column.cx = width;
    column.iSubItem = index;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
}

int InsertRow(HWND list, int at, const std::u16string& text, LPARAM data, int image) {
    LVITEMW item{};
    // The image is sent only when the index is not negative, so the default -1 inserts a row with
    // no image.
    item.mask = LVIF_TEXT | LVIF_PARAM | (image >= 0 ? LVIF_IMAGE : 0);
    item.iItem = at;
    item.pszText = const_cast<char16_t*>(text.c_str());
    item.lParam = data;
    item.iImage = image;
    return static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

int AppendRow(HWND list, const std::u16string& text, LPARAM data) {
    // Inserting at the current count places the row after the last one; with 3 rows it goes in at
    // index 3.
    return InsertRow(list, RowCount(list), text, data);
}

int RowCount(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

void SetCell(HWND list, int row, int column, const std::u16string& text) {
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = const_cast<char16_t*>(text.c_str());
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

std::u16string CellText(HWND list, int row, int column, std::size_t capacity) {
    // The buffer is zero-filled and one unit longer than the limit given to the control, so the
    // last unit stays zero and a failed query gives an empty string.
    std::vector<char16_t> text(capacity + 1, u'\0');
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text.data();
    item.cchTextMax = static_cast<int>(capacity);
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return text.data();
}

LPARAM RowData(HWND list, int row) {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    // A missing row makes the query fail, which reads as 0, the same as a row whose data is 0.
    if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
        return 0;
    return item.lParam;
}

bool RowChecked(HWND list, int row) {
    auto state = static_cast<UINT>(SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK));
    // The state image index sits in bits 12 to 15; with list-view check boxes, index 2 is ticked
    // and 1 is not.
    return ((state & LVIS_STATEIMAGEMASK) >> 12) == 2;
}

void SetRowChecked(HWND list, int row, bool on) {
    LVITEMW item{};
    item.stateMask = LVIS_STATEIMAGEMASK;
    item.state = INDEXTOSTATEIMAGEMASK(on ? 2 : 1);
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

int SelectedRow(HWND list) {
    return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void SelectRow(HWND list, int row) {
    LVITEMW item{};
    // Only this row's state changes; rows already selected stay selected.
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

}  // namespace oxlist
