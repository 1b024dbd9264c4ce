// The Softimage bridge library: its module object and the two functions Softimage calls. Both
// attach the library to the host's scene interface and the current scene; TSRAUpdate opens the
// main dialog at once, TSRADialogSetup hooks it to a dialog item of the host.
#pragma once

#include "mfc/afxwin.h"

class CSoftimageBridgeApp : public CWinApp {
public:
    CSoftimageBridgeApp() : CWinApp(nullptr) {}
};

extern "C" {

/// Initialises and, when the scene can be had, runs the main dialog modally. Always 0.
__attribute__((visibility("default"))) int TSRAUpdate();
/// Initialises and registers the dialog item's callbacks: event 3 opens the main dialog, event 2
/// does nothing. Always 0.
__attribute__((visibility("default"))) int TSRADialogSetup(void* item);

}  // extern "C"
