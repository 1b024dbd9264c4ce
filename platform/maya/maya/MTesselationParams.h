// Settings of NURBS tessellation (MFnNurbsSurface::tesselate).
//
// How each setting acts in this host:
// - kTriangleCount: an even parameter grid, its u:v split following the surface's extent, with
//   at least triangleCount() triangles (also after poles collapse).
// - kStandardFit: every span starts as one segment per direction and is split in halves while a
//   segment's chord height exceeds stdChordHeightRatio() of its chord length, or (with the
//   kUseChordHeight flag) exceeds stdFractionalTolerance() of the surface's bounding-box
//   diagonal, or the chord is longer than 3DDelta() of that diagonal; never below
//   stdMinEdgeLength() and at most 64 segments per span.
// - kGeneralFormat: uNumber()/vNumber() segments per surface or per span, by isoparm type (0
//   evenly in 3D, 1 evenly in parameter, 2 and 3 per span); kUseChordHeightRatio then splits
//   segments as in the standard fit with chordHeightRatio().
// - kControlPoints: one isoparm per control point (at the Greville abscissae).
// - Output kTriangles splits each grid quad along one diagonal (with kUseEdgeSwapping, the
//   shorter one); kQuads keeps the quads. Points that meet (poles, closed seams) are merged and
//   faces that collapse are dropped or lose their repeated corner.
#pragma once

class MTesselationParams {
public:
    enum TesselationFormat { kTriangleCount = 0, kStandardFit = 1, kGeneralFormat = 2, kControlPoints = 3 };
    enum OutputType { kTriangles = 0, kQuads = 1 };
    enum IsoparmType { kSurface3DEquiSpaced = 0, kSurfaceEquiSpaced = 1, kSpanEquiSpaced = 2, kSpanBestGuess = 3 };
    enum SubdivisionType { kUseChordHeight = 0, kUseChordHeightRatio = 1, kUseEdgeSwapping = 8 };

    MTesselationParams(TesselationFormat format = kStandardFit, OutputType outputType = kTriangles);

    void setFormatType(TesselationFormat format) { format_ = format; }
    void setOutputType(OutputType type) { output_ = type; }
    void setTriangleCount(int count) { triangleCount_ = count; }
    void setStdChordHeightRatio(double ratio) { stdChordHeightRatio_ = ratio; }
    void setStdFractionalTolerance(double tolerance) { stdFractionalTolerance_ = tolerance; }
    void setStdMinEdgeLength(double length) { stdMinEdgeLength_ = length; }
    void set3DDelta(double delta) { delta3D_ = delta; }
    void setUNumber(int n) { uNumber_ = n; }
    void setVNumber(int n) { vNumber_ = n; }
    void setChordHeightRatio(double ratio) { chordHeightRatio_ = ratio; }
    void setSubdivisionFlag(SubdivisionType flag, bool on);
    void setUIsoparmType(IsoparmType type) { uIsoparm_ = type; }
    void setVIsoparmType(IsoparmType type) { vIsoparm_ = type; }

    TesselationFormat formatType() const { return format_; }
    OutputType outputType() const { return output_; }
    int triangleCount() const { return triangleCount_; }
    double stdChordHeightRatio() const { return stdChordHeightRatio_; }
    double stdFractionalTolerance() const { return stdFractionalTolerance_; }
    double stdMinEdgeLength() const { return stdMinEdgeLength_; }
    double delta3D() const { return delta3D_; }
    int uNumber() const { return uNumber_; }
    int vNumber() const { return vNumber_; }
    double chordHeightRatio() const { return chordHeightRatio_; }
    bool subdivisionFlag(SubdivisionType flag) const;
    IsoparmType uIsoparmType() const { return uIsoparm_; }
    IsoparmType vIsoparmType() const { return vIsoparm_; }

private:
    TesselationFormat format_;
    OutputType output_;
    int triangleCount_ = 200;
    double stdChordHeightRatio_ = 0.1;
    double stdFractionalTolerance_ = 0.01;
    double stdMinEdgeLength_ = 0.0001;
    double delta3D_ = 0.1;
    int uNumber_ = 3;
    int vNumber_ = 3;
    double chordHeightRatio_ = 0.1;
    unsigned int flags_ = 0;
    IsoparmType uIsoparm_ = kSpanEquiSpaced;
    IsoparmType vIsoparm_ = kSpanEquiSpaced;
};
