// The LightWave object reader: one reader per imported file. Objects are big-endian IFF files: a
// FORM chunk whose type names the flavour (LWOB, LWLO, LWO2), chunks of a four-byte id and a 32-bit
// size inside it, and sub-chunks with a 16-bit size inside some chunks. Every chunk is held to its
// parent's end, so a size read from the file never moves the reader outside what holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ox_IOSTREAM;
class ox_SCENE;
class ox_MESH;
class ox_LIST;
class ox_ALLOCATOR;
class ox_ARRAY2D;
class MATERIAL3D;

/// The bytes reversed (the file is big-endian, the machine little-endian).
[[nodiscard]] uint32_t SwapU4(uint32_t value);
void SwapU4InPlace(void* value);
[[nodiscard]] uint16_t SwapU2(uint16_t value);
/// The bytes of a big-endian IEEE single, read as a float.
[[nodiscard]] float SwapF4(uint32_t bits);
/// 1 when the two four-byte ids are equal.
[[nodiscard]] int ChunkIdEquals(const char* a, const char* b);

/// The text of a chunk body up to its first zero (the whole body without one), kept whole.
[[nodiscard]] std::string TextOf(const std::vector<uint8_t>& body);

/// A variable-length index from a chunk body at *at (2 or 4 bytes), moving past it; 0 when it
/// would run past end.
int TakeVX(const uint8_t* body, size_t end, size_t* at, int32_t* out);

/// A chunk: id, size as the file gives it, and where its data starts and ends in the stream. end is
/// start + size held to the end of the chunk that holds it.
struct LwoChunk {
    char id[4];
    uint32_t size;
    int64_t start;
    int64_t end;
};

/// A sub-chunk: the same with a 16-bit size.
struct LwoSubChunk {
    char id[4];
    uint16_t size;
    int64_t start;
    int64_t end;
};

struct LwoSurface;

/// A polygon tag (TAGS); a face's tag value is an index into the tag list.
struct LwoTag {
    char* name;
    MATERIAL3D* material;
    LwoSurface* surface;
};

/// An image clip (CLIP); the file name stays null until a STIL gives one.
struct LwoClip {
    char* fileName;
    int32_t index;
};

/// A texture coordinate for one corner of one face, from a TXUV polygon tag.
struct LwoCornerUV {
    int32_t corner;
    int32_t face;
    int32_t index;  // into the layer's UV points
    LwoCornerUV* next;
};

/// A per-point map of a layer (VMAP): texture coordinates (TXUV, stored as (u, 1 - v)), colours
/// (RGB, RGBA) or weights (WGHT), dimension values per entry.
struct LwoVertexMap {
    std::string name;
    char type[4] = {};
    int32_t dimension = 0;       // values per entry (2 for TXUV)
    std::vector<int32_t> points; // the point of each entry
    std::vector<float> values;   // dimension values per entry
};

/// One corner correction of a discontinuous UV map (VMAD): the face's corner on point gets (u, v).
struct LwoVmadEntry {
    float u;
    float v;  // stored as 1 - v
    int32_t face;
    int32_t point;
};

struct LwoVmad {
    std::string name;
    std::vector<LwoVmadEntry> entries;  // file order
};

/// One image texture of a surface, per channel (later blocks of the same channel update it).
struct LwoTextureLayer {
    char channelId[5];
    int32_t channel;  // the viewer texture channel it fills, -1 none
    float centre[3];
    float size[3];
    float rotation[3];  // heading, pitch, bank in radians
    float wrapWidth;
    float wrapHeight;
    int32_t axis;
    int32_t clipIndex;
    int32_t projection;  // 0 planar, 1 cylindrical, 2 spherical, 3 cubic, 4 front, 5 UV
    char* uvMapName;
    uint8_t given[8];  // CNTR, SIZE, ROTA, WRPW, WRPH, AXIS, IMAG, PROJ
    int16_t negative;
    int16_t opacityType;
    float opacity;
    LwoTextureLayer* next;
};

/// The values of a surface (SURF) and whether the file gave each.
struct LwoSurface {
    enum Given { kColour, kDiffuse, kLuminosity, kSpecular, kReflection, kTransparency, kTranslucency,
                 kColourHighlights, kSidedness, kGlossiness, kSmoothing, kGivenCount };
    float colour[3];
    float diffuse;
    float luminosity;
    float specular;
    float reflection;
    float transparency;
    float translucency;
    float colourHighlights;
    float smoothingAngle;  // radians
    float glossiness;
    uint8_t sidedness;
    uint8_t given[kGivenCount];
    char* source;
    LwoTextureLayer* textureLayers;
    MATERIAL3D* material;
};

/// One layer of an LWO2 object and the mesh made for it.
struct LwoLayer {
    int32_t number = 0;
    int32_t flags = 0;
    float pivot[3] = {};
    std::string name;
    int32_t parent = 0;
    ox_MESH* mesh = nullptr;
    int32_t patch = 0;
    LwoCornerUV* cornerUVs = nullptr;  // newest first
    ox_ARRAY2D* uvPoints = nullptr;    // made on first use
    // The layer's vertex maps and discontinuous maps in file order (the newest is the last).
    std::vector<LwoVertexMap> vertexMaps;
    std::vector<LwoVmad> vmads;
    // The mesh face (or polyline) of each polygon of the file, in file order; -1 for a polygon
    // that was dropped. Polygon tags reach their faces through them.
    std::vector<int32_t> faceOfPolygon;
    std::vector<int32_t> lineOfPolygon;
    size_t faceBase = 0;  // file polygons of the layer before its last face chunk
};

/// The mesh's channel-0 coordinates added to pairs in order, so that a table made from pairs keeps
/// the indexes the mesh's texture faces hold (nothing without texture faces).
void AddMeshCoordinates(ox_MESH* mesh, ox_ARRAY2D* pairs);

/// The text past leading blanks and tabs.
[[nodiscard]] const char* SkipBlanks(const char* text);
/// 1 when the text starts with the keyword (either letter case) followed by its end, a blank or a
/// tab; the text then moves past it and the blanks after it.
int MatchKeyword(const char** text, const char* keyword);

class TLWOReader {
public:
    /// Reads the import options and makes the allocator and the mesh list.
    TLWOReader(ox_IOSTREAM* stream, ox_SCENE* scene);
    /// Frees the import's records; the meshes and materials stay with the scene, their plug-in
    /// data fields cleared.
    ~TLWOReader();
    TLWOReader(const TLWOReader&) = delete;
    TLWOReader& operator=(const TLWOReader&) = delete;

    /// The whole file: 1 read, 0 failed (the messages are in the engine's log, what was read
    /// stays in the scene, every material entry of a face is resolved or cleared).
    int Read();
    /// Has each material the reader made and the scene has not committed yet derive its render
    /// values (the specular power among them) from what was read, as the scene's commit would:
    /// a scene saved before it is committed writes them as read.
    void DeriveMaterials();

    /// Every mesh the reader made, in creation order.
    [[nodiscard]] ox_LIST* Meshes() const { return meshList_; }

    // Chunks and sub-chunks at the stream's position; parentEnd holds each one.
    /// 1 when the whole header was read; the chunk's end is held to parentEnd.
    int ReadChunkHeader(LwoChunk* chunk, int64_t parentEnd);
    /// Moves to the chunk's end, and past the pad byte after an odd size when it is 0; 1 when the
    /// stream is good afterwards.
    int SkipChunk(const LwoChunk& chunk, int64_t parentEnd);
    [[nodiscard]] int InsideChunk(const LwoChunk& chunk);
    int ReadSubChunkHeader(LwoSubChunk* sub, int64_t parentEnd);
    int SkipSubChunk(const LwoSubChunk& sub, int64_t parentEnd);
    [[nodiscard]] int InsideSubChunk(const LwoSubChunk& sub);

    // Values at the stream's position, big-endian; 0 when the stream ends first.
    uint16_t ReadU2();
    uint32_t ReadU4();
    float ReadF4();
    void ReadVec3(float* out);
    /// A variable-length index: two bytes below 0xFF00, else four whose first is 0xFF.
    int ReadVX();
    /// An S0 string, whole, moving past its zero and pad byte; never past end. 1.
    int ReadString(std::string* out, int64_t end);

    /// The point chunk into the mesh: 1 when every point was read; 0 for a chunk without points
    /// or larger than the bytes left (nothing changed then).
    int ReadPNTS(ox_MESH* mesh, const LwoChunk& chunk);
    /// The surface names of an LWOB or LWLO object: one material each.
    int ReadSRFS(const LwoChunk& chunk);
    /// An LWOB object, or one layer of an LWLO object (layered: the stream stands after the
    /// layer's LAYR header, layerChunk). Ends at the form's end or before the next LAYR header,
    /// where the stream is left. 1; 0 when a SURF was cut short (the mesh is finished anyway, the
    /// stream left at that chunk's end; a layered object's warning, an object's error is logged).
    int ReadLWOB(const LwoChunk& form, int layered, const LwoChunk* layerChunk = nullptr);
    /// A POLS or PCHS chunk: its polygons appended to the mesh's faces, each holding its surface
    /// number as material entry. 0 when the body was cut short (the polygons before stay).
    int ReadLwobPolygons(ox_MESH* mesh, const LwoChunk& chunk);
    /// An LWOB SURF chunk onto the material of its name: 1; 0 when a sub-chunk header was cut short.
    int ReadLwobSurface(const LwoChunk& chunk);
    /// Materials in place of the surface numbers, then texture coordinates from the projections.
    int FinishMesh(ox_MESH* mesh);
    /// Every face's surface number replaced by the scene material of that index (0, the default
    /// material, with an error when out of range).
    void ResolveFaceMaterials(ox_MESH* mesh);
    /// The material's texture image into its channels, and coordinates for its faces from its
    /// colour texture's projection. 0.
    int MapTexture(ox_MESH* mesh, MATERIAL3D* material, ox_ARRAY2D* pairs);
    /// Seam repair of the faces of material (every face when null) when "chkwrap" is on. 0.
    int FixWrap(ox_MESH* mesh, int wrapFlags, ox_ARRAY2D* pairs, MATERIAL3D* material);

    /// The body of an LWO2 FORM: 1 when read to its end, 0 when a chunk was cut short.
    int ReadLWO2(const LwoChunk& form);
    int ReadTags(const LwoChunk& chunk);
    int ReadClip(const LwoChunk& chunk);
    int ReadLayer(const LwoChunk& chunk);
    int ReadPolygons(const LwoChunk& chunk);
    int ReadPolygonTags(const LwoChunk& chunk);
    [[nodiscard]] LwoClip* FindClip(int index) const;
    void AddCornerUV(LwoLayer* layer, int face, int corner, int index);

    /// A SURF chunk: 1; 0 when its name is empty or its tag unknown.
    int ReadSurface2(const LwoChunk& chunk);
    [[nodiscard]] LwoTag* FindTag(const char* name) const;
    LwoTextureLayer* FindOrAddTextureLayer(LwoSurface* surface, const char* channelId);
    /// Materials from the surfaces, material pointers in place of the tag indexes of every face
    /// and polyline of the reader's meshes, the smoothing angles and texture coordinates.
    void BuildMaterials();
    /// The scene's unused materials deleted, and forgotten by the reader.
    void RemoveUnusedMaterials();

    /// A VMAP chunk (the stream after its header) onto the layer: 0 when its dimension is refused.
    int ReadVertexMap(const LwoChunk& chunk, LwoLayer* layer);
    /// A VMAD chunk onto the layer: 0 when its body was cut short.
    int ReadVmad(const LwoChunk& chunk, LwoLayer* layer);
    /// Texture coordinates of the material's faces from the UV map the texture layer names.
    void ApplyUVMap(ox_MESH* mesh, const LwoTextureLayer* texture, MATERIAL3D* material, ox_ARRAY2D* uvPoints);
    /// The layer's corner coordinates (PTAG TXUV) into its mesh's texture faces.
    void ApplyCornerUVs(LwoLayer* layer);
    /// Colours, weights and pivots of every layer; the map values are freed.
    void ApplyVertexMaps();
    /// Texture coordinates of the material's faces from its surface's image projection.
    void ProjectUV(ox_MESH* mesh, MATERIAL3D* material, ox_ARRAY2D* uvPoints);

    // Explicit texture coordinates of LightWave 5 objects (lwo_uview.cpp).
    int ReadUVIM(const LwoChunk& chunk);
    /// Always 0; a wrong polygon number or corner count ends it, its texture faces taken back.
    int ReadUVCV(ox_MESH* mesh, const LwoChunk& chunk);
    /// The ".uv" file beside the object: 1 when one was found and read.
    int ReadUViewFile(ox_MESH* mesh);
    int ReadUViewStream(ox_IOSTREAM* stream, ox_MESH* mesh);
    int ReadUViewText(ox_IOSTREAM* stream, ox_MESH* mesh);
    [[nodiscard]] int UViewResult() const { return uviewResult_; }

    /// Adds a message to the engine's log; returns 0.
    int Message(int kind, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    int ReadBytes(void* buffer, int64_t count);
    int64_t Tell();
    int SeekTo(int64_t position);
    int ReadBody(const LwoChunk& chunk, int64_t skip, std::vector<uint8_t>* body);
    int ReadBlock(LwoSurface* surface, const LwoSubChunk& block);
    int ReadImageMap(LwoSurface* surface, const LwoSubChunk& block, const LwoSubChunk& header);
    void* Zeroed(int bytes);
    int ReadUViewLines(void* lines, ox_MESH* mesh);
    int ReadUViewKeywords(void* lines, ox_MESH* mesh);
    /// Makes the UView pair table, holding the mesh's channel-0 coordinates first; false when it
    /// cannot be made or a table is already open. The mesh is not changed until FinishUView.
    bool StartUVPairs(ox_MESH* mesh);
    /// The pair of corner of face kept for FinishUView.
    void StageUV(int face, int corner, const float* pair);
    /// The kept corners into the mesh's texture faces (made when missing) and the table as its
    /// coordinates; nothing changes when no corner was kept. 1; 0 without memory for the faces.
    int FinishUView(ox_MESH* mesh);
    /// The table and the kept corners dropped; the mesh stays as it was.
    void AbandonUView();
    char* Copy(const char* text);

    // Options.
    int readSUBD_ = 0;
    bool warnedSubd_ = false;  // the object's subdivision polygons were told of (once an object)
    int chkwrap_ = 0;
    int textures_ = 0;
    int readUView_ = 0;

    ox_ALLOCATOR* allocator_ = nullptr;
    int surfaceCount_ = 0;
    ox_IOSTREAM* stream_;
    ox_SCENE* scene_;
    int64_t streamSize_ = 0;
    ox_LIST* meshList_ = nullptr;
    ox_LIST* tags_ = nullptr;
    ox_LIST* clips_ = nullptr;
    ox_LIST* layers_ = nullptr;
    ox_LIST* surfaces_ = nullptr;
    std::vector<std::unique_ptr<LwoLayer>> layerRecords_;
    std::vector<MATERIAL3D*> madeMaterials_;
    std::vector<MATERIAL3D*> frontWarned_;  // materials whose front projection was reported
    LwoLayer* current_ = nullptr;
    int lines_ = 0;      // the last polygon chunk gave polylines
    int cutShort_ = 0;   // a chunk ended before its size said
    ox_ARRAY2D* uvPairs_ = nullptr;  // the pairs of the UView read under way
    struct StagedUV {
        int32_t face;
        int32_t corner;
        int32_t pair;  // index into uvPairs_
    };
    std::vector<StagedUV> uvCorners_;  // what the read under way gives, not yet in the mesh
    int uviewResult_ = 0;
};
