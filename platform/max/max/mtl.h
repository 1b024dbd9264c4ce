// Materials and maps: the material base, the standard material, composites, bitmap and procedural
// maps with their placement, and the scene's material library.
#pragma once

#include "max/object.h"

#include <string>

// Map slots of the standard material.
constexpr int ID_AM = 0;
constexpr int ID_DI = 1;
constexpr int ID_SP = 2;
constexpr int ID_SH = 3;
constexpr int ID_SS = 4;
constexpr int ID_SI = 5;
constexpr int ID_OP = 6;
constexpr int ID_FI = 7;
constexpr int ID_BU = 8;
constexpr int ID_RL = 9;
constexpr int ID_RR = 10;
constexpr int ID_DP = 11;
constexpr int STD_NUM_MAPS = 12;

// Class ids (first word; the second is 0) of the host's own materials and maps.
constexpr ULONG DMTL_CLASS_ID = 2;
constexpr ULONG MULTI_CLASS_ID = 0x200;
constexpr ULONG TOPBOTTOM_CLASS_ID = 0x100;
constexpr ULONG DOUBLESIDED_CLASS_ID = 0x210;
constexpr ULONG BLEND_CLASS_ID = 0x250;
constexpr ULONG BMTEX_CLASS_ID = 0x240;

class Texmap;

class MtlBase : public ReferenceTarget {
public:
    const char* GetName() const { return name_.c_str(); }
    void SetName(const char* name) { name_ = name ? name : ""; }

private:
    std::string name_;
};

/// Sub-material and map slot indices outside the table give null and change nothing.
class Mtl : public MtlBase {
public:
    SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
    virtual int NumSubMtls() { return 0; }
    virtual Mtl* GetSubMtl(int) { return nullptr; }
    virtual void SetSubMtl(int, Mtl*) {}
    virtual BOOL IsMultiMtl() { return FALSE; }
    virtual int VPDisplaySubMtl() { return -1; }
    virtual int NumSubTexmaps() { return 0; }
    virtual Texmap* GetSubTexmap(int) { return nullptr; }
    virtual void SetSubTexmap(int, Texmap*) {}
    virtual int SubTexmapOn(int) { return 0; }
};

class StdMat : public Mtl {
public:
    virtual void SetFaceMap(BOOL on) = 0;
    virtual void SetTwoSided(BOOL on) = 0;
    virtual void SetWire(BOOL on) = 0;
    virtual BOOL GetFaceMap() = 0;
    virtual BOOL GetTwoSided() = 0;
    virtual BOOL GetWire() = 0;
    virtual void SetAmbient(Color c, TimeValue t) = 0;
    virtual void SetDiffuse(Color c, TimeValue t) = 0;
    virtual void SetSpecular(Color c, TimeValue t) = 0;
    virtual void SetShininess(float v, TimeValue t) = 0;
    virtual void SetSelfIllum(float v, TimeValue t) = 0;
    virtual void SetSelfIllumColorOn(BOOL on) = 0;
    virtual void SetSelfIllumColor(Color c, TimeValue t) = 0;
    virtual void SetOpacity(float v, TimeValue t) = 0;
    virtual Color GetAmbient(TimeValue t) = 0;
    virtual Color GetDiffuse(TimeValue t) = 0;
    virtual Color GetSpecular(TimeValue t) = 0;
    virtual float GetShininess(TimeValue t) = 0;
    virtual float GetSelfIllum(TimeValue t) = 0;
    virtual BOOL GetSelfIllumColorOn() = 0;
    virtual Color GetSelfIllumColor(TimeValue t) = 0;
    virtual float GetOpacity(TimeValue t) = 0;
    virtual void EnableMap(int id, BOOL on) = 0;
    virtual BOOL MapEnabled(int id) = 0;
};

class StdMat2 : public StdMat {};

/// A new standard material with the host's defaults.
StdMat2* NewDefaultStdMat();

class UVGen {
public:
    virtual ~UVGen() = default;
    virtual float GetUScl(TimeValue t) = 0;
    virtual float GetVScl(TimeValue t) = 0;
    virtual float GetUOffs(TimeValue t) = 0;
    virtual float GetVOffs(TimeValue t) = 0;
    virtual float GetAng(TimeValue t) = 0;
    virtual float GetUAng(TimeValue t) = 0;
    virtual float GetVAng(TimeValue t) = 0;
    virtual float GetWAng(TimeValue t) = 0;
};

class Texmap : public MtlBase {
public:
    SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
};

class BitmapTex : public Texmap {
public:
    virtual const char* GetMapName() = 0;
    virtual void SetMapName(const char* name) = 0;
    virtual UVGen* GetTheUVGen() = 0;
};

BitmapTex* NewDefaultBitmapTex();

/// The scene's material library.
class MtlBaseList {
public:
    virtual ~MtlBaseList() = default;
    virtual int Count() = 0;
    virtual MtlBase* operator[](int i) = 0;
    /// The index of m, or -1.
    virtual int FindMtl(MtlBase* m) = 0;
};
