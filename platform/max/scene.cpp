// The scene behind the interface: the ordered selection.
#include "max_internal.h"

namespace maximpl {

int SelectedNodeCount() {
    return 0;
}

INode* SelectedNode(int) {
    return nullptr;
}

void ResetScene() {}

}  // namespace maximpl
