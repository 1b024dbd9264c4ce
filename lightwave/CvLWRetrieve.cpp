// Retrieving UVs and painted textures from the paint application.
#include "CvLWPlugin.h"

void CvLWRetrieveUVsButton(LWControlID, void*) {
    // TODO: read the correspondence file and write the returned UVs.
    CvLWRunAction([] {});
}

void CvLWRetrieveTexturesButton(LWControlID, void*) {
    // TODO: ask the application to save and assign the painted files.
    CvLWRunAction([] {});
}
