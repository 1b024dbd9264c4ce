#include "CoderBuilder.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

static float Narrow(double value) {
    // A double beyond float's range has no defined conversion: saturate to infinity.
    if (value > FLT_MAX)
        return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

bool CoderBuilder::Less::operator()(float a, float b) const {
    if (std::isnan(a))
        return false;
    return std::isnan(b) || a < b;
}

int CoderBuilder::AddValue(double value) {
    ++table_[Narrow(value)].count;
    order_.clear();
    return 1;
}

int CoderBuilder::Build() {
    if (table_.empty())
        return 1;
    struct Node {
        int64_t count;
        float value;        // -1.0 for an inner node
        int left = -1;      // node indices, -1 for a leaf
        int right = -1;
    };
    std::vector<Node> nodes;
    nodes.reserve(2 * table_.size());
    // The queue ordered by count; a node joins after those of the same count, so among equal
    // counts the leaves stay in ascending value order and older nodes come first.
    std::multimap<int64_t, int> queue;
    for (const auto& [value, entry] : table_) {
        nodes.push_back(Node{entry.count, value});
        queue.emplace(entry.count, static_cast<int>(nodes.size() - 1));
    }
    while (queue.size() > 1) {
        const int first = queue.begin()->second;
        queue.erase(queue.begin());
        const int second = queue.begin()->second;
        queue.erase(queue.begin());
        nodes.push_back(Node{nodes[first].count + nodes[second].count, -1.0f, first, second});
        queue.emplace(nodes.back().count, static_cast<int>(nodes.size() - 1));
    }

    // Codes from the root down, without recursion: a degenerate tree is as deep as it has leaves.
    struct Step {
        int node;
        uint32_t code;
        int length;
    };
    std::vector<Step> stack{{queue.begin()->second, 0, 0}};
    bool fits = true;
    while (!stack.empty()) {
        const Step s = stack.back();
        stack.pop_back();
        const Node& n = nodes[s.node];
        if (n.left < 0) {
            Entry& e = table_[n.value];
            e.bits = static_cast<int>(s.code);
            e.length = s.length;
            continue;
        }
        if (s.length + 1 > kMaxCodeLength) {
            fits = false;
            break;
        }
        stack.push_back({n.left, s.code << 1, s.length + 1});
        stack.push_back({n.right, (s.code << 1) | 1u, s.length + 1});
    }
    if (!fits) {
        table_.clear();
        order_.clear();
        return 0;
    }
    return 1;
}

int CoderBuilder::GetEntry(int k, double* value, int* bits, int* length) const {
    if (k < 0 || k >= Count())
        return 0;
    if (order_.size() != table_.size()) {
        order_.clear();
        for (auto it = table_.begin(); it != table_.end(); ++it)
            order_.push_back(it);
    }
    const Table::const_iterator it = order_[static_cast<size_t>(k)];
    if (value)
        *value = it->first;
    if (bits)
        *bits = it->second.bits;
    if (length)
        *length = it->second.length;
    return 1;
}

int CoderBuilder::Find(double value, int* bits, int* length) const {
    auto it = table_.find(Narrow(value));
    if (it == table_.end())
        return 0;
    if (bits)
        *bits = it->second.bits;
    if (length)
        *length = it->second.length;
    return 1;
}
