// Applying a scene that an application sent back: its UVs go onto the nodes they were exported
// from, its shaders onto the materials they were exported from.
#pragma once

class CvScene;

/// Puts each returned model's UVs on the selected node it came from. 1, or 0 when a modifier
/// could not be made.
int CvMaxApplyUVs(CvScene* scene);
/// Updates the material of each returned shader. Returns 1.
int CvMaxUpdateMaterials(CvScene* scene);
