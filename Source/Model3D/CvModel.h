// Polygon model: an ordered list of mesh parts with a current part, names, a note, the shaders and
// shader images its faces use, and change stamps.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CvMaterial.h"
#include "CvMesh.h"
#include "CvPolygon.h"
#include "CvString.h"
#include "ScopedPointerArray.h"
#include "Shader.h"
#include "ShaderImage.h"
#include "UIString.h"

/// Producers select a part and append faces; consumers walk the faces with a CvFaceCursor:
///
///     CvFaceCursor c;
///     for (model.FirstFace(&c); c.IsValid(); model.NextFace(c, &c))
///         if (model.GetFaceLite(c, &face)) ...   // NextFace steps through places GetFace rejects
///
/// Parts are numbered from 0; the model owns them, its materials, shaders and shader images.
class CvModel {
public:
    /// Touch flags.
    static constexpr int kTouchGeometry = 1;
    static constexpr int kTouchFaces = 2;

    CvModel();
    ~CvModel();
    CvModel(const CvModel&) = delete;
    CvModel& operator=(const CvModel&) = delete;

    /// The model's 8-bit name and UV set name.
    CvString& GetASCIIName() { return asciiName_; }
    const CvString& GetASCIIName() const { return asciiName_; }
    CvString& GetUVSetName() { return uvSetName_; }
    const CvString& GetUVSetName() const { return uvSetName_; }

    // Stamps come from one process-wide counter.
    /// Change stamp = a new stamp; kTouchGeometry also sets the geometry stamp, kTouchFaces the face
    /// stamp. Returns 1.
    int Touch(int flags);
    int TouchAll() { return Touch(0xFFFFFF); }
    /// Clean stamp = change stamp; returns 1.
    int MarkClean();
    int32_t GetChangeStamp() const { return changeStamp_; }
    int32_t GetGeometryStamp() const { return geometryStamp_; }
    int32_t GetFaceStamp() const { return faceStamp_; }
    int32_t GetCleanStamp() const { return cleanStamp_; }
    /// The counter's current value; it moves whenever any model takes a stamp or is destroyed.
    static int32_t CurrentStampCounter();

    /// Display name (copied in and out); both return 1.
    int GetUIName(UIString& out) const { return out.CopyFrom(displayName_); }
    int SetUIName(const UIString& name) { return displayName_.CopyFrom(name); }
    /// note = note + " " + text; returns 1.
    int AppendNote(const char* text);
    const CvString& GetNote() const { return note_; }

    int GetPartCount() const { return static_cast<int>(parts_.size()); }
    /// The number of the first part named exactly name, -1 when none is.
    int FindPart(const char* name) const;
    /// The current part when n is the current index; null outside [0, part count) or for an empty
    /// entry; else part n.
    CvMesh* GetPart(int n) const;
    int GetCurrentPartIndex() const { return currentIndex_; }
    /// Makes part n current, creating it (and empty entries below it) when needed; n < 0 leaves no
    /// current part. Returns 1.
    int SetCurrentPart(int n);
    /// The part's name and display name; the part is created when needed. 0 when n < 0.
    int SetPartName(int n, const char* name);
    int SetPartUIName(int n, const UIString& name);
    /// "Unknown", or the display name of part n when it exists. Returns 1.
    int GetPartUIName(int n, UIString& out) const;
    /// The part's 8-bit name and UV set name: setters create the part (0 when n < 0); getters
    /// empty out first and leave it empty when the part does not exist, returning 1.
    int SetPartASCIIName(int n, const char* name);
    int GetPartASCIIName(int n, CvString& out) const;
    int SetPartUVSetName(int n, const CvString& name);
    int GetPartUVSetName(int n, CvString& out) const;
    /// Deletes every part with its faces and edges: part count 0, no current part, Touch(2).
    int ClearParts();
    /// Deletes every material, then ClearParts. Returns 1.
    int DeleteMaterials();
    /// Takes a material; returns its index.
    int AddMaterial(std::unique_ptr<CvMaterial> material);
    int GetMaterialCount() const { return static_cast<int>(materials_.size()); }
    /// Highest material or shader number the create forms below make room for, so no caller can
    /// make the model allocate without bound.
    static constexpr int kMaxTableIndex = 65536;
    /// Material n of the table. With create the table grows to n + 1 entries (new ones empty) and
    /// an empty entry n gets a new material with index n. Null for n < 0, n above kMaxTableIndex,
    /// or (without create) an empty entry or n past the table.
    CvMaterial* GetMaterial(int n, int create);
    /// The material's place in the table, -1 when the model does not hold it.
    int GetMaterialIndex(const CvMaterial* material) const;
    /// Deletes every material; the table is empty afterwards and the parts stay. Returns 1.
    int EmptyMaterials();

    /// Faces over all parts.
    int GetPolygonCount() const;
    /// Faces of the current part; 0 without one.
    int GetCurrentPartPolygonCount() const;
    /// 1 when part n has more than 2 faces and more than 10 bad corner normals, or more than one
    /// per ten faces; 0 otherwise or when the part does not exist.
    int PartNeedsNormals(int n) const;
    /// The rule PartNeedsNormals applies to a part of faces faces with bad bad corner normals (as
    /// CvMesh::CountBadNormals counts them), for a reader that counted them as it built the part.
    static int NormalsNeedRepair(int64_t faces, int64_t bad);
    /// The mesh operations on the current part (nothing without one); return 1.
    int MarkCurrentPartCreases(double threshold, int absolute);
    int SmoothCurrentPartNormals(double threshold);
    /// The same on every part, each made current in turn (the last stays current); return 1.
    int MarkAllCreases(double threshold, int absolute);
    int SmoothAllNormals(double threshold);

    ScopedPointerArray<Shader>& GetShaderList() { return shaders_; }
    ScopedPointerArray<ShaderImage>& GetShaderImageList() { return shaderImages_; }

    /// Appends the face to the current part (part 0, created when needed, when there is none) and
    /// touches everything. Returns the mesh's result (0 for a null record or fewer than 3 corners).
    int AddFace(const CvPolygon* polygon);
    /// Fills the record from the face at the cursor, with neighbour parts set to the cursor's part
    /// (-1 where there is no neighbour). The corner count is set to 0 first; 0 for an invalid
    /// cursor or one outside the parts or faces.
    int GetFace(const CvFaceCursor& cursor, CvPolygon* polygon) const;
    /// Group, shader and corners of the face at the cursor; 0 as GetFace.
    int GetFaceLite(const CvFaceCursor& cursor, CvPolygonLite* polygon) const;
    /// out = (0, 0, 1) and 1 when the model has a face; (-1, -1, -1) and 0 otherwise.
    int FirstFace(CvFaceCursor* out) const;
    /// out = (n, 0, 1); returns 1.
    int FirstFaceInPart(int n, CvFaceCursor* out) const;
    /// The step after cursor (out may be &cursor): (part, index + 1) while index is below the
    /// part's face count, else (part + 1, -1). out is reset to (-1, 0, 0) and 0 returned for an
    /// invalid cursor or a part at or beyond the part count.
    int NextFace(const CvFaceCursor& cursor, CvFaceCursor* out) const;
    /// out is reset; 0 for an invalid cursor or n at or beyond the part count; else 1, and out =
    /// (cursor part, index + 1, 1) while index is below part n's face count.
    int NextFaceInPart(int n, const CvFaceCursor& cursor, CvFaceCursor* out) const;

    /// The k-th distinct non-null shader in face order (parts in order, faces in order); null when
    /// k < 0 or there are fewer. Compare GetShader(n, create), which numbers the model's own list.
    Shader* GetShader(int k);
    /// Entry n of the model's own shader list (GetShaderList), whether or not a face uses it. With
    /// create, an empty or missing entry gets a new unnamed shader. Null for n < 0, n above
    /// kMaxTableIndex, or (without create) an empty entry or n past the list.
    Shader* GetShader(int n, int create);
    /// The first shader of the model's own list named exactly name; with create, a new one of that
    /// name (its root's "Name" display text set) is appended when there is none. Null otherwise.
    Shader* FindShader(const char* name, int create);
    /// Gives face n of the current part the shader (borrowed; the model should hold it). 1, or 0
    /// without a current part or for n outside its faces.
    int SetFaceShader(int n, Shader* shader);

private:
    CvMesh* EnsurePart(int n);

    /// Room for the model's parts, in blocks the model owns: a file of many layers makes a part
    /// for each, and a heap block apiece (made, then freed at the end, one by one) costs more than
    /// the part's own work. A part is made and destroyed in place; a destroyed part's room waits
    /// for the next one, and the blocks go with the model.
    class PartPool {
    public:
        PartPool() = default;
        ~PartPool();
        PartPool(const PartPool&) = delete;
        PartPool& operator=(const PartPool&) = delete;
        /// A new empty part.
        CvMesh* Make();
        /// Destroys a part Make gave; null does nothing.
        void Destroy(CvMesh* part);

    private:
        std::vector<std::unique_ptr<unsigned char[]>> blocks_;
        size_t blockParts_ = 0;     // room of the last block, in parts
        size_t used_ = 0;           // parts of the last block handed out
        void* free_ = nullptr;      // rooms of destroyed parts, each holding the next one's address
    };

    CvString asciiName_;
    CvString uvSetName_;
    std::vector<std::unique_ptr<CvMaterial>> materials_;
    std::vector<Shader*> shaderCache_;      // distinct face shaders, built for shaderCacheStamp_
    int32_t shaderCacheStamp_ = 0;
    bool shaderCacheValid_ = false;
    int32_t changeStamp_ = 0;
    int32_t geometryStamp_ = 0;
    int32_t faceStamp_ = 0;
    int32_t cleanStamp_ = 0;
    PartPool partPool_;                     // declared before the parts, which it outlives
    std::vector<CvMesh*> parts_;            // from partPool_; null for an empty entry
    int currentIndex_ = -1;     // -1 none, -2 while switching
    CvMesh* currentPart_ = nullptr;
    UIString displayName_;
    CvString note_;
    ScopedPointerArray<Shader> shaders_{5};
    ScopedPointerArray<ShaderImage> shaderImages_{5};
};
