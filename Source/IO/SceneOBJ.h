// The Wavefront OBJ scene format: reads OBJ files with the MTL libraries they name into a scene
// (every group a model shown by an actor of its own, every material a shader), and writes a
// scene's models as an OBJ file with an MTL library beside it.
#pragma once

#include <cstdint>
#include <map>

#include "CvString.h"
#include "SceneIO.h"

class CvModel;

/// Chosen for loading by the extension "obj" (any case) and for saving by the name "OBJ". One
/// object serves one read or write at a time.
class CvSceneFormatOBJ : public CvSceneFormat {
public:
    struct NameLess {
        bool operator()(const CvString& a, const CvString& b) const { return CvStringLess(a, b) != 0; }
    };
    /// A group's model (the scene owns it), while a read has not counted the file's faces ahead the
    /// corners of the faces read into it so far, and the corners among them whose normal is bad (as
    /// CvMesh::CountBadNormals counts them).
    struct Group {
        CvModel* model = nullptr;
        int64_t corners = 0;
        int64_t badNormals = 0;
    };
    /// Group name (the last name of a "g" line) -> its model and tally.
    using GroupTable = std::map<CvString, Group, NameLess>;

    CvSceneFormatOBJ();
    ~CvSceneFormatOBJ() override;

    /// Index 0: "Wavefront OBJ File", "*.obj", "OBJ" and 1; other indices 0, outputs untouched.
    int Describe(int index, int reserved, CvString& description, CvString& pattern, CvString& name) override;
    /// 1 when the attached stream's URL ends in the extension OBJ (any case); the content is not
    /// looked at.
    int Probe() override;
    /// 1 for exactly "OBJ".
    int IsName(const char* name) override;
    /// Reads the whole attached stream, from its beginning, into the scene, adding models, actors
    /// and shaders to what it holds; MTL libraries named by "mtllib" lines are read from the OBJ
    /// file's folder. Corner normals are recomputed where the file gives none or too few. The
    /// option text is not used; progress may be null. 1 on success; 0 when the data is not text,
    /// a line is malformed, 2048 bytes of lines other than comments and blank lines hold no v, vt
    /// or vn record, or the file holds no OBJ record at all, with the reason in GetError (what was
    /// read before the failure stays in the scene). A file of groups and library lines without
    /// vertices, as written for a scene without faces, reads as a scene without faces.
    int Read(CvScene* scene, const char* options, Progress* progress) override;
    /// Writes every model an actor shows (actors without one are skipped) as a group of its own
    /// with its distinct positions, normals and texture coordinates, and the scene's shaders as
    /// the MTL library "<base name>.mtl" beside the target file (a library that cannot be written
    /// is left out). The option text is not used; progress may be null. 1 on success; 0 when the
    /// stream could not take the text, with the reason in GetError.
    int Write(CvScene* scene, const char* options, Progress* progress) override;

private:
    GroupTable groups_;  // emptied at the start of every read, kept until the next
};

/// Creates the OBJ format and adds it to the scene-format registry. Returns 1.
int RegisterSceneOBJ();
