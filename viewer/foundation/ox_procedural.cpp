// Procedural nodes: a mesh their generator makes on demand, kept in step with the node.
#include <new>

#include "ox_list.h"
#include "ox_mesh.h"
#include "ox_scene.h"

namespace {

// Asking Update for either bit makes it build the mesh when none exists; clearing kNeedMesh
// through ClearValid deletes the mesh, and the next such Update generates it again.
constexpr int kNeedMesh = 0x20000;
constexpr int kNeedBounds = 0x200;
constexpr int kMovedBits = 0xFDE6;

}  // namespace

ox_PROCEDURAL* ox_PROCEDURAL::Create(ox_SCENE* scene) { return new (std::nothrow) ox_PROCEDURAL(scene); }

int ox_PROCEDURAL::Destroy() { return OxDestroySceneNode(this); }

// The generator pointer is nulled before Release, so code run during the release finds no
// generator on this node; the mesh then leaves the scene list before the base Delete.
void ox_PROCEDURAL::Delete(int flags) {
    if (generator) {
        ox_GENERATOR* g = generator;
        generator = nullptr;
        g->Release();
    }
    DropMesh();
    ox_NODE::Delete(flags);
}

// The mesh leaves the scene's mesh list before it is deleted, so no list keeps a freed entry.
void ox_PROCEDURAL::DropMesh() {
    if (!mesh)
        return;
    ox_MESH* m = mesh;
    mesh = nullptr;
    if (ox_PTRLIST* meshes = ownerScene_ ? ownerScene_->Meshes() : nullptr)
        if (const int i = meshes->IndexOf(m); i >= 0)
            meshes->RemoveAt(i);
    m->Delete(1);
}

intptr_t ox_PROCEDURAL::GetProperty(int id, void* out) { return id == 104 ? 1 : ox_NODE::GetProperty(id, out); }

// On a move (bit 0x4) the node and its mesh are invalidated, and the mesh is given the node's
// matrix again so the generated geometry follows the node.
int ox_PROCEDURAL::OnChanged(int what) {
    if (what & 0x4) {
        Invalidate(kMovedBits);
        if (mesh) {
            mesh->SetMatrix(&matrix_);
            mesh->MatrixChanged();
        }
    }
    return 0;
}

int ox_PROCEDURAL::Update(int flags) {
    if ((flags & (kNeedMesh | kNeedBounds)) && !mesh && generator) {
        generator->node = this;
        ox_MESH* made = ox_MESH::Create(ownerScene_, nullptr);  // a list pool of its own
        if (!made)
            return 0;
        made->SetFlags(made->Flags() | kOxNodeNoSceneCommands);
        made->SetMatrix(&matrix_);
        // A mesh the scene cannot list is deleted at once, so mesh never holds an unlisted mesh
        // and the generator never fills one.
        if (ownerScene_ && ownerScene_->Meshes()->Add(made) < 0) {
            made->Delete(1);
            return 0;
        }
        mesh = made;
        generator->Generate(made);
        if (material)
            made->SetProperty(302, reinterpret_cast<intptr_t>(material));
        if (ownerScene_) {
            ownerScene_->SetUpNewMesh(made);
            ownerScene_->AddFlags(kOxSceneViewBoundsStale);
        }
    }
    // Without a generator nothing else is brought up to date and 0 is returned, even for flags
    // that do not concern the mesh.
    if (!generator)
        return 0;
    if ((flags & kNeedBounds) && mesh) {
        if (!(mesh->ValidFlags() & kOxMeshBounds))
            mesh->Update(kNeedBounds);
        objectBounds_ = mesh->ObjectBounds();
    }
    // The node's own view matrix is computed first, because the mesh is then updated from that
    // same matrix.
    if ((flags & kOxValidViewMatrix) && !(validFlags_ & kOxValidViewMatrix)) {
        ox_NODE::Update(kOxValidViewMatrix);
        if (mesh) {
            mesh->SetMatrix(&matrix_);
            mesh->Update(kOxValidViewMatrix);
        }
    }
    // The base Update gets only the bits not handled above.
    ox_NODE::Update(flags & ~(kNeedMesh | kNeedBounds | kOxValidViewMatrix));
    return 1;
}

// Because ClearValid runs last, invalidating kNeedMesh deletes the mesh after it has been told of
// the change.
int ox_PROCEDURAL::Invalidate(int flags) {
    ox_NODE::Invalidate(flags);
    if (mesh)
        mesh->Invalidate(flags);
    ClearValid(flags);
    return 0;
}

int ox_PROCEDURAL::ClearValid(int flags) {
    if (flags & kNeedMesh)
        DropMesh();
    ox_NODE::ClearValid(flags);
    return 1;
}

int ox_PROCEDURAL::GetDrawFlags(int, int) { return 0x20240; }
int ox_PROCEDURAL::Pick(ox_PICK*) { return 0; }

// Forces generation first; 0 when there is no generator or the mesh could not be made or listed.
int ox_PROCEDURAL::Convert(ox_CONVERT* request) {
    Update(kNeedMesh);
    return mesh ? mesh->Convert(request) : 0;
}

int ox_PROCEDURAL::ReleaseConversion(ox_CONVERT* request) { return mesh ? mesh->ReleaseConversion(request) : 0; }

int ox_PROCEDURAL::GeneratorCommand(intptr_t argument) { return generator ? generator->Command(argument, this) : 0; }
