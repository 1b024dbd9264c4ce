// Picking the node under a screen point, and the bounds of the scene's geometry.
#include "ox_scene.h"

#include <algorithm>
#include <cmath>

#include "ox_glyphs.h"
#include "ox_list.h"
#include "ox_scene_internal.h"
#include "ox_scenelink.h"

namespace {

using oxscene::At;

// Depth written into the pick record before any node is tested; the world point at the end is
// computed from whatever depth the record holds then.
constexpr float kNoDepth = 1e38f;

// The hook that OxSetPickHandlerHook installs; while it is null, SetPickCallback forwards nothing
// and returns 0.
OxPickHandlerFn g_pickHandler = nullptr;

}  // namespace

// Installs hook as the handler SetPickCallback forwards to and returns the one it replaces, so a
// caller can put that one back later; passing nullptr switches forwarding off.
OxPickHandlerFn OxSetPickHandlerHook(OxPickHandlerFn hook) {
    OxPickHandlerFn previous = g_pickHandler;
    g_pickHandler = hook;
    return previous;
}

// Hands the callback and user pointer, with this scene and the driver's window, to the installed
// hook and returns its result; without a driver, a window or a hook it returns 0.
int ox_SCENE::SetPickCallback(intptr_t callback, void* user) {
    if (!driver_ || !driver_->header.window || !g_pickHandler)
        return 0;
    return g_pickHandler(driver_->header.window, this, callback, user);
}

// Tests every node of nodes_ in list order, then light glyphs, then camera glyphs, against the
// record's point, and returns the node that reported a hit last, or nullptr. Each later hit
// overwrites pick->node, so a glyph hit wins over any node hit. Option bits choose which kinds
// take part: 0x8 bones, 0x10 sprites, 0x2 lights, 0x4 cameras; options2 0x2 skips nodes without
// link text, options2 0x1 asks for the world point.
ox_NODE* ox_SCENE::Pick(void* record) {
    auto* pick = static_cast<ox_PICK*>(record);
    if (!pick)
        return nullptr;
    // The record is reset first, so a call that hits nothing leaves index -1, kNoDepth and a null
    // node.
    pick->index = -1;
    pick->depth = kNoDepth;
    pick->node = nullptr;
    EnsureProjection();
    // With option bit 0x1, lighting states are brought up to date first when either low bit of
    // viewDirty_ is set.
    if ((pick->options & 0x1) && (viewDirty_ & 3))
        UpdateLightingStates();
    for (int i = 0; i < nodes_->Count(); ++i) {
        auto* node = At<ox_NODE>(nodes_, i);
        if ((pick->options2 & 0x2) && node->LinkText().IsEmpty())
            continue;
        // Hidden nodes are never picked; every node kind's own test starts from that.
        if (node->Flags() & kOxNodeHidden)
            continue;
        int hit = 0;
        switch (node->NodeType()) {
        case kOxNodeMesh: {
            auto* mesh = static_cast<ox_MESH*>(node);
            // The mesh's own render mode, or the scene default when it is 0, goes into the record
            // before the mesh's test runs.
            pick->renderMode = mesh->renderMode ? mesh->renderMode : settings_->defaultRenderMode;
            // What the frame draws is what the pointer meets: the subdivided surface when shown.
            hit = DisplayedMesh(mesh)->Pick(pick);
            break;
        }
        case kOxNodeBone: hit = (pick->options & 0x8) ? node->Pick(pick) : 0; break;
        case kOxNodeSprite: hit = (pick->options & 0x10) ? node->Pick(pick) : 0; break;
        case kOxNodeProcedural: {
            auto* procedural = static_cast<ox_PROCEDURAL*>(node);
            // A procedural is tested only when Update(0x20000) succeeds and it has a mesh; that
            // mesh takes its render mode the same way a plain mesh does.
            if (procedural->Update(0x20000) && procedural->mesh) {
                ox_MESH* mesh = procedural->mesh;
                pick->renderMode = mesh->renderMode ? mesh->renderMode : settings_->defaultRenderMode;
                hit = mesh->Pick(pick);
            }
            break;
        }
        default: break;
        }
        if (hit)
            pick->node = node;
    }
    // Glyphs take part only while settings_->drawLights is on. A glyph hit resets index to -1, so
    // an index left by an earlier mesh hit does not stay with a light or camera.
    if (settings_->drawLights) {
        if (pick->options & 0x2)
            if (ox_PTRLIST* lights = GetActiveLights())
                for (int i = 0; i < lights->Count(); ++i)
                    if (OxPickLightGlyph(this, *At<ox_LIGHT>(lights, i), pick)) {
                        pick->node = At<ox_LIGHT>(lights, i);
                        pick->index = -1;
                    }
        if (pick->options & 0x4)
            for (int i = 0; i < cameras_->Count(); ++i) {
                auto* camera = At<ox_CAMERA>(cameras_, i);
                // The active camera and hidden cameras are never picked by their glyph.
                if (camera != activeCamera_ && !(camera->Flags() & kOxNodeHidden) && OxPickCameraGlyph(this, *camera, pick)) {
                    pick->node = camera;
                    pick->index = -1;
                }
            }
    }
    // Only when a node was hit and options2 bit 0x1 is set: the screen point, with the record's
    // current depth, goes through the projector into pick->world.
    if (pick->node && (pick->options2 & 0x1))
        projector_->ScreenToWorld({pick->x, pick->y, pick->depth}, &pick->world);
    return pick->node;
}

// Counts meshes that have at least one vertex and are not hidden; the bool adds 0 or 1.
int ox_SCENE::CountVisibleMeshes() {
    int n = 0;
    for (int i = 0; i < meshes_->Count(); ++i) {
        auto* mesh = At<ox_MESH>(meshes_, i);
        n += mesh->vertexCount > 0 && !(mesh->Flags() & kOxNodeHidden);
    }
    return n;
}

// ---- Bounds --------------------------------------------------------------------------------------------

int ox_SCENE::GetBounds(ox_BOX* out, int flags) {
    // Fits a box to every vertex of the meshes, each transformed by its own mesh's matrix; flags
    // bit 0x1 lets hidden meshes in. When no mesh contributes, out gets a default box and 0 is
    // returned.
    ox_BOX box;
    box.SetUnset();
    bool any = false;
    for (int i = 0; i < meshes_->Count(); ++i) {
        auto* mesh = At<ox_MESH>(meshes_, i);
        if (!mesh->vertices || mesh->vertexCount <= 0 || ((mesh->Flags() & kOxNodeHidden) && !(flags & 0x1)))
            continue;
        for (int v = 0; v < mesh->vertexCount; ++v) {
            ox_VECTOR w;
            mesh->Matrix().TransformPoint(&w, mesh->vertices[v]);
            box.AddPoint(w);
        }
        any = true;
    }
    if (!any) {
        if (out)
            *out = ox_BOX{};
        return 0;
    }
    // When min equals max on all three axes, as with a single mesh whose only vertex lands on
    // (1,2,3), the box is grown by 0.01 before it is returned.
    if (box.min[0] == box.max[0] && box.min[1] == box.max[1] && box.min[2] == box.max[2])
        box.Grow(0.01f);
    if (out)
        *out = box;
    return 1;
}

// Writes identity into out, and with flags bit 0x1 a matrix that moves the centre of all meshes'
// bounds, hidden ones included, to the origin and scales the largest side to size. Returns 0 when
// out is null, there is no mesh, or the largest side is not above 0; the negated test also rejects
// NaN.
int ox_SCENE::GetFitMatrix(ox_MATRIX* out, float size, int flags) {
    if (!out)
        return 0;
    out->SetIdentity();
    ox_BOX box;
    if (!GetBounds(&box, 1))
        return 0;
    const ox_VECTOR extent = box.GetSize();
    const float largest = std::max({extent.x, extent.y, extent.z});
    if (!(largest > 0))
        return 0;
    if (flags & 0x1) {
        const ox_VECTOR c = box.GetCenter();
        // Bounds (0,0,0) to (4,2,2) with size 2: largest side 4, scale 0.5, centre (2,1,1), so row
        // 3 becomes (-1,-0.5,-0.5) and the centre maps onto the origin.
        const double scale = size / largest;
        // Translation to the origin, then the uniform scale.
        for (int k = 0; k < 3; ++k)
            out->m[k][k] = scale;
        out->m[3][0] = -c.x * scale;
        out->m[3][1] = -c.y * scale;
        out->m[3][2] = -c.z * scale;
    }
    return 1;
}

// Gathers bounds over every node kind, updating meshes with 0x240. With both pointers null, the
// box is stored in sceneBox_ instead; otherwise only the corners asked for are written and
// sceneBox_ stays as it was.
void ox_SCENE::GetSceneBounds(int includeHidden, ox_VECTOR* outMin, ox_VECTOR* outMax) {
    const ox_BOX box = CollectSceneBounds(includeHidden, 0x240);
    if (!outMin && !outMax) {
        sceneBox_ = box;
        return;
    }
    if (outMin)
        *outMin = {box.min[0], box.min[1], box.min[2]};
    if (outMax)
        *outMax = {box.max[0], box.max[1], box.max[2]};
}

// Meshes and procedurals add their transformed boxCorners rather than every vertex. Only meshes
// check the hidden flag; procedurals, bones and sprites count either way.
ox_BOX ox_SCENE::CollectSceneBounds(int includeHidden, int meshUpdate) {
    ox_BOX box;
    box.SetUnset();
    for (int i = 0; i < nodes_->Count(); ++i) {
        auto* node = At<ox_NODE>(nodes_, i);
        switch (node->NodeType()) {
        case kOxNodeMesh: {
            auto* mesh = static_cast<ox_MESH*>(node);
            if (mesh->vertexCount <= 0 || ((mesh->Flags() & kOxNodeHidden) && !includeHidden))
                break;
            mesh->Update(meshUpdate);
            for (const ox_VECTOR& corner : mesh->boxCorners) {
                ox_VECTOR w;
                mesh->Matrix().TransformPoint(&w, corner);
                box.AddPoint(w);
            }
            break;
        }
        case kOxNodeProcedural: {
            auto* procedural = static_cast<ox_PROCEDURAL*>(node);
            // Procedurals always get 0x20000 added to the flags, as in Pick, and count only when
            // they then have a mesh with vertices.
            procedural->Update(meshUpdate | 0x20000);
            if (!procedural->mesh || procedural->mesh->vertexCount <= 0)
                break;
            for (const ox_VECTOR& corner : procedural->mesh->boxCorners) {
                ox_VECTOR w;
                procedural->Matrix().TransformPoint(&w, corner);
                box.AddPoint(w);
            }
            break;
        }
        case kOxNodeBone: {
            static_cast<ox_BONE*>(node)->AddEndsTo(&box);
            break;
        }
        case kOxNodeSprite: {
            // The two anchor points and the label a fifth of the offset away from the first.
            const auto* sprite = static_cast<const ox_SPRITE*>(node);
            const ox_VECTOR& a = sprite->anchors[0].result;
            box.AddPoint(a);
            box.AddPoint(sprite->anchors[1].result);
            box.AddPoint({a.x + 0.2f * sprite->offset.x, a.y + 0.2f * sprite->offset.y, a.z + 0.2f * sprite->offset.z});
            break;
        }
        default: break;
        }
    }
    // True when the box has no extent on any axis or is inverted; a box flat on only one or two
    // axes does not count.
    const bool point = box.min[0] >= box.max[0] && box.min[1] >= box.max[1] && box.min[2] >= box.max[2];
    if (point) {
        // A box inverted on x is replaced by a default-constructed box before growing. Every
        // camera's eye and target are then added, so a scene without geometry still gets bounds
        // around its cameras.
        if (box.min[0] > box.max[0])
            box = ox_BOX{};
        box.Grow(0.1f);
        for (int i = 0; i < cameras_->Count(); ++i) {
            auto* camera = At<ox_CAMERA>(cameras_, i);
            ox_VECTOR eye, target;
            camera->GetEye(&eye, 1);
            camera->GetTargetPoint(&target, 1);
            box.AddPoint(eye);
            box.AddPoint(target);
        }
    }
    return box;
}
