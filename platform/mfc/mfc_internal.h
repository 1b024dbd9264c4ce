// Helpers shared by the class-library stand-in's sources.
#pragma once

class CWinApp;

/// The application object of the module that holds address, else the first one; null when none.
CWinApp* AfxAppForAddress(const void* address);
