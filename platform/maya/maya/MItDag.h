// Walks a DAG subtree (by default the whole DAG from the world), the root first. The order is
// fixed when the walk starts: nodes created during the walk are not visited and nodes deleted
// during it are skipped.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "maya/MDagPath.h"

class MItDag {
public:
    enum TraversalType { kInvalidType = 0, kDepthFirst = 1, kBreadthFirst = 2 };

    MItDag(TraversalType type = kDepthFirst, MFn::Type filter = MFn::kInvalid, MStatus* status = nullptr);

    /// Starts again at the same root with the same settings.
    MStatus reset();
    MStatus reset(const MObject& root, TraversalType type = kDepthFirst, MFn::Type filter = MFn::kInvalid);
    MStatus reset(const MDagPath& root, TraversalType type = kDepthFirst, MFn::Type filter = MFn::kInvalid);
    MStatus next();
    bool isDone(MStatus* status = nullptr) const;
    MStatus getPath(MDagPath& path) const;
    MObject currentItem(MStatus* status = nullptr) const;
    /// Depth of the current node below the walk's root.
    unsigned int depth(MStatus* status = nullptr) const;

private:
    void build();
    void skipDead();

    std::shared_ptr<mayaimpl::Node> root_;
    TraversalType type_ = kDepthFirst;
    MFn::Type filter_ = MFn::kInvalid;
    std::vector<std::pair<std::shared_ptr<mayaimpl::Node>, unsigned int>> order_;
    std::size_t pos_ = 0;
};
