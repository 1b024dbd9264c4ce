// Stream kinds by URL prefix, tried in this order; a URL that matches none is a file path.
#include "CvIOKind.h"
#include "CvIOMemory_internal.h"
#include "CvIOSocket_internal.h"

static const CvIOKindEntry kKinds[] = {
    {"memory:", CVIO_KIND_MEMORY, &CvCreateMemoryKind},
    {"socket:", CVIO_KIND_SOCKET, &CvCreateSocketKind},
    {"tcp:", CVIO_KIND_TCP, &CvCreateSocketKind},
    {"udp:", CVIO_KIND_UDP, &CvCreateSocketKind},
    {"connection:", CVIO_KIND_CONNECTION, &CvCreateConnectionKind},
};

const CvIOKindEntry* CvIOKindTable(int* count) {
    *count = static_cast<int>(sizeof(kKinds) / sizeof(kKinds[0]));
    return kKinds;
}
