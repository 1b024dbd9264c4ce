// Function-set type numbers: what kind of node or data an MObject holds. The numbers below
// 1000 are the ones the host reports for these kinds; 1000 and above are this stand-in's own.
#pragma once

class MFn {
public:
    enum Type {
        kInvalid = 0,  // as a filter: no filter
        kBump = 32,
        kShape = 239,
        kCamera = 241,
        kNurbsSurface = 284,
        kMesh = 286,
        kLight = 292,
        kSet = 310,
        kLambert = 352,
        kBlinn = 354,
        kPhong = 355,
        kPhongE = 356,
        kLayeredShader = 357,
        kFileTexture = 476,
        kMeshPolygonComponent = 528,
        kSingleShadingSwitch = 591,
        kDoubleShadingSwitch = 592,
        kTripleShadingSwitch = 593,
        kAnisotropic = 595,
        kSubdiv = 655,
        kLayeredTexture = 758,

        kDependencyNode = 1000,
        kDagNode = 1001,
        kTransform = 1002,
        kWorld = 1003,
        kShadingEngine = 1004,
        kPlace2dTexture = 1005,
        kReflect = 1006,
        kPointLight = 1007,
        kDirectionalLight = 1008,
        kPolyCube = 1009,
        kPolyPlane = 1010,
        kComponent = 1011,
        kSingleIndexedComponent = 1012,
        kData = 1013,
        kNumericData = 1014,
        kAttribute = 1015,
        kPlugin = 1016,
    };
};
