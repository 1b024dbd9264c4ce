// Stream kinds by URL prefix, tried in this order; a URL that matches none is a file path.
#include "CvIOKind.h"

static const CvIOKindEntry kKinds[] = {
    {"memory:", CVIO_KIND_MEMORY, nullptr},
    {"socket:", CVIO_KIND_SOCKET, nullptr},
    {"tcp:", CVIO_KIND_TCP, nullptr},
    {"udp:", CVIO_KIND_UDP, nullptr},
    {"connection:", CVIO_KIND_CONNECTION, nullptr},
};

const CvIOKindEntry* CvIOKindTable(int* count) {
    *count = static_cast<int>(sizeof(kKinds) / sizeof(kKinds[0]));
    return kKinds;
}
