// The texture faces and coordinates of a mesh channel with the coordinate count to check indices
// against: what the renderers read to map a material channel.
#pragma once

#include <initializer_list>

#include "ox_mesh.h"

struct TMeshTexChannel {
    int32_t** faces = nullptr;
    const float* coords = nullptr;  // (u, v) pairs
    int count = 0;                  // pairs in coords

    /// The channel's arrays (the mesh falls back to channel 0's where it has none of its own);
    /// false when the mesh has no texture coordinates for it.
    bool Load(ox_MESH* mesh, int channel) {
        faces = nullptr;
        coords = nullptr;
        count = 0;
        float* data = nullptr;
        if (!mesh || channel < 0 || !mesh->GetTexChannel(channel, &faces, &data) || !faces || !data)
            return false;
        for (int id : {kOxArrTexCoords + channel, int{kOxArrTexCoords}})
            if (ox_ARRAYDESC* d = mesh->FindArray(id); d && d->data == data) {
                count = mesh->GetArrayCount(d);
                break;
            }
        coords = data;
        return count > 0;
    }
    /// The coordinate index of a face corner (a position in the face's list), or -1.
    [[nodiscard]] int Index(ox_MESH* mesh, int face, int corner) const {
        if (!faces || face < 0 || face >= mesh->faceCount || !faces[face])
            return -1;
        return IndexIn(faces[face], mesh->FaceLength(face), corner);
    }
    /// The same within one face's texture list of the face's length.
    [[nodiscard]] int IndexIn(const int32_t* list, int length, int corner) const {
        if (corner < 0 || corner >= length)
            return -1;
        const int32_t i = list[corner];
        return i >= 0 && i < count ? i : -1;
    }
};
