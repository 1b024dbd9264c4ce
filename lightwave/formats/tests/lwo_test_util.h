// Builders of LightWave object files for the tests.
#pragma once

#include "lw_test_util.h"

/// A chunk: id, 32-bit size, contents, a pad byte after odd contents.
inline std::vector<uint8_t> LwoChunk(const char* id, const std::vector<uint8_t>& body) {
    Bytes b(true);
    b.Text(std::string(id, 4)).U32(static_cast<uint32_t>(body.size())).Raw(body);
    if (body.size() % 2 != 0)
        b.U8(0);
    return b.data;
}

/// A sub-chunk: id, 16-bit size, contents.
inline std::vector<uint8_t> LwoSub(const char* id, const std::vector<uint8_t>& body) {
    return Bytes(true).Text(std::string(id, 4)).U16(static_cast<uint32_t>(body.size())).Raw(body).data;
}

/// FORM of the type around the chunks, its size counting the type and the chunks.
inline std::vector<uint8_t> LwoForm(const char* type, std::initializer_list<std::vector<uint8_t>> chunks) {
    Bytes body(true);
    body.Text(std::string(type, 4));
    for (const auto& c : chunks)
        body.Raw(c);
    return Bytes(true).Text("FORM").U32(static_cast<uint32_t>(body.Size())).Raw(body.data).data;
}

/// The same, for chunks made in a loop.
inline std::vector<uint8_t> LwoForm(const char* type, const std::vector<std::vector<uint8_t>>& chunks) {
    Bytes body(true);
    body.Text(std::string(type, 4));
    for (const auto& c : chunks)
        body.Raw(c);
    return Bytes(true).Text("FORM").U32(static_cast<uint32_t>(body.Size())).Raw(body.data).data;
}

inline std::vector<uint8_t> LwoPoints(std::initializer_list<CvVector3> points) {
    Bytes b(true);
    for (const CvVector3& p : points)
        b.F32(p.x).F32(p.y).F32(p.z);
    return LwoChunk("PNTS", b.data);
}

/// LWO2 polygons of type FACE with two-byte indexes.
inline std::vector<uint8_t> LwoFaces(std::initializer_list<std::vector<uint16_t>> polygons) {
    Bytes b(true);
    b.Text("FACE");
    for (const auto& p : polygons) {
        b.U16(static_cast<uint32_t>(p.size()));
        for (uint16_t v : p)
            b.U16(v);
    }
    return LwoChunk("POLS", b.data);
}

inline std::vector<uint8_t> LwoLayer(uint16_t number, const std::string& name) {
    return LwoChunk("LAYR", Bytes(true).U16(number).U16(0).F32(0).F32(0).F32(0).S0(name).data);
}

inline std::vector<uint8_t> LwoStrings(const char* id, std::initializer_list<std::string> texts) {
    Bytes b(true);
    for (const auto& t : texts)
        b.S0(t);
    return LwoChunk(id, b.data);
}

/// PTAG of the type: (polygon, tag) pairs.
inline std::vector<uint8_t> LwoPolygonTags(const char* type, std::initializer_list<std::pair<uint16_t, uint16_t>> pairs) {
    Bytes b(true);
    b.Text(type);
    for (const auto& p : pairs)
        b.U16(p.first).U16(p.second);
    return LwoChunk("PTAG", b.data);
}
