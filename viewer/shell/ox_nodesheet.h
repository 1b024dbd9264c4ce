// The property sheets of a node and of the scene, with the engine's pages: transformation,
// attributes, materials, geometry and information for nodes, environment for the scene. Every page
// that can report answers the "3D copy message" with a text (and for some an HTML) report.
#pragma once

#include "windows.h"

class ox_NODE;
class ox_SCENE;

/// Runs the node's modal property sheet (resizable, Apply, copy toolbar, layout
/// "dialog_object_pos"); plug-ins add pages on command 64. ox_PROPSHEET::Show's answer: 0 when it
/// could not run, 2 cancelled, 1 otherwise.
int BuildNodePropertySheet(HWND owner, ox_NODE* node);
/// Runs the scene's sheet with the "Environment" page; plug-ins add pages on command 63.
int ShowSceneProperties(HWND owner, ox_SCENE* scene);

/// The language text of the unit whose metres per unit equal the value exactly; null for none.
/// Start-up installs it as the scene model's unit-name lookup.
[[nodiscard]] const char16_t* OxUnitName(float metresPerUnit);

/// The sheet's name layout and the page records' flags (a title and a help button).
constexpr char kOxNodeSheetLayout[] = "dialog_object_pos";
constexpr int kOxNodeTitleChars = 200;
