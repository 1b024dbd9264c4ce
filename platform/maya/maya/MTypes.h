// Small shared definitions of the Maya interface stand-in.
#pragma once

#include <cstdint>

using MUint64 = std::uint64_t;

namespace MSpace {
/// Coordinate spaces of geometry queries. Every space other than kWorld answers the shape's own
/// coordinates (a shape carries no transformation of its own); kWorld applies the inclusive matrix.
enum Space {
    kInvalid = 0,
    kTransform = 1,
    kPreTransform = 2,
    kPostTransform = 3,
    kWorld = 4,
    kObject = kPreTransform,
};
}  // namespace MSpace

namespace mayaimpl {
struct ObjectBody;
struct Node;
struct Access;
}  // namespace mayaimpl
