// The LightWave object writers: LWO2 (tags, one layer per mesh, UV maps, surfaces and image clips)
// and the older LWOB (one merged point list, version-5 surfaces) with its texture coordinates in a
// ".uv" file beside the object or in UVIM/UVCV chunks. One writer object per export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "lwo_chunk_writer.h"

class ox_IOSTREAM;
class ox_SCENE;
class ox_NODE;
class ox_MESH;
class ox_LIST;
class ox_ALLOCATOR;
class ox_POINTSET;
class MATERIAL3D;
class TPicture;
struct ox_TEXEXPORT;
struct ox_TEXEXPORTENTRY;

/// A file that belongs beside an object (its ".uv" file), for a caller that saves it with the object.
struct LwoCompanion {
    std::string path;
    std::string bytes;
};

/// Saves the scene (node null) or one node of it (the scene writer's object files) as a LightWave
/// object: LWO2, or LWOB when the option "SaveVersion" is 0. 1 written, 0 nothing written (no
/// materials, too many points for LWOB, a refused write). target names the object's file when the
/// stream has none (bytes gathered in memory and saved there afterwards): an LWOB object's ".uv" file
/// goes beside it, saved here, or handed to *companions when given.
int LwoExport(ox_IOSTREAM* stream, ox_SCENE* scene, ox_NODE* node, const char* target = nullptr,
              std::vector<LwoCompanion>* companions = nullptr);

/// Whether c is a control character, which would end the line a scene writes a name on.
[[nodiscard]] bool LwoIsControl(char c);

/// A clip's file text as objects name files: slashes for backslashes, and "C:/" as "C:".
[[nodiscard]] std::string LwoClipText(const char* text);

/// One surface tag: a used material under a name unique in the file. While the writer lives, the
/// material's export link points at its tag.
struct LwoWriteTag {
    char* name;          // allocator copy
    int32_t index;       // position in the tag list
    uint8_t textured;    // UVs are written and channel 0 holds a picture or names a file
    MATERIAL3D* material;
};

/// One polygon of an LWOB file: its corners as indexes into the merged point set.
struct LwobPolygon {
    uint16_t count;
    uint16_t flags;
    int32_t* points;   // count indexes
    float* uv;         // (u, 1 - v) per corner, or null
    LwoWriteTag* tag;
    LwobPolygon* next;
};

struct ox_CONVERT;

class TLWOWriter {
public:
    /// One warning in the engine's log when the node is a mesh with vertex colours or polylines,
    /// which neither object version keeps.
    static void NoteDropped(ox_NODE* node);
    /// One warning naming the faces of the node's mesh its conversion (just made by the request)
    /// leaves out: faces past the request's largest that gave no triangles.
    static void NoteUncut(ox_NODE* node, const ox_CONVERT& request);
    /// Reads the options (lwob: those of the older format) and collects the used materials.
    TLWOWriter(ox_IOSTREAM* stream, ox_SCENE* scene, ox_NODE* node, int lwob);
    /// Clears every export link and picture export entry this writer set, then frees its records.
    ~TLWOWriter();
    TLWOWriter(const TLWOWriter&) = delete;
    TLWOWriter& operator=(const TLWOWriter&) = delete;

    /// The whole LWO2 file to the stream: 1 written; 0 without materials or when a write failed.
    int WriteLWO2();
    /// The whole LWOB file: 1 written; 0 without materials, with more than 65,536 points (nothing
    /// written then) or when a write failed.
    int WriteLWOB();

    void CollectMaterials();
    /// A new tag for the name made unique among the tags (without regard to case); null without
    /// memory.
    LwoWriteTag* MakeUniqueTag(const char* name);
    /// One tag per used material; 0 without materials.
    int BuildTags();
    /// The texture list and, for a scene export, the texture files with their export entries.
    void PrepareTextures();
    void WriteTags();
    /// Layer i of the scene's node list (a mesh or procedural node, converted): the number of
    /// layers written, 0 when skipped (or refused: Failed()).
    int WriteLayer(int index);
    /// The layers of node, numbered index when the whole scene is saved: as WriteLayer.
    int WriteNodeLayer(ox_NODE* node, int index);
    /// Whether the node is one of the scene's: by its owner, else by a look through the node list.
    [[nodiscard]] bool InScene(ox_NODE* node) const;
    void WritePoints(ox_MESH* mesh);
    void WriteUVMaps(ox_MESH* mesh, int patches);
    /// 0 (and Failed()) for a face of more corners than a polygon can hold.
    int WritePolygons(ox_MESH* mesh, int patches);
    [[nodiscard]] int HasTextureCoordinates(ox_NODE* node);
    [[nodiscard]] int WantsPatches(ox_NODE* node);

    // Surfaces and clips of LWO2.
    void WriteClips();
    /// The body of one SURF chunk (the caller opens and closes it).
    void WriteSurface(MATERIAL3D* material);

    // LWOB.
    void GatherPolygons();
    void WriteLwobPoints();
    void WriteLwobPolygons();
    void WriteLwobSurface(const LwoWriteTag* tag);
    void WriteUVChunks();
    /// The ".uv" text of the object, lines ending in CR LF.
    [[nodiscard]] std::string UViewText();
    /// The ".uv" file beside the stream's file (or the target given); 1 written, 0 when there is
    /// none or it failed.
    int WriteUViewFile();
    void SetTarget(const char* target) { target_ = target ? target : ""; }
    /// Files beside the object go to *companions instead of the disk (null: saved at once).
    void SetCompanions(std::vector<LwoCompanion>* companions) { companions_ = companions; }

    /// Where the bytes gather until the file is complete.
    LwoChunkWriter& Out() { return out_; }
    [[nodiscard]] ox_LIST* Tags() const { return tags_; }
    [[nodiscard]] LwobPolygon* Polygons() const { return firstPolygon_; }
    [[nodiscard]] int PointCount() const;
    /// Set by a refusal that makes the export fail (the message is in the engine's log).
    [[nodiscard]] bool Failed() const { return failed_ || out_.Failed(); }

private:
    struct Colours;
    [[nodiscard]] Colours SurfaceColours(MATERIAL3D* material, int textured, int ambientTwice) const;
    [[nodiscard]] LwoWriteTag* TagOf(ox_MESH* mesh, int face) const;
    [[nodiscard]] ox_TEXEXPORTENTRY* EntryOf(TPicture* picture) const;
    [[nodiscard]] const char* ExportedText(const ox_TEXEXPORTENTRY* entry) const;
    /// The image a tag's texture coordinates belong to: the exported picture's file, else the file
    /// channel 0 names; "NULL" for an untextured tag.
    [[nodiscard]] std::string ImageName(const LwoWriteTag* tag) const;
    /// Whether any tag is textured (with its picture loaded or not).
    [[nodiscard]] bool AnyTextured() const;
    /// The file a channel names when its picture did not load (no picture-type plug-in reads it),
    /// as a loaded picture's entry names its file: its path with full paths, else its last part.
    /// "" when the channel has a picture or no file, or textures are not written.
    [[nodiscard]] std::string UnloadedTextureName(MATERIAL3D* material, int channel) const;
    void ClearExportEntries();
    void WriteImageBlock(MATERIAL3D* material, int channel, const char* id);
    int Finish(int result);
    int Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void* Zeroed(size_t bytes);

    // Options.
    int texturesEnabled_ = 0;
    int fullPaths_ = 0;
    int addPath_ = 0;
    int saveUV_ = 0;
    int saveUVIM_ = 0;
    int extraMaps_ = 0;
    int subdivisionMode_ = 0;
    int saveVMAD_ = 0;
    int lwob_ = 0;

    ox_NODE* node_;
    ox_IOSTREAM* stream_;
    std::string target_;
    std::vector<LwoCompanion>* companions_ = nullptr;
    ox_SCENE* scene_;
    ox_LIST* materials_ = nullptr;
    ox_ALLOCATOR* allocator_ = nullptr;
    ox_LIST* textures_ = nullptr;
    ox_TEXEXPORT* textureExport_ = nullptr;
    ox_LIST* tags_ = nullptr;
    std::unordered_map<TPicture*, int> clipIndex_;
    std::unordered_map<std::string, int> unloadedClipIndex_;  // clips of the files of unloaded pictures

    // LWOB.
    ox_POINTSET* points_ = nullptr;
    LwobPolygon* firstPolygon_ = nullptr;
    LwobPolygon* lastPolygon_ = nullptr;
    size_t polygonCount_ = 0;

    LwoChunkWriter out_;
    bool failed_ = false;
};
