// Applying a scene that an application sent back: each model's UVs go into a new "Flatmap"
// modifier on the selected node it was exported from (found by the node handle in its ASCII
// name), each shader's colours and bitmaps onto the material it was exported from (found by its
// library indices).
#pragma once

class CvScene;
class Mtl;
class Shader;
class ShaderNode;
class StdMat2;

/// Puts each returned model's UVs on its node when that node is selected now. 1, or 0 when a
/// modifier could not be made (models before it keep theirs).
int CvMaxApplyUVs(CvScene* scene);
/// CvMaxFindMaterial for every shader of the scene. Returns 1.
int CvMaxUpdateMaterials(CvScene* scene);
/// Finds the material the shader was exported from and copies the shader's channels onto it; a
/// shader whose indices no longer fit gets a new standard material that nothing uses. 0 for a
/// null shader, else 1.
int CvMaxFindMaterial(Shader* shader);
/// Copies the colours and image references of the shader's root onto a standard material. 0 for
/// a multi/sub-object material (left unchanged), else 1.
int CvMaxCopyMaterialChannels(Mtl* material, ShaderNode* root);
/// Puts the image node's file into the material's map slot, as a bitmap texture, and enables the
/// slot. 1 when a file name was set; 0 when the slot holds another kind of map (kept) or the path
/// is empty.
int CvMaxSetBitmapTexture(ShaderNode* imageNode, StdMat2* material, int channelId);
