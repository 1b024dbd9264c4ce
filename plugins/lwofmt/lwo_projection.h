// Texture coordinates from projections: LightWave objects name a projection, an axis, a size and a
// centre for a surface's image, and the coordinates are computed here from the points. The angle
// helpers and the seam repair serve every object flavour.
#pragma once

#include <cstdint>

class ox_ARRAY2D;
class ox_MESH;

/// One texture of an LWOB surface (CTEX, DTEX or BTEX and the T... sub-chunks after it). Lives in
/// the reader's allocator, zero-filled; a material's records hang from its plug-in data field,
/// newest first, while the import runs.
struct LwobTexture {
    char mapping[64];    // "Planar Image Map", ...
    char* image;         // TIMG, null when none
    uint16_t flags;      // TFLG: bits 0, 1, 2 = axis X, Y, Z
    float size[3];       // TSIZ
    float centre[3];     // TCTR
    float colour[3];     // TCLR / 255
    float velocity[3];   // TVEL
    float parameters[3]; // TFP0..TFP2
    uint16_t widthWrap;
    uint16_t heightWrap;
    uint8_t centreGiven;
    int32_t channel;     // 0 colour, 1 bump
    LwobTexture* next;
};

constexpr int kLwobAxisX = 1;
constexpr int kLwobAxisY = 2;
constexpr int kLwobAxisZ = 4;

/// Angle of (a, b) from the a axis toward the b axis, in (-pi/2, 3pi/2).
[[nodiscard]] double AngleOf(double a, double b);
/// The same angle in [0, 2pi]; b = 0 with a > 0 gives 2pi.
[[nodiscard]] double AngleOf360(double a, double b);
/// 0, 1 or 2 for the component strictly larger in size than the other two; 0 on a tie.
[[nodiscard]] int DominantAxis(const float* v);
/// An angle as a share of the full turn, repeated parameter 0 times when that is not 0.
[[nodiscard]] double LwobWrapScale(double angle, const LwobTexture* texture);

/// The (u, v) of the point added to pairs; its index there. A later axis bit overrides an earlier
/// one; no bit gives (0, 0). Sizes of 0 count as 1.
int LwobPlanarUV(int flags, float x, float y, float z, const LwobTexture* texture, ox_ARRAY2D* pairs);
int LwobCylindricalUV(int flags, float x, float y, float z, const LwobTexture* texture, ox_ARRAY2D* pairs);
/// About centre; only the first axis bit counts.
int LwobSphericalUV(int flags, float x, float y, float z, const LwobTexture* texture, ox_ARRAY2D* pairs,
                    const float* centre);

/// 1 when every one of the face's count points lies inside the mesh's point table.
[[nodiscard]] int FacePointsInside(const ox_MESH* mesh, const int32_t* points, int count);

/// Seam repair of one face whose coordinates are in the mesh (channel 0): a face spanning more
/// than 0.8 in u (wrap bit 0) or v (bit 1) has its low corners moved up by whole turns, the moved
/// pairs added to pairs and their indexes written into indexes. Faces over 512 corners stay.
void FixFaceWrap(ox_MESH* mesh, int32_t* indexes, int corners, ox_ARRAY2D* pairs, int wrapFlags);
