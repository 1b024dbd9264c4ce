// The settings store: typed values under the engine's settings key in the registry, addressed by a
// section (a relative sub-key such as "Render\VistaraRay"; "" is the settings key itself) and a
// value name. Nothing is cached: every call opens the key, works and closes it again, so a value
// written anywhere is seen at once everywhere, from any thread. Numbers are stored as text written
// and read without regard to the locale.
#pragma once

#include <string>

#include "windows.h"

/// Root and key path of the settings (engine start-up): a null root is HKEY_CURRENT_USER, a null or
/// empty path "Software\Corvane Ltd\Folioset".
void OxSetSettingsKey(HKEY root, const char* path);
[[nodiscard]] HKEY OxSettingsRoot();
[[nodiscard]] std::string OxSettingsPath();
/// The key path of a section: the settings path, "\" and the section ("" gives the path itself).
[[nodiscard]] std::string OxSettingsSectionKey(const char* section);

/// The value's decimal text (leading blanks and a sign allowed, anything may follow the digits);
/// the default when it is missing or does not start with a number.
int SettingsReadInt(const char* section, const char* name, int def);
/// Decimal text; 1 on success.
int SettingsWriteInt(const char* section, const char* name, int value);
/// The number at the start of the value's text; the default when there is none.
float SettingsReadFloat(const char* section, const char* name, float def);
/// Text with six decimals ("0.500000"); 1 on success.
int SettingsWriteFloat(const char* section, const char* name, double value);
/// RegReadValue on the section key.
int SettingsReadString(const char* section, const char* name, char* buffer, DWORD size);
int SettingsWriteString(const char* section, const char* name, const char* text);
/// RegReadStringW / RegWriteStringW on the section key; size in bytes.
int SettingsReadStringW(const char* section, const char* name, char16_t* buffer, DWORD size);
int SettingsWriteStringW(const char* section, const char* name, const char16_t* text);
/// Clears the first byte of a given buffer. 0 when the value is missing. With a buffer, a nonzero
/// size and a nonzero stored size: reads and returns the bytes read (0 when the value does not fit);
/// else returns the stored size.
DWORD SettingsReadBinary(const char* section, const char* name, void* buffer, DWORD size);
int SettingsWriteBinary(const char* section, const char* name, const void* data, DWORD size);
/// Stored size in bytes; 0 when missing.
DWORD SettingsValueSize(const char* section, const char* name);
int SettingsDeleteValue(const char* section, const char* name);
/// Deletes the section's key; a key that still has sub-keys stays.
int SettingsDeleteSection(const char* section);

/// Reads a value of any type into buffer (size bytes). 1 only when the stored size is smaller than
/// the buffer (a value that exactly fills it counts as not read); the text is then terminated inside
/// the buffer even when the stored value had no terminator. 0 for a null root or a missing key.
int RegReadValue(HKEY root, const char* subKey, const char* name, void* buffer, DWORD size);
/// Creates the key and writes REG_SZ text with its terminator; 1 on success.
int RegWriteString(HKEY root, const char* subKey, const char* name, const char* text);
/// The same for UTF-16 text; a key that cannot be created leaves a warning in the message log.
int RegWriteStringW(HKEY root, const char* subKey, const char* name, const char16_t* text);
/// Reads UTF-16 text into buffer (size in bytes), always terminated inside it; 1 when the value
/// exists and fits.
int RegReadStringW(HKEY root, const char* subKey, const char* name, char16_t* buffer, DWORD size);
/// Deletes a value; nothing for a null root. 1 when deleted.
int RegDeleteValueIn(HKEY root, const char* subKey, const char* name);
/// Deletes a key with everything below it, child by child; stops at a child that cannot be
/// deleted. 1 when the key itself was deleted.
int RegDeleteKeyTree(HKEY root, const char* subKey);
