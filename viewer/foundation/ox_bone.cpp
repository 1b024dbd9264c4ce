// Bones: segments with a display colour whose node matrices drive skinned meshes.
#include <cmath>
#include <new>

#include "ox_math.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_scenelink.h"

// Random colour for a new bone. The target list exists only when the scene API does, and the
// target methods treat a null list as empty.
ox_BONE::ox_BONE(ox_SCENE* scene) : ox_NODE(kOxNodeBone, scene) {
    // Random colours come from the engine's own generator: values stay within [0, 1] whatever the
    // C library's RAND_MAX.
    colour = {OxRandom01(), OxRandom01(), OxRandom01()};
    if (OX_API* api = OxSceneApi())
        targets = api->CreateList();
}

// nothrow makes this return null rather than throw when allocation fails.
ox_BONE* ox_BONE::Create(ox_SCENE* scene) { return new (std::nothrow) ox_BONE(scene); }

int ox_BONE::Destroy() { return OxDestroySceneNode(this); }

void ox_BONE::Delete(int flags) {
    // The field is cleared before Release, so nothing reached during the release finds the list
    // still set.
    if (targets) {
        ox_LIST* list = targets;
        targets = nullptr;
        list->Release();
    }
    ox_NODE::Delete(flags);
}

// Property 103 is the colour, read as three floats from the pointer in value. A null pointer
// returns 0 and leaves the colour unchanged. Other ids go to ox_NODE.
int ox_BONE::SetProperty(int id, intptr_t value) {
    if (id != 103)
        return ox_NODE::SetProperty(id, value);
    if (!value)
        return 0;
    const auto* c = reinterpret_cast<const float*>(value);
    colour = {c[0], c[1], c[2]};
    return 1;
}

// Writes the colour as three floats into out; a null out returns 0.
intptr_t ox_BONE::GetProperty(int id, void* out) {
    if (id != 103)
        return ox_NODE::GetProperty(id, out);
    if (!out)
        return 0;
    auto* c = static_cast<float*>(out);
    c[0] = colour.x;
    c[1] = colour.y;
    c[2] = colour.z;
    return 1;
}

int ox_BONE::OnChanged(int what) {
    // Only a bone with a pivot tells its scene it moved, and it does so before the base handling.
    if (pivot_)
        OxSceneBoneMoved(ownerScene_, this);
    return ox_NODE::OnChanged(what);
}

// The glyph: from the start, four points a tenth of the length along the bone and a tenth to
// either side, then the end; twelve segments between them.
const int ox_BONE::kGlyphSegments[12][2] = {{4, 0}, {4, 1}, {4, 2}, {4, 3}, {0, 5}, {1, 5},
                                           {2, 5}, {3, 5}, {0, 1}, {1, 3}, {3, 2}, {2, 0}};

// Fills out[0..3] with the side points and out[4..5] with the ends, all in world space, matching
// kGlyphSegments. For example, a bone from (0,0,0) to (0,10,0) gets h = 1 and side points (±1, 1,
// ±1) before matrix_.
int ox_BONE::GlyphPoints(ox_VECTOR out[6]) const {
    ox_VECTOR d = {end.x - start.x, end.y - start.y, end.z - start.z};
    const float length = d.Length();
    // Zero and NaN lengths both fail this test, so no glyph is built.
    if (!(length > 0))
        return 0;
    d.Normalize();
    // Rotation taking +y onto d, then the start, then the node matrix.
    ox_VECTOR axis;
    const ox_VECTOR up = {0, 1, 0};
    OxVectorCross(&axis, &up, &d);
    ox_MATRIX turn;
    // A tiny axis means d is parallel to ±y. Straight up needs no turn, and straight down is
    // flipped by π about z.
    if (axis.Length() > 1e-6f) {
        // Clamping d.y keeps acos defined when rounding pushes it past ±1.
        ox_AXISROTATION r = {0, 0, 0, axis.x, axis.y, axis.z, static_cast<float>(std::acos(std::fmax(-1.0f, std::fmin(1.0f, d.y))))};
        turn.SetAxisRotation(r);
    } else {
        turn.SetIdentity();
        if (d.y < 0)
            turn.SetRotationZ(3.141592653589793);
    }
    turn.m[3][0] = start.x;
    turn.m[3][1] = start.y;
    turn.m[3][2] = start.z;
    ox_MATRIX frame;
    // frame takes a glyph-local point through turn first and then the node matrix.
    ox_MATRIX::Multiply(&frame, turn, matrix_);
    const float h = 0.1f * length;
    const ox_VECTOR local[4] = {{h, h, h}, {-h, h, h}, {h, h, -h}, {-h, h, -h}};
    for (int i = 0; i < 4; ++i)
        frame.TransformPoint(&out[i], local[i]);
    matrix_.TransformPoint(&out[4], start);
    matrix_.TransformPoint(&out[5], end);
    return 1;
}

int ox_BONE::Pick(ox_PICK* pick) {
    ox_SCENE* scene = ownerScene_;
    ox_VECTOR world[6];
    // Fails for a null pick, a bone without a scene, a hidden bone, or a zero-length bone.
    if (!pick || !scene || (flags_ & kOxNodeHidden) || !GlyphPoints(world))
        return 0;
    // The glyph's corners in view space with their clip codes: a segment leaving the view (through
    // the near plane above all, where projecting would mirror it) is clipped before the hit test.
    ox_PROJECTOR* projector = scene->Projector();
    ox_CLIPVERTEX view[6] = {};
    for (int i = 0; i < 6; ++i) {
        ox_VECTOR v;
        scene->WorldToView(&world[i], &v, 1);
        view[i].x = v.x, view[i].y = v.y, view[i].z = v.z;
        view[i].clipCode = projector ? projector->ClipCode(v) : 0;
    }
    int hit = 0;
    for (const auto& s : kGlyphSegments) {
        ox_CLIPVERTEX a = view[s[0]], b = view[s[1]];
        // A code above 3 means some clip bit is set. Such a segment is clipped, and it is skipped
        // when there is no projector or nothing remains.
        if ((a.clipCode > 3 || b.clipCode > 3) && (!projector || !projector->ClipLine(&a, &b)))
            continue;
        hit |= scene->PickSegment(scene->ViewToPixels({a.x, a.y, a.z}), scene->ViewToPixels({b.x, b.y, b.z}), pick->x,
                                  pick->y, &pick->depth);
    }
    // A hit from any of the twelve segments counts, and index and kind are reset to 0.
    if (hit) {
        pick->index = 0;
        pick->kind = 0;
    }
    return hit;
}

void ox_BONE::Join() {
    // Maps a point from another bone's frame to world space and then into this bone's frame.
    auto otherEnd = [this](const ox_BONE* other, const ox_VECTOR& point, ox_VECTOR* out) {
        ox_VECTOR world;
        other->Matrix().TransformPoint(&world, point);
        ox_MATRIX inverse;
        ox_MATRIX::InvertAffine(&inverse, matrix_);
        inverse.TransformPoint(out, world);
    };
    if ((boneFlags & kOxBoneJoinParent) && parent_ && parent_->NodeType() == kOxNodeBone) {
        const auto* parent = static_cast<const ox_BONE*>(parent_);
        otherEnd(parent, parent->end, &start);
    }
    // Only the first bone child sets the end; children that are not bones are passed over.
    if (boneFlags & kOxBoneJoinChild)
        for (const ox_NODE* child = firstChild_; child; child = child->NextSibling())
            if (child->NodeType() == kOxNodeBone) {
                const auto* first = static_cast<const ox_BONE*>(child);
                otherEnd(first, first->start, &end);
                break;
            }
}

intptr_t ox_BONE::AddTarget(ox_MESH* mesh) {
    if (!targets || !mesh)
        return 0;
    // A mesh already in the list is not added again; its pointer is returned as the result.
    if (targets->IndexOf(mesh) >= 0)
        return reinterpret_cast<intptr_t>(mesh);
    return targets->Add(mesh);
}

int ox_BONE::GetTargetCount() { return targets ? targets->GetCount() : 0; }
ox_MESH* ox_BONE::GetTarget(int index) { return targets ? static_cast<ox_MESH*>(targets->Get(index)) : nullptr; }

// Only the two ends are added to the box, not the glyph's side points.
void ox_BONE::AddEndsTo(ox_BOX* box) const {
    ox_VECTOR w;
    matrix_.TransformPoint(&w, start);
    box->AddPoint(w);
    matrix_.TransformPoint(&w, end);
    box->AddPoint(w);
}
