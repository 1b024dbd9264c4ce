// What the tracer keeps per mesh while it renders.
#pragma once

#include <vector>

#include "ox_math.h"
#include "ox_raytracer.h"

class ox_MESH;

struct TRayTracer::MeshData {
    ox_MESH* mesh = nullptr;
    TRayTable<ox_VECTOR> world;  // the vertices in world space
};
