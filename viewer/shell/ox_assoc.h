// File associations: the extensions the user lets the viewer open, registered with the shell under
// HKEY_CLASSES_ROOT. The extension key names the class "Vistara.<extension>"; an earlier owner's
// class name is kept in the extension key's "OXV-bak" value and put back on removal.
#pragma once

/// The class id every class key of the viewer carries in its "CLSID" sub-key.
constexpr char kOxAssociationClassId[] = "{1110E0D7-D33E-438C-88A4-1FA6A88F9A6B}";
/// Longest extension, in bytes of its ANSI form; a longer one is refused, never cut (a cut key
/// would name another extension).
constexpr int kOxMaxAssociationExtension = 63;

/// Makes the extension open in the viewer: description of the class and its "DefaultIcon"
/// "<icon file>,<icon index>". 1 when the last registry write succeeded; 0 when one failed, and for
/// an extension that is empty, longer than kOxMaxAssociationExtension or holds a backslash (nothing
/// is written then).
int OxSetAssociation(const char16_t* extension, const char16_t* description, const char16_t* iconFile, int iconIndex,
                     int reserved);
/// Gives the extension back: the backed-up class becomes its default again; an extension the
/// viewer took without a backup loses its key, and the viewer's class key goes, unless someone gave
/// the class an open command of its own.
void OxRemoveAssociation(const char16_t* extension);
/// 1 when the extension belongs to the viewer. A buffer (260 units) receives the program name of
/// the class's open command, or "Unknown" when it has none; "" when the extension has no class.
int OxIsAssociated(const char16_t* extension, char16_t* buffer);
