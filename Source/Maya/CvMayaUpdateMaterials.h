// Maya's shaders brought up to date with a project the paint application sent back, and faces
// moved to the shading groups of their new shaders.
#pragma once

class MediaProject;

/// Updates or creates a Maya shader for every received shader, then, for every received model
/// whose mesh has as many faces as when it was exported, moves each face whose shader changed
/// (by "MayaName", compared with the exported project) to its new shader's shading group. Faces
/// whose new group cannot be had stay where they are. Received names that are not node names are
/// refused with a line. Neither project is changed; the selection stays as it was.
void CvMayaUpdateMaterials(MediaProject* received, MediaProject* exported);
