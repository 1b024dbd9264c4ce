// Wavefront MTL material libraries: the reader that turns a library named by an OBJ file into the
// scene's shaders, and the writer of a scene's shaders as the library beside an OBJ file.
#pragma once

class CvIO;
class CvScene;
class Progress;

/// Reads the library from the stream's position to its end into the scene's shaders: "newmtl"
/// finds or makes the shader of that name, "Kd", "Ks" and "Ka" set the root's colours, and the
/// map keywords add image nodes ("FileName", "BasePathName") that the root's attribute refers
/// to. Relative texture names are taken relative to the folder of the scene's file path. 1 when
/// a "newmtl" line named a material, else 0 (also when the first 2048 bytes of lines other than
/// comments and blank lines define none); what was read stays in the scene either way. progress
/// is not used.
int ReadOBJMaterialLibrary(CvScene* scene, CvIO* stream, Progress* progress);

/// Writes the shaders the scene's faces use as an MTL library: per shader its "newmtl" name, the
/// colours and the texture maps of its root. 1 when the stream took all of it, else 0.
int WriteOBJMaterialLibrary(CvScene* scene, CvIO* stream);
