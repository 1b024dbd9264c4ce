// The bits of the engine's start-up state that the foundation reads: the main thread and the
// numbered texts of the language table. The engine entry sets them; tests set them in a fixture.
#pragma once

/// Records the calling thread as the engine's main thread.
void OxSetMainThread();
/// 1 when called on the recorded main thread (0 before one is recorded).
int OxIsMainThread();

/// Where numbered user texts come from: returns the text of an id, or null when it has none.
using OxLanguageTextFn = const char16_t* (*)(int id);
/// Installs the source (null removes it); returns the previous one.
OxLanguageTextFn OxSetLanguageTextSource(OxLanguageTextFn source);
/// The text of an id, or null when there is no source or no such text.
const char16_t* OxLanguageText(int id);
