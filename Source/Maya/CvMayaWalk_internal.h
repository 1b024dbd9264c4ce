// Walks shared by the export, the UV update and the NURBS mapping.
#pragma once

#include <functional>

#include "maya/MDagPath.h"
#include "maya/MObject.h"
#include "maya/MSelectionList.h"

/// Kinds every walk passes over without a look; the host reports them under numbers its interface
/// header does not name.
inline constexpr MFn::Type kCvMayaSkippedKinds[] = {static_cast<MFn::Type>(109), static_cast<MFn::Type>(269)};

/// 1 when the path has one of the skipped kinds.
int CvMayaIsSkippedKind(const MDagPath& path);

/// Calls visit for every node of every item's DAG subtree, depth first, the item's node first,
/// with the item's component. A node below two items is visited twice.
void CvMayaWalkSelection(const MSelectionList& selection,
                         const std::function<void(const MDagPath& path, const MObject& component)>& visit);
