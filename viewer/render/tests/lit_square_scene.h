#pragma once

#include "ox_light.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_scene.h"

// A red square of side 2 at z = -5, a little off the view axis, under a point light at the eye:
// the scene the render tests draw. With announceMaterial the material reports its change before
// the mesh takes it.
inline MATERIAL3D* AddLitRedSquare(ox_SCENE* scene, bool announceMaterial) {
    MATERIAL3D* m = scene->CreateMaterial();
    m->ambient = {0, 0, 0};
    m->diffuse = {1, 0, 0};
    m->specular = {0, 0, 0};
    m->emissive = {0, 0, 0};
    if (announceMaterial)
        m->OnChanged(0);
    ox_MESH* mesh = scene->CreateMesh();
    mesh->SetVertexCount(4, 0);
    const float cx = 0.13f, cy = 0.07f;
    mesh->vertices[0] = {cx - 1, cy - 1, -5};
    mesh->vertices[1] = {cx + 1, cy - 1, -5};
    mesh->vertices[2] = {cx + 1, cy + 1, -5};
    mesh->vertices[3] = {cx - 1, cy + 1, -5};
    mesh->SetFaceCount(2, 3, 0);
    const int order[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int f = 0; f < 2; ++f)
        for (int k = 0; k < 3; ++k)
            mesh->faces[f][k] = order[f][k];
    mesh->material = m;
    ox_LIGHT* light = scene->CreateLight();
    light->kind = kOxLightPoint;
    light->position = {0, 0, 0};
    light->colour = {1, 1, 1};
    light->OnChanged(0);
    return m;
}
