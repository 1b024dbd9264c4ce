#include "CvMaxApply.h"

// TODO: the returned UVs and materials are not applied yet; both answer as if they were.
int CvMaxApplyUVs(CvScene*) {
    return 1;
}

int CvMaxUpdateMaterials(CvScene*) {
    return 1;
}
