// The command-sequence local and the mesh edit it opens: Modeler commands by text, and the scan,
// read and vertex-map operations on the current object.
#pragma once

#include <cstdint>

using LWPntID = void*;
using LWPolID = void*;

/// Four-character codes, first character most significant.
constexpr uint32_t LWID4(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}
constexpr uint32_t kLWPolyFace = LWID4('F', 'A', 'C', 'E');
constexpr uint32_t kLWPolyPatch = LWID4('P', 'T', 'C', 'H');
constexpr uint32_t kLWVMapTexture = LWID4('T', 'X', 'U', 'V');

// Error codes of commands and edits.
constexpr int kLWErrNone = 0;
constexpr int kLWErrUnknownCommand = 1;  // not a command of this host
constexpr int kLWErrBadArguments = 2;    // wrong count, bad quoting, or a name that does not exist
constexpr int kLWErrFailed = 3;          // the command could not run (nothing to undo, no object)

// Layer modes of scans and counts.
constexpr int kLWLayersForeground = 1;
// Count modes.
constexpr int kLWCountAll = 0;
constexpr int kLWCountSelected = 1;
// Selection modes of begin and done.
constexpr int kLWSelectionNone = 0;
constexpr int kLWSelectionUser = 1;

struct LWPolygonInfo {
    LWPolID pol;
    int layerNum;
    int flags;                  // bit 0: selected
    int numPnts;
    const LWPntID* points;      // numPnts ids, valid until the next change of the object
    const char* surface;
    uint32_t type;              // kLWPolyFace or kLWPolyPatch
};

struct LWPointInfo {
    LWPntID pnt;
    int layerNum;
    int flags;
    double position[3];
};

/// A polygon scan's callback: a non-zero result stops the scan.
using LWPolyScanFunc = int (*)(void* userData, const LWPolygonInfo* info);

/// One open mesh edit. Every operation checks the ids it is given against the host's tables: an id
/// the object does not hold gives null or an error, never a read through it.
struct LWMeshEditOp {
    void* state;
    int layerNum;
    /// Ends the edit: error kLWErrNone keeps its changes, any other value discards them. Later
    /// calls on the record do nothing. Returns the error code given.
    int (*done)(void* state, int error, int selMode);
    /// Calls fn for the polygons of the layers (kLWLayersForeground) in order. Returns the first
    /// non-zero callback result, else 0.
    int (*polyScan)(void* state, LWPolyScanFunc fn, void* userData, int layerMode);
    const LWPolygonInfo* (*polyInfo)(void* state, LWPolID pol);
    const LWPointInfo* (*pointInfo)(void* state, LWPntID pnt);
    /// Polygons of the layers, all or only the selected ones.
    int (*polyCount)(void* state, int layerMode, int countMode);
    /// Selects the vertex map of that type and name for pointVPGet; its id, or null (then no map
    /// is selected).
    void* (*pointVSelect)(void* state, uint32_t type, const char* name);
    /// The selected map's value of the point on that polygon (dim floats into values): 1 when set,
    /// 0 when not (values zeroed) or on a bad id.
    int (*pointVPGet)(void* state, LWPntID pnt, LWPolID pol, float* values);
    /// Sets the point's value on that polygon in the map of that type and name, creating a map of
    /// dimension dim (2 for kLWVMapTexture) when none exists. 1, or 0 on a bad id or dimension.
    int (*pointVPSet)(void* state, LWPntID pnt, LWPolID pol, uint32_t type, const char* name, int dim,
                      const float* values);
};

/// The local record of a "CommandSequence" activation: six pointer-sized fields. Modules may copy
/// it and use the copy for as long as they stay loaded.
struct LWModCommand {
    void* data;
    /// Runs one Modeler command: words, or double-quoted texts with \" and \\. kLWErrNone or an
    /// error code; a failed command changes nothing.
    int (*evaluate)(void* data, const char* command);
    /// Opens a mesh edit of the current object; null while another edit is open. Point and
    /// polygon buffers are not used by this host.
    LWMeshEditOp* (*editBegin)(void* data, int pointBuffer, int polygonBuffer, int selMode);
    void* reserved[3];
};
static_assert(sizeof(LWModCommand) == 6 * sizeof(void*));
