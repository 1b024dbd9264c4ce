// The scene behind the Softimage stand-in, shared by its source files.
#pragma once

#include "saa_host.h"
#include "softimage/saa.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace siimpl {

struct Corner {
    int point = 0;
    std::array<double, 3> normal{0, 0, 1};
    std::map<uint32_t, std::array<float, 2>> uv;  // texture id -> (u, v)
};

struct Polygon {
    std::vector<Corner> corners;
    uint32_t material = 0;
};

struct Triangle {
    int polygon;
    int corners[3];  // corner numbers within the polygon
};

struct Element {
    int chapter = 0;
    std::string name, prefix;
    // models
    std::vector<std::array<double, 3>> points;
    std::vector<Polygon> polygons;
    float translation[3] = {};
    float scaling[3] = {1, 1, 1};
    std::vector<uint32_t> globalTextures;
    std::vector<uint32_t> materials;            // materials related to the model
    bool triangulated = false;
    uint32_t triangulation = 0;                 // number of the open triangulation
    std::vector<Triangle> triangles;
    // materials
    float diffuse[3] = {0.7f, 0.7f, 0.7f};
    std::vector<uint32_t> localTextures;
    // textures
    std::string picture;
    float factors[9] = {};                      // diffuse, roughness, reflection, transparency,
                                                // ambient, refmap, specular, anim, blending
    int alternate[2] = {};
    int interpolate = 0;
    int mapping = 0;
};

enum Factor { kDiffuse, kRoughness, kReflection, kTransparency, kAmbient, kRefMap, kSpecular, kAnim, kBlending };

struct Host {
    uint32_t nextId = 1;
    std::map<uint32_t, Element> elements;
    std::vector<uint32_t> order;                // creation order of live elements
    std::vector<uint32_t> selection;
    int initResult = 0;
    std::vector<std::string> failOnce;
    std::vector<sihost::CallRecord> calls;
    std::vector<std::string> log;
    int offThreadCalls = 0;
    uint32_t sceneId = 1;

    uint32_t NewId() {
        uint32_t id = nextId++;
        if (id == 0xFFFFFFFFu)   // -1 marks the bridge's own entries
            id = nextId++;
        return id;
    }
};

Host& State();
void Log(const std::string& line);
/// Registers a dialog-item callback (at most 16 per item and event); an SDK result code.
int AddItemCallback(void* item, int event, SAA_DialogCallback callback, void* data);
/// The record of a live element.
SAA_Elem ElementRecord(uint32_t id);

}  // namespace siimpl
