// The UV modifier "Flatmap": holds the UVs an application sent back for one node and writes them
// into one map channel of the mesh at every evaluation; saved and loaded with the scene.
#pragma once

#include "max/object.h"

#include <cstdint>

class CvModel;

inline constexpr int32_t MERCATOR_VERSION = 1;
inline constexpr USHORT MERCATOR_VERSION_CHUNK = 1020;
inline constexpr USHORT MERCATOR_UV_CHUNK = 1021;
inline constexpr USHORT MERCATOR_FACE_CHUNK = 1022;

/// Three indices into the modifier's UV table, one entry per mesh face.
struct MercatorFace {
    int32_t index[3] = {0, 0, 0};
};

class Mercator : public Modifier {
public:
    /// An empty modifier (no channel yet, both tables empty).
    Mercator();
    ~Mercator() override;

    void GetClassName(const char*& name) override { name = "Flatmap"; }
    Class_ID ClassID() override;
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    void DeleteThis() override { delete this; }
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    IOResult Save(ISave* isave) override;
    /// IO_OK; IO_ERROR for a later version or data that does not fit (a corner count other than
    /// 3, an index outside the UV table, a channel outside 0-99); the failing read's result when
    /// the data ends early. The tables are emptied first.
    IOResult Load(ILoad* iload) override;
    RefResult NotifyRefChanged(Interval, ReferenceTarget*, PartID&, RefMessage) override { return REF_SUCCEED; }
    ReferenceTarget* Clone(RemapDir& remap) override;
    const char* GetObjectName() override { return "Flatmap"; }
    /// Never valid: the stack below is not cached on the modifier's behalf.
    Interval LocalValidity(TimeValue) override { return NEVER; }
    DWORD ChannelsUsed() override;
    DWORD ChannelsChanged() override;
    void NotifyInputChanged(Interval, PartID, RefMessage, ModContext*) override {}
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    Class_ID InputType() override { return mapObjectClassID; }

    /// Fills the channel and both tables from a returned model: the channel from its UV set name,
    /// one entry per face from its first three corners as (u, 1 - v, 0), equal triples shared.
    /// 0, changing nothing, for a null model or a UV set name that is not a channel number 0-99.
    int SetUVs(CvModel* model);

    /// Writes the channel into the mesh (what an evaluation does to its triangle mesh). When the
    /// mesh does not take the channel's sizes, the channel is left empty and the debug log says so
    /// (once per modifier).
    void WriteChannel(Mesh& mesh) const;

    int32_t GetChannel() const { return channel; }
    const Tab<UVVert>& GetUVTable() const { return uvTable; }
    const Tab<MercatorFace>& GetFaceTable() const { return faceTable; }

    /// The host interface while any Mercator is being edited, else null.
    static IObjParam* editInterface;

private:
    HWND rollupWindow = nullptr;
    mutable bool refusalReported = false;
    int32_t channel = 1;
    Tab<UVVert> uvTable;
    Tab<MercatorFace> faceTable;
};
