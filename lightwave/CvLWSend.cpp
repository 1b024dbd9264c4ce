// Sending the current object to the paint application.
#include "CvLWPlugin.h"

void CvLWPaintButton(LWControlID, void*) {
    // TODO: build the exchange model and send it; the paint project format is not built yet.
    CvLWRunAction([] {});
}
