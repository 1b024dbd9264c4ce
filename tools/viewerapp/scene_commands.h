// The commands on the scene shown in the top window: save it through a registered file type, set a
// plug-in option as its pages store it, move its animation time, and list its nodes and materials.
#pragma once

#include <sstream>
#include <string>

#include "windows.h"

class OX_API;
class ox_SCENE;

namespace viewerapp {

/// One scene command of the script; false when the word is not one of them.
///   save <path> [flags]         ox_SCENE::SaveFile through the type the path's extension names (flags
///                               8 when none are given): "result <n>"; an extension no registered type
///                               writes answers "result 0" and says so on standard error. The path is
///                               one word, or in double quotes ("my scenes/a.lws") may hold blanks; a
///                               flags word that is not a whole number, a missing path or an unclosed
///                               quote answers "result 0" with a line on standard error naming it
///   setopt <ext> <key> <value>  the option of the extension's type: an integer when the value reads
///                               whole as one, else a float when it reads whole as one, else text (the
///                               store keeps numbers as the shortest text, as the pages store them):
///                               "result <n>"
///   time <seconds>              the scene's own animation time, as the play bar sets it:
///                               "time <the animation's time>" (0 without an animation)
///   nodes                       per node in the scene's node order, then "end":
///       node <i> <kind> "<name>" parent <i|-1> world <r00 r01 r02 r10 r11 r12 r20 r21 r22 tx ty tz>
///       kind mesh, dummy, light, camera, bone, sprite or procedural; world the node's matrix now. A mesh
///       adds " points <n> faces <n> corners <n> uvs <n>", a light " light <point|spot|infinite|beam>
///       dir <x y z>" (the unit world direction it shines in, toward its target when it has one), a
///       camera " camera aim <x y z> up <x y z> eye <x y z> fov <degrees>" (unit world vectors, up
///       square to aim; the world point it looks from) and, when it is the engine's own view camera,
///       " default". A name prints as Escaped
///       gives it: \\ for a backslash, \" for a double quote, \xNN for a control character
///   materials                   per material, then "end":
///       material "<name>" diffuse <r g b> opacity <a> power <p> textures <channel>:"<file>" ...
///       a name and a file print as Escaped gives them, as a node's name does
/// Numbers print in the shortest form that reads back as the same float.
bool SceneCommand(const std::string& command, std::istringstream& words, HWND top, OX_API* api);

/// Plays the scene's own animation at the time, as the play bar does (the redraws it asks for
/// happen once, at its end); nothing for a scene without an animation.
void PlaySceneAt(ox_SCENE* scene, float time);

}  // namespace viewerapp
