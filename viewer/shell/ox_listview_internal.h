// Small list-view helpers the shell's dialogs and property pages share: columns, rows, cells, the
// row data, check boxes and the selection.
#pragma once

#include <cstddef>
#include <string>

#include "commctrl.h"
#include "windows.h"

namespace oxlist {

/// Inserts a column at `index` that shows sub-item `index`.
void InsertColumn(HWND list, int index, const char16_t* title, int width);
/// Inserts a row at `at` with its first cell and data, and an image when `image` is not negative;
/// the row's index, or -1.
int InsertRow(HWND list, int at, const std::u16string& text, LPARAM data = 0, int image = -1);
/// Appends a row with its first cell; its index, or -1.
int AppendRow(HWND list, const std::u16string& text, LPARAM data = 0);
[[nodiscard]] int RowCount(HWND list);
void SetCell(HWND list, int row, int column, const std::u16string& text);
/// A cell's text, cut to `capacity` - 1 units.
[[nodiscard]] std::u16string CellText(HWND list, int row, int column, std::size_t capacity = 512);
/// The row's data; 0 when there is no such row.
[[nodiscard]] LPARAM RowData(HWND list, int row);
/// Whether the row's check box is ticked.
[[nodiscard]] bool RowChecked(HWND list, int row);
void SetRowChecked(HWND list, int row, bool on);
/// The first selected row, or -1.
[[nodiscard]] int SelectedRow(HWND list);
/// Selects and focuses the row.
void SelectRow(HWND list, int row);

}  // namespace oxlist
