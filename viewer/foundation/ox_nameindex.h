// Finding a scene list's named objects by name without a scan: an index beside the list, made on
// the first look-up and kept in step with the list's changes (through its watcher) and with
// renames (every ox_NAMED rename reports here).
#pragma once

class ox_NAMED;
class ox_PTRLIST;

/// The first item of the list (a list of ox_NAMED or null items) whose name equals name as
/// WStrCompareNoCase compares them; null when none does, or for a null or empty name. The first
/// call gives the list its index.
[[nodiscard]] ox_NAMED* OxFindNamed(ox_PTRLIST* list, const char16_t* name);

/// Tells every index that the object's name may have changed.
void OxNameChanged(ox_NAMED* object);
