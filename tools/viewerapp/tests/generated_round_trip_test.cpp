// Scenes generated from fixed seeds, saved from the viewer application as LightWave 6.0 and 5.6 and
// as dotXSI in every version (keys and samples), and opened again: nulls, meshes, cameras and every
// light LightWave writes, on chains of parents through cameras and lights, with non-uniform and
// negative scale keys, aims at moving and turning targets, every span shape and behaviour, keys
// between frames, at 24, 25, 29.97 and 30 frames a second; and dotXSI scenes of nulls, cameras and
// lights of every type (beam lights among them) on chains of models; both kinds also on chains 30 to
// 60 deep, with keys that are no finite number in every kind of channel, with scales of 0 on one and
// two axes, and standing 1,000 and 100,000 out. Besides the families, scenes drawn from every
// feature at once (GenerateEveryFeature, GenerateEveryDotXsiFeature), each kind saved with the scene
// standing at a frame, between frames or past the last. At every whole frame every node comes back
// where the scene had it, within the key saves' bound (a place within two float steps of its own
// size besides), but for what a warning of the save says it loses, and only at the frames where
// what it says holds in the scene as played (kWarningKinds, Excuse); each kind of warning has one
// line; no save adds a node or writes a number that is not finite.
// The families' faults not mended yet are listed in data/generated_round_trip_known.txt: they are
// reported, not failed; the every-feature scenes' in kKnownMoves; every other fault fails.
// Under the sanitizers a save costs many times what it does optimised, so there each family runs
// the first few of its seeds (SeedsRun) and CI's optimised pass, where the families are labelled
// "optimised", runs every one; CORVANE_GENERATED_EVERY_SEED=1 runs every seed in any build.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "file_text.h"
#include "optimised_bound.h"
#include "viewer_app_scene.h"

namespace {

using namespace viewerapptest;

constexpr double kPi = 3.141592653589793;

// splitmix64: the same numbers from a seed with every compiler and library.
class Dice {
public:
    explicit Dice(uint64_t seed) : state_(seed * 0x2545F4914F6CDD1Dull + 0x9E3779B97F4A7C15ull) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
    double Between(double a, double b) { return a + (b - a) * static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    bool Chance(double p) { return Between(0, 1) < p; }

private:
    uint64_t state_;
};

enum class Kind { kNull, kMesh, kCamera, kDistant, kPoint, kSpot, kBeam };
constexpr Kind kKinds[] = {Kind::kNull, Kind::kMesh, Kind::kCamera, Kind::kDistant, Kind::kPoint, Kind::kSpot};

bool IsLight(Kind k) { return k == Kind::kDistant || k == Kind::kPoint || k == Kind::kSpot || k == Kind::kBeam; }
bool IsObject(Kind k) { return k == Kind::kNull || k == Kind::kMesh; }

// A 6.0 envelope key: value, time (seconds), span shape (0 TCB, 1 Hermite, 2 Bezier, 3 linear,
// 4 stepped, 5 two-dimensional Bezier) and its six parameters.
struct Key {
    double value = 0, time = 0;
    int shape = 3;
    double p[6] = {0, 0, 0, 0, 0, 0};
};
// Before and after its keys: 0 reset, 1 constant, 2 repeat, 3 oscillate, 4 offset repeat, 5 linear.
struct Channel {
    std::vector<Key> keys;
    int pre = 1, post = 1;
};

struct Item {
    Kind kind = Kind::kNull;
    std::string name;
    int parent = -1, target = -1;  // indices of items, -1 for none; a target of -2: a point it looks at
    std::array<Channel, 9> channels;
    bool scaled = false;  // a camera or light writes its scale channels only then
    bool pivoted = false;
    double pivot[3] = {0, 0, 0};
};

// How a family of scenes leans: the chances of each feature.
struct Leaning {
    const char* what;
    std::array<int, 6> kindWeights;  // by kKinds
    double parent, aim, scale, moving, between, anyShape, anyBehaviour;
    bool scaleRepeats = false;  // a scale may repeat with an offset or go on straight, through 0
};

// What a family adds to the scenes its generator makes.
struct Twist {
    int depth = 0;       // 0: a few items on short chains; else that many to twice that, most on one chain
    bool nonFinite = false;  // keys that are no finite number, in each kind of channel, away from frame 0
    bool zeroScale = false;  // scales of 0 on one or two axes, held or keyed to, on items that carry others
    double out = 0;          // the rigs stand this far from the origin
    int chain = 0;           // dotXSI: the first this many items on one chain, a few beside it
    bool signChanges = false;  // dotXSI: scale curves pass through 0 to the other sign
};

struct Scene {
    uint64_t seed = 0;
    std::string rate;
    double fps = 30;
    int last = 0;
    std::vector<Item> items;
    double largestAngle = 0;  // radians: the most any turn reaches in its keys, behaviours counted
    double origin[3] = {0, 0, 0};  // where the rigs stand: places are compared against their distance from it
    std::string text;
    std::string extension = "lws";
    bool longSpans = false;  // keys tens of thousands of frames apart, which every save writes out
};

bool DescendsFrom(const std::vector<Item>& items, int item, int ancestor) {
    for (int at = item; at >= 0; at = items[static_cast<size_t>(at)].parent)
        if (at == ancestor)
            return true;
    return false;
}

// The keys of one channel (c: 0-2 place, 3-5 heading, pitch, bank, 6-8 scale).
Channel MakeChannel(Dice& dice, const Leaning& lean, const Scene& scene, int c, bool moving, double sign) {
    Channel channel;
    const double seconds = scene.last / scene.fps, frame = 1 / scene.fps;
    const bool turn = c >= 3 && c < 6, scale = c >= 6;
    const auto value = [&]() {
        if (scale)
            return sign * dice.Between(0.5, 1.8);
        if (turn)
            return dice.Chance(0.2) ? dice.Between(-4 * kPi, 4 * kPi) : dice.Between(-kPi, kPi);
        return dice.Between(-3, 3);
    };
    if (!moving) {
        channel.keys.push_back({scale ? sign : c == 1 || c == 2 ? dice.Between(-2, 2) : value(), 0});
        if (c < 3 && dice.Chance(0.5))
            channel.keys[0].value = 0;
        return channel;
    }
    // Keys at least a frame apart, on whole frames or between them, some before the first frame
    // shown or past the last.
    const int count = 2 + dice.Below(3);
    double t = dice.Chance(0.3) ? dice.Between(-0.2, 0.3) * seconds : 0;
    for (int k = 0; k < count; ++k) {
        Key key;
        if (dice.Chance(lean.between))
            key.time = t;
        else
            key.time = std::round(t * scene.fps) / scene.fps;
        if (!channel.keys.empty() && key.time < channel.keys.back().time + frame)
            key.time = channel.keys.back().time + frame;
        key.value = value();
        key.shape = dice.Chance(lean.anyShape) ? dice.Below(6) : dice.Chance(0.5) ? 0 : 3;
        channel.keys.push_back(key);
        t = key.time + dice.Between(1.2 * frame, std::max(1.5 * frame, seconds / (count - 1)));
    }
    const double range = scale ? 0.2 : turn ? 1.0 : 2.0;
    for (size_t k = 0; k < channel.keys.size(); ++k) {
        Key& key = channel.keys[k];
        switch (key.shape) {
        case 0:  // tension, continuity, bias
            for (int i = 0; i < 3; ++i)
                key.p[i] = dice.Chance(0.5) ? dice.Between(-0.8, 0.8) : 0;
            break;
        case 1:
        case 2:  // incoming and outgoing tangents
            key.p[3] = dice.Between(-range, range);
            key.p[4] = dice.Between(-range, range);
            break;
        case 5: {  // handles in (time, value): in before the key, out after it, inside their spans
            const double before = k > 0 ? key.time - channel.keys[k - 1].time : frame;
            const double after = k + 1 < channel.keys.size() ? channel.keys[k + 1].time - key.time : frame;
            key.p[0] = -dice.Between(0.05, 0.45) * before;
            key.p[1] = dice.Between(-range, range);
            key.p[2] = dice.Between(0.05, 0.45) * after;
            key.p[3] = dice.Between(-range, range);
            break;
        }
        default: break;
        }
    }
    // A scale never passes through 0: it keeps to behaviours that stay among its keys.
    const auto behaviour = [&]() {
        if (!dice.Chance(lean.anyBehaviour))
            return 1;
        if (scale && !lean.scaleRepeats)
            return 1 + dice.Below(3);
        return dice.Below(6);
    };
    channel.pre = behaviour();
    channel.post = behaviour();
    return channel;
}

// The largest angle a channel's turn reaches over the scene: its keys' largest, and for offset
// repeats and straight continuations what they add up to over the scene's frames.
double LargestAngle(const Channel& channel, double seconds) {
    double largest = 0;
    for (const Key& key : channel.keys)
        if (std::isfinite(key.value))
            largest = std::max(
                {largest, std::fabs(key.value), std::fabs(key.value) + std::fabs(key.p[1]) + std::fabs(key.p[3])});
    const bool growing = channel.pre >= 4 || channel.post >= 4;
    if (!growing || channel.keys.size() < 2)
        return largest;
    const double span = channel.keys.back().time - channel.keys.front().time;
    return largest * (3 + (seconds + 1) / span);
}

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

std::string EnvelopeText(const Channel& channel) {
    std::string out = "{ Envelope\n  " + std::to_string(channel.keys.size()) + "\n";
    for (const Key& k : channel.keys) {
        out += "  Key " + Number(k.value) + " " + Number(k.time) + " " + std::to_string(k.shape);
        for (const double p : k.p)
            out += " " + Number(p);
        out += "\n";
    }
    return out + "  Behaviors " + std::to_string(channel.pre) + " " + std::to_string(channel.post) + "\n}\n";
}

// The id a 6.0 scene gives an item: its kind in the top digit, its place among items of that kind.
std::string ItemId(const std::vector<Item>& items, int index) {
    const Kind kind = items[static_cast<size_t>(index)].kind;
    int place = 0;
    for (int i = 0; i < index; ++i) {
        const Kind k = items[static_cast<size_t>(i)].kind;
        place += IsObject(kind) ? IsObject(k) : IsLight(kind) ? IsLight(k) : k == kind;
    }
    char id[16];
    std::snprintf(id, sizeof id, "%d%07X", IsObject(kind) ? 1 : IsLight(kind) ? 2 : 3, place);
    return id;
}

std::string SceneText(const Scene& scene, const std::string& meshFolder) {
    std::string out = "LWSC\n3\n\nFirstFrame 0\nLastFrame " + std::to_string(scene.last) +
                      "\nFrameStep 1\nFramesPerSecond " + scene.rate + "\n\n";
    // Objects first, then lights, then cameras, as the format lists them; each kind's ids count in
    // the order the items were made, which this keeps.
    for (const auto& group : {IsObject, IsLight, +[](Kind k) { return k == Kind::kCamera; }})
        for (size_t i = 0; i < scene.items.size(); ++i) {
            const Item& item = scene.items[i];
            if (!group(item.kind))
                continue;
            const int channels = IsObject(item.kind) || item.scaled ? 9 : 6;
            std::string motion = "\nNumChannels " + std::to_string(channels) + "\n";
            for (int c = 0; c < channels; ++c)
                motion += "Channel " + std::to_string(c) + "\n" + EnvelopeText(item.channels[static_cast<size_t>(c)]);
            std::string links;
            if (item.parent >= 0)
                links += "ParentItem " + ItemId(scene.items, item.parent) + "\n";
            if (item.target >= 0)
                links += "TargetItem " + ItemId(scene.items, item.target) + "\n";
            if (item.pivoted)
                links += "PivotPosition " + Number(item.pivot[0]) + " " + Number(item.pivot[1]) + " " +
                         Number(item.pivot[2]) + "\n";
            switch (item.kind) {
            case Kind::kNull: out += "AddNullObject " + item.name + "\nObjectMotion" + motion + links; break;
            case Kind::kMesh:
                out += "LoadObjectLayer 1 " + meshFolder + "/" + item.name + ".lwo\nObjectMotion" + motion + links +
                       "ShadowOptions 7\n";
                break;
            case Kind::kCamera:
                out += "AddCamera\nCameraName " + item.name + "\nCameraMotion" + motion + links + "ZoomFactor 3.2\n";
                break;
            case Kind::kDistant:
            case Kind::kPoint:
            case Kind::kSpot:
            case Kind::kBeam:
                out += "AddLight\nLightName " + item.name + "\nLightMotion" + motion + links +
                       "LightColor 1 1 1\nLightIntensity 1\nLightType " +
                       (item.kind == Kind::kDistant ? "0"
                        : item.kind == Kind::kPoint ? "1"
                                                    : "2\nLightConeAngle 30\nLightEdgeAngle 5") +
                       "\n";
                break;
            }
            out += "\n";
        }
    return out;
}

// The parent of item i on a deep chain: mostly the item before, at times one further up.
int DeepParent(Dice& dice, int i) {
    if (i == 0)
        return -1;
    return dice.Chance(0.85) ? i - 1 : dice.Below(i);
}

// Some items for the family's twists, those that carry others first.
std::vector<int> CarriersFirst(Dice& dice, const std::vector<Item>& items, int wanted) {
    std::vector<int> carriers, others;
    for (size_t i = 0; i < items.size(); ++i) {
        const bool carries = std::any_of(items.begin(), items.end(),
                                         [&](const Item& item) { return item.parent == static_cast<int>(i); });
        (carries ? carriers : others).push_back(static_cast<int>(i));
    }
    std::vector<int> picked;
    for (int n = 0; n < wanted; ++n) {
        std::vector<int>& from = !carriers.empty() ? carriers : others;
        if (from.empty())
            break;
        const size_t at = static_cast<size_t>(dice.Below(static_cast<int>(from.size())));
        picked.push_back(from[at]);
        from.erase(from.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return picked;
}

// A value that is no finite number, of each kind in turn.
double NoNumber(int n) {
    const double values[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
    return values[n % 3];
}

// Where the rigs of a scene far out stand: out from the origin along a way the dice pick.
void PlaceRigsOut(Dice& dice, Scene& scene, double out) {
    double way[3], length = 0;
    for (double& w : way) {
        w = dice.Between(-1, 1);
        length += w * w;
    }
    length = std::sqrt(length);
    for (int a = 0; a < 3; ++a)
        scene.origin[a] = length > 0 ? out * way[a] / length : a == 0 ? out : 0;
}

// The most any of the scene's turns reaches in its keys, behaviours counted, kept in the scene.
void NoteLargestAngle(Scene& scene) {
    for (const Item& item : scene.items)
        for (int c = 3; c < 6; ++c)
            scene.largestAngle = std::max(scene.largestAngle,
                                          LargestAngle(item.channels[static_cast<size_t>(c)], scene.last / scene.fps));
}

// The twists of a LightWave scene: keys that are no finite number in a channel of each kind (a
// place, a turn, a scale) at a key two frames or more after the first; scales of 0 on one or two
// axes, held or keyed to or from; the whole rig moved out.
void TwistChannels(Dice& dice, Scene& scene, const Twist& twist) {
    const double frame = 1 / scene.fps;
    const auto twoKeys = [&](Channel& channel, double from, double to) {
        const double t = std::round(dice.Between(2, std::max(3, scene.last))) * frame;
        channel.keys = {Key{from, 0}, Key{to, t}};
        channel.pre = channel.post = 1;
    };
    if (twist.nonFinite)
        for (int kind = 0; kind < 3; ++kind) {
            Item& item = scene.items[static_cast<size_t>(dice.Below(static_cast<int>(scene.items.size())))];
            Channel& channel = item.channels[static_cast<size_t>(3 * kind + dice.Below(3))];
            if (kind == 2)
                item.scaled = !IsObject(item.kind);
            if (channel.keys.size() < 2)
                twoKeys(channel, channel.keys[0].value, channel.keys[0].value);
            // A key on frame 2 or later: the scene plays numbers at frame 0, where it is saved.
            Key& key = channel.keys.back();
            key.time = std::max(key.time, 2 * frame);
            key.value = NoNumber(dice.Below(3));
        }
    if (twist.zeroScale)
        for (const int i : CarriersFirst(dice, scene.items, 1 + dice.Below(2))) {
            Item& item = scene.items[static_cast<size_t>(i)];
            item.scaled = !IsObject(item.kind);
            const int axes = 1 + dice.Below(2), first = dice.Below(3);
            for (int a = 0; a < axes; ++a) {
                Channel& channel = item.channels[static_cast<size_t>(6 + (first + a) % 3)];
                const double other = (dice.Chance(0.3) ? -1 : 1) * dice.Between(0.5, 2);
                const int how = dice.Below(3);
                if (how == 0)
                    channel = Channel{{Key{0, 0}}, 1, 1};
                else
                    twoKeys(channel, how == 1 ? other : 0, how == 1 ? 0 : other);
            }
        }
    if (twist.out > 0) {
        PlaceRigsOut(dice, scene, twist.out);
        for (Item& item : scene.items)
            if (item.parent < 0)
                for (int a = 0; a < 3; ++a)
                    for (Key& key : item.channels[static_cast<size_t>(a)].keys)
                        key.value += scene.origin[a];
    }
}

Scene Generate(uint64_t seed, const Leaning& lean, const Twist& twist) {
    Dice dice(seed);
    Scene scene;
    scene.seed = seed;
    const char* rates[] = {"24", "25", "29.97", "30"};
    scene.rate = rates[dice.Below(4)];
    scene.fps = std::strtod(scene.rate.c_str(), nullptr);
    scene.last = 8 + dice.Below(20);
    const int count = twist.depth ? twist.depth + dice.Below(twist.depth + 1) : 2 + dice.Below(4);
    int weightSum = 0;
    for (const int w : lean.kindWeights)
        weightSum += w;
    for (int i = 0; i < count; ++i) {
        Item item;
        int pick = dice.Below(weightSum);
        size_t k = 0;
        while (pick >= lean.kindWeights[k])
            pick -= lean.kindWeights[k++];
        item.kind = kKinds[k];
        if (twist.depth)
            item.parent = DeepParent(dice, i);
        else if (i > 0 && dice.Chance(lean.parent))
            item.parent = dice.Below(i);
        // Two characters after the kind's letter: a mesh takes its name from its layer's, which
        // keeps the length of the fixture's "Arm".
        const char* prefix[] = {"n", "m", "c", "d", "p", "s"};
        item.name = prefix[k] + std::string(i < 10 ? "0" : "") + std::to_string(i);
        const bool scaled = dice.Chance(lean.scale);
        item.scaled = scaled && !IsObject(item.kind);
        double sign[3] = {1, 1, 1};
        if (scaled && dice.Chance(0.4))
            sign[dice.Below(3)] = -1;
        for (int c = 0; c < 9; ++c) {
            const bool moving = c < 6 ? dice.Chance(lean.moving) : scaled && dice.Chance(0.7);
            item.channels[static_cast<size_t>(c)] = MakeChannel(dice, lean, scene, c, moving, c >= 6 ? sign[c - 6] : 1);
            if (c >= 6 && scaled && !moving)
                item.channels[static_cast<size_t>(c)].keys[0].value = sign[c - 6] * dice.Between(0.5, 1.8);
        }
        if (IsObject(item.kind) && dice.Chance(0.2)) {
            item.pivoted = true;
            for (double& p : item.pivot)
                p = dice.Between(-1, 1);
        }
        scene.items.push_back(item);
    }
    // Aims at any other item that does not ride on the aimed one.
    for (int i = 0; i < count; ++i) {
        if (!dice.Chance(lean.aim))
            continue;
        const int target = dice.Below(count);
        if (target != i && !DescendsFrom(scene.items, target, i))
            scene.items[static_cast<size_t>(i)].target = target;
    }
    TwistChannels(dice, scene, twist);
    NoteLargestAngle(scene);
    return scene;
}

// A dotXSI scene of models as our own files write them (each model and the object it holds one
// node): nulls, cameras and lights of every type the format has (point, beam, spot, infinite), on
// chains of models, their transforms keyed on straight or constant curves, some keys between frames,
// scales non-uniform and at times negative; the family's twists as in TwistChannels.
Scene GenerateDotXsi(uint64_t seed, const Twist& twist) {
    Dice dice(seed);
    Scene scene;
    scene.seed = seed;
    scene.extension = "xsi";
    const char* rates[] = {"24", "25", "29.97", "30"};
    scene.rate = rates[dice.Below(4)];
    scene.fps = std::strtod(scene.rate.c_str(), nullptr);
    scene.last = 8 + dice.Below(20);
    const Kind kinds[] = {Kind::kNull, Kind::kCamera, Kind::kPoint, Kind::kBeam, Kind::kSpot, Kind::kDistant};
    const int count = twist.depth   ? twist.depth + dice.Below(twist.depth + 1)
                      : twist.chain ? twist.chain + 1 + dice.Below(4)
                                    : 2 + dice.Below(5);
    for (int i = 0; i < count; ++i) {
        Item item;
        item.kind = kinds[dice.Below(6)];
        if (twist.depth)
            item.parent = DeepParent(dice, i);
        else if (i > 0 && i < twist.chain)
            item.parent = i - 1;
        else if (i > 0 && dice.Chance(0.7))
            item.parent = dice.Below(i);
        const char* prefix = item.kind == Kind::kNull ? "n" : item.kind == Kind::kCamera ? "c" : "l";
        item.name = prefix + std::string(i < 10 ? "0" : "") + std::to_string(i);
        if (item.kind == Kind::kCamera || item.kind == Kind::kSpot || item.kind == Kind::kBeam ||
            item.kind == Kind::kDistant)
            item.target = -2;
        scene.items.push_back(item);
    }
    // The twists: a curve's last key (on frame 2 or later) that is no finite number, in a curve of
    // each kind; axes of models that carry others scaled to 0 (held there, 0 on every key: 1; keyed
    // to it: 2; from it: 3); the rigs moved out.
    const char* axes[] = {"X", "Y", "Z"};
    std::map<std::string, std::string> noNumber;  // "<item>-<channel>": the text of its last key's value
    if (twist.nonFinite)
        for (const char* channel : {"TRANSLATION-", "ROTATION-", "SCALING-"}) {
            const char* texts[] = {"-nan", "inf", "-inf"};
            const std::string item = scene.items[static_cast<size_t>(dice.Below(count))].name;
            noNumber[item + "-" + channel + axes[dice.Below(3)]] = texts[dice.Below(3)];
        }
    std::map<int, std::array<int, 3>> zeroAxes;
    if (twist.zeroScale)
        for (const int i : CarriersFirst(dice, scene.items, 1 + dice.Below(2))) {
            std::array<int, 3>& zero = zeroAxes[i];
            zero = {0, 0, 0};
            const int first = dice.Below(3);
            for (int a = 0, n = 1 + dice.Below(2); a < n; ++a)
                zero[static_cast<size_t>((first + a) % 3)] = 1 + dice.Below(3);
        }
    if (twist.out > 0)
        PlaceRigsOut(dice, scene, twist.out);
    // Each model's block, its children's inside it.
    const auto curve = [&](const std::string& name, const std::string& channel, double low, double high) {
        const auto lastKey = noNumber.find(name + "-" + channel);
        const int keys = 2 + dice.Below(3);
        const bool constant = dice.Chance(0.2);
        std::string out = "SI_FCurve " + name + "-" + channel + " {\n\"" + name + "\",\n\"" + channel + "\",\n\"" +
                          (constant ? "CONSTANT" : "LINEAR") + "\",\n1, 1,\n" + std::to_string(keys) + ",\n";
        double frame = dice.Chance(0.3) ? -dice.Between(0, 3) : 0;
        for (int k = 0; k < keys; ++k) {
            double at = dice.Chance(0.3) ? std::round(frame * 4) / 4 : std::round(frame);
            const double value = dice.Between(low, high);
            if (lastKey != noNumber.end() && k + 1 == keys) {
                out += Number(std::max(at, 2.0)) + ", " + lastKey->second + ",\n";
                break;
            }
            if (channel.rfind("ROTATION", 0) == 0)
                scene.largestAngle = std::max(scene.largestAngle, std::fabs(value) * kPi / 180);
            out += Number(at) + ", " + Number(value) + ",\n";
            frame = at + 1 + dice.Between(0, scene.last / 2.0);
        }
        return out + "}\n";
    };
    std::function<std::string(int)> model = [&](int i) {
        const Item& item = scene.items[static_cast<size_t>(i)];
        const std::string& name = item.name;
        double sign[3] = {1, 1, 1};
        if (dice.Chance(0.25))
            sign[dice.Below(3)] = -1;
        const auto twisted = [&](const char* channel, int a) {
            return noNumber.count(name + "-" + channel + axes[a]) != 0;
        };
        const bool scaled =
            dice.Chance(0.4) || twisted("SCALING-", 0) || twisted("SCALING-", 1) || twisted("SCALING-", 2);
        const auto zeroIt = zeroAxes.find(i);
        const auto zero = [&](int a) { return zeroIt == zeroAxes.end() ? 0 : zeroIt->second[static_cast<size_t>(a)]; };
        // The rigs stand out: their roots' places move.
        const double out0[3] = {item.parent < 0 ? scene.origin[0] : 0, item.parent < 0 ? scene.origin[1] : 0,
                                item.parent < 0 ? scene.origin[2] : 0};
        std::string out = "SI_Model " + name + " {\nSI_Transform SRT-" + name + " {\n";
        for (int a = 0; a < 3; ++a) {
            const double scale = sign[a] * (scaled ? dice.Between(0.5, 1.8) : 1);
            out += Number(zero(a) ? 0 : scale) + ",\n";
        }
        for (int a = 0; a < 3; ++a)
            out += Number(dice.Between(-180, 180)) + ",\n";
        for (int a = 0; a < 3; ++a)
            out += Number(out0[a] + dice.Between(-3, 3)) + ",\n";
        out += "}\n";
        for (int a = 0; a < 3; ++a) {
            if (dice.Chance(0.4) || twisted("ROTATION-", a))
                out += curve(name, std::string("ROTATION-") + axes[a], -400, 400);
            if (dice.Chance(0.4) || twisted("TRANSLATION-", a))
                out += curve(name, std::string("TRANSLATION-") + axes[a], out0[a] - 3, out0[a] + 3);
            if (zero(a) >= 2) {
                const double other = sign[a] * dice.Between(0.5, 2);
                const double values[2] = {zero(a) == 2 ? other : 0, zero(a) == 2 ? 0 : other};
                out += "SI_FCurve " + name + "-SCALING-" + axes[a] + " {\n\"" + name + "\",\n\"SCALING-" + axes[a] +
                       "\",\n\"LINEAR\",\n1, 1,\n2,\n0, " + Number(values[0]) + ",\n" +
                       Number(std::round(dice.Between(2, std::max(3, scene.last)))) + ", " + Number(values[1]) +
                       ",\n}\n";
            } else if (!zero(a) && scaled && (dice.Chance(0.4) || twisted("SCALING-", a)))
                out += curve(name, std::string("SCALING-") + axes[a], twist.signChanges ? -1.8 : sign[a] * 0.5,
                             sign[a] * 1.8);
        }
        const auto point = [&]() {
            return Number(dice.Between(-4, 4)) + ", " + Number(dice.Between(-4, 4)) + ", " +
                   Number(dice.Between(-4, 4)) + ",\n";
        };
        switch (item.kind) {
        case Kind::kCamera:
            out += "SI_Camera " + name + " {\n0, 0, 0,\n" + point() + Number(dice.Between(-30, 30)) +
                   ",\n45,\n0.1,\n1000,\n}\n";
            break;
        case Kind::kPoint: out += "SI_Light " + name + " {\n0,\n1, 1, 1,\n0, 0, 0,\n}\n"; break;
        case Kind::kBeam: out += "SI_Light " + name + " {\n1,\n1, 1, 1,\n0, 0, 0,\n" + point() + "}\n"; break;
        case Kind::kSpot: out += "SI_Light " + name + " {\n2,\n1, 1, 1,\n0, 0, 0,\n" + point() + "30,\n5,\n}\n"; break;
        case Kind::kDistant: out += "SI_Light " + name + " {\n3,\n1, 1, 1,\n0, 0, 0,\n" + point() + "}\n"; break;
        case Kind::kNull:
        case Kind::kMesh: out += "SI_Null " + name + " {\n}\n"; break;
        }
        for (size_t c = 0; c < scene.items.size(); ++c)
            if (scene.items[c].parent == i)
                out += model(static_cast<int>(c));
        return out + "}\n";
    };
    scene.text =
        "xsi 0300txt 0032\r\n\nSI_FileInfo {\n\"\",\n\"\",\n\"\",\n\"Vistara (www.corvane.com) - XSI plugin version "
        "2.23\",\n}\n"
        "SI_Scene scene {\n\"FRAMES\",\n0," +
        std::to_string(scene.last) + ",\n" + scene.rate + ",\n}\n";
    for (int i = 0; i < count; ++i)
        if (scene.items[static_cast<size_t>(i)].parent < 0)
            scene.text += model(i);
    return scene;
}

// A LightWave scene drawn from every feature at once: a chain 3 to 8 deep with cameras and lights
// anywhere on it and items beside it; negative scales and scales whose sign changes between keys
// (on frames, off them and stepped); items aimed at their own descendants, their siblings or any
// other; keys off frames at 24, 25 and 29.97 a second; every span shape and behaviour, scales
// repeating through 0 among them; pivots up to 100,000 out on any item; and, each drawn for the
// scene, keys that are no finite number in every kind of channel, scales of 0, long spans, and
// rigs standing 10,000 to 10,000,000 out.
constexpr uint64_t kMillionFrameSeeds = 1000000;
Scene GenerateEveryFeature(uint64_t seed) {
    Dice dice(seed);
    Scene scene;
    scene.seed = seed;
    const char* rates[] = {"24", "25", "29.97"};
    scene.rate = rates[dice.Below(3)];
    scene.fps = std::strtod(scene.rate.c_str(), nullptr);
    scene.last = 8 + dice.Below(16);
    Leaning lean{"every feature", {2, 1, 2, 1, 1, 2}, 0.6, 0.3, 0.5, 0.7, 0.5, 0.8, 0.4};
    lean.scaleRepeats = true;
    const int depth = 3 + dice.Below(6), count = depth + 1 + dice.Below(5);
    for (int i = 0; i < count; ++i) {
        Item item;
        int pick = dice.Below(9);
        size_t k = 0;
        while (pick >= lean.kindWeights[k])
            pick -= lean.kindWeights[k++];
        item.kind = kKinds[k];
        item.parent = i == 0 ? -1 : i < depth ? i - 1 : dice.Chance(lean.parent) ? dice.Below(i) : -1;
        const char* prefix[] = {"n", "m", "c", "d", "p", "s"};
        item.name = prefix[k] + std::string(i < 10 ? "0" : "") + std::to_string(i);
        const bool scaled = dice.Chance(lean.scale);
        item.scaled = scaled && !IsObject(item.kind);
        double sign[3] = {1, 1, 1};
        for (double& s : sign)
            if (scaled && dice.Chance(0.25))
                s = -1;
        for (int c = 0; c < 9; ++c) {
            const bool moving = c < 6 ? dice.Chance(lean.moving) : scaled && dice.Chance(0.6);
            item.channels[static_cast<size_t>(c)] = MakeChannel(dice, lean, scene, c, moving, c >= 6 ? sign[c - 6] : 1);
            if (c >= 6 && scaled && !moving)
                item.channels[static_cast<size_t>(c)].keys[0].value = sign[c - 6] * dice.Between(0.5, 1.8);
        }
        // A scale that changes sign between two keys, on frames or off them, stepped at times.
        if (scaled && dice.Chance(0.4)) {
            Channel& channel = item.channels[static_cast<size_t>(6 + dice.Below(3))];
            const double from = channel.keys[0].value, frame = 1 / scene.fps;
            double at = std::round(dice.Between(1, scene.last - 1)) * frame;
            if (dice.Chance(0.5))
                at += dice.Between(0.1, 0.9) * frame;
            const int shape = dice.Chance(0.3) ? 4 : dice.Chance(0.5) ? 3 : 0;
            channel.keys = {Key{from, 0, shape}, Key{-from * dice.Between(0.5, 1.5), at, shape}};
            channel.pre = channel.post = 1;
        }
        if (dice.Chance(0.3)) {
            item.pivoted = true;
            const double reach[] = {1, 100, 1e5};
            const double out = reach[dice.Below(3)];
            for (double& p : item.pivot)
                p = dice.Between(-out, out);
        }
        scene.items.push_back(item);
    }
    // Aims at a descendant, a sibling or any other item.
    for (int i = 0; i < count; ++i) {
        if (!dice.Chance(lean.aim))
            continue;
        std::vector<int> descendants, siblings, others;
        for (int t = 0; t < count; ++t) {
            if (t == i)
                continue;
            if (DescendsFrom(scene.items, t, i))
                descendants.push_back(t);
            else if (scene.items[static_cast<size_t>(t)].parent == scene.items[static_cast<size_t>(i)].parent)
                siblings.push_back(t);
            else
                others.push_back(t);
        }
        const int way = dice.Below(3);
        const std::vector<int>& from = way == 0 && !descendants.empty() ? descendants
                                       : way == 1 && !siblings.empty()  ? siblings
                                       : !others.empty()                ? others
                                       : !siblings.empty()              ? siblings
                                                                        : descendants;
        if (!from.empty())
            scene.items[static_cast<size_t>(i)].target = from[static_cast<size_t>(dice.Below(static_cast<int>(from.size())))];
    }
    // Long spans: a channel or two keyed from the start to far past the scene's end, a spline
    // between, repeating or held after; 20,000 to 50,000 frames (past what a thinned motion keeps),
    // a million from kMillionFrameSeeds on (each such save writes hundreds of megabytes).
    const bool millions = seed >= kMillionFrameSeeds;
    scene.longSpans = dice.Chance(0.3);
    if (scene.longSpans)
        for (int n = 1 + dice.Below(2); n > 0; --n) {
            Item& item = scene.items[static_cast<size_t>(dice.Below(count))];
            const int c = dice.Below(item.scaled || IsObject(item.kind) ? 9 : 6);
            Channel& channel = item.channels[static_cast<size_t>(c)];
            const double far = std::round(millions ? dice.Between(1e5, 1e6) : dice.Between(2e4, 5e4)) / scene.fps;
            const double first = channel.keys[0].value;
            const double end = c >= 6 ? first * dice.Between(0.5, 2) : first + dice.Between(-3, 3);
            const int shapes[] = {0, 1, 2, 5};
            channel.keys = {Key{first, 0, shapes[dice.Below(4)]}, Key{end, far, shapes[dice.Below(4)]}};
            channel.keys[0].p[2] = far * 0.3;  // a two-dimensional Bezier's out handle inside its span
            channel.keys[1].p[0] = -far * 0.3;
            channel.pre = 1;
            channel.post = dice.Chance(0.5) ? 2 : 1;
        }
    const double outs[] = {0, 0, 1e4, 1e5, 1e6, 1e7};
    const Twist twist{.nonFinite = dice.Chance(0.35), .zeroScale = dice.Chance(0.35), .out = outs[dice.Below(6)]};
    TwistChannels(dice, scene, twist);
    NoteLargestAngle(scene);
    return scene;
}

// A dotXSI scene drawn from every feature its files hold at once: a chain 3 to 8 deep of nulls,
// cameras and lights of every type, items beside it, negative scales and scale curves through 0,
// and, each drawn for the scene, keys that are no finite number, scales of 0 and rigs far out.
Scene GenerateEveryDotXsiFeature(uint64_t seed) {
    Dice dice(seed);
    const double outs[] = {0, 0, 1e4, 1e5, 1e6, 1e7};
    const Twist twist{.nonFinite = dice.Chance(0.35),
                      .zeroScale = dice.Chance(0.35),
                      .out = outs[dice.Below(6)],
                      .chain = 3 + dice.Below(6),
                      .signChanges = dice.Chance(0.5)};
    Scene scene = GenerateDotXsi(seed * 7919 + 1, twist);
    scene.seed = seed;
    return scene;
}

// The frame the scene stands at when saved in the save kind of that index: frame 0, a whole frame,
// a time between two frames, or past the last frame, drawn from the seed.
double SaveFrame(const Scene& scene, size_t kindIndex) {
    Dice dice(scene.seed * 16 + kindIndex + 1);
    switch (dice.Below(4)) {
    case 0: return 0;
    case 1: return dice.Below(scene.last + 1);
    case 2: return dice.Below(scene.last) + dice.Between(0.1, 0.9);
    default: return scene.last + (dice.Chance(0.5) ? 1 + dice.Below(8) : dice.Between(0.1, 7.9));
    }
}

// What the item is and what places it, for a fault's line.
std::string Described(const Scene& scene, const std::string& name) {
    const auto named = [&](int i) { return i < 0 ? std::string("none") : scene.items[static_cast<size_t>(i)].name; };
    for (const Item& item : scene.items) {
        if (item.name != name)
            continue;
        const char* kinds[] = {"null", "mesh", "camera", "distant light", "point light", "spot light", "beam light"};
        std::string out = kinds[static_cast<int>(item.kind)];
        int moving = 0;
        bool scaled = false, negative = false;
        for (size_t c = 0; c < 9; ++c) {
            moving += item.channels[c].keys.size() > 1;
            for (const Key& k : item.channels[c].keys) {
                scaled = scaled || (c >= 6 && k.value != 1);
                negative = negative || (c >= 6 && k.value < 0);
            }
        }
        if (scene.extension == "lws")
            out += ", " + std::to_string(moving) + " keyed channels";
        if (scaled)
            out += negative ? ", scaled with a negative axis" : ", scaled";
        if (item.pivoted)
            out += ", pivoted";
        std::string chain;
        for (int at = item.parent; at >= 0; at = scene.items[static_cast<size_t>(at)].parent)
            chain += " " + named(at);
        if (!chain.empty())
            out += ", under" + chain;
        if (item.target >= 0)
            out += (DescendsFrom(scene.items, item.target, static_cast<int>(&item - scene.items.data()))
                        ? ", aimed at its descendant "
                        : ", aimed at ") +
                   named(item.target);
        if (item.target == -2)
            out += ", looking at a point";
        return out;
    }
    return "not generated";
}

// What the scene shows of a node at one time: its world matrix (rows, then place), then a
// camera's aim, up and eye or a light's way; and the name of the node it rides on ("" for none).
struct NodeShown {
    std::string kind, parent;
    std::vector<double> numbers;
};
using Showing = std::map<std::string, NodeShown>;

// The shape of a node's world as the scene plays it at one frame, which is what a warning's words
// are about. Rows are exact floats as the engine holds them, so these tell a shape a save cannot
// hold from rounding.
struct PlayedShape {
    bool flat = false;      // its rows span a plane, a line or nothing (scaled to nothing somewhere)
    bool sheared = false;   // its rows are not at right angles
    bool rotation = true;   // its rows are a turn alone: unit, at right angles, not mirrored
    bool alongUp = false;   // it looks along its up (a camera's aim and up, else its third and second rows)
};
double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double CrossLength(const double* a, const double* b) {
    const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    return std::sqrt(Dot3(c, c));
}
PlayedShape ShapeOf(const NodeShown& node) {
    PlayedShape shape;
    const std::vector<double>& x = node.numbers;
    if (x.size() < 12 || !std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); }))
        return shape;
    const double* r[3] = {&x[0], &x[3], &x[6]};
    double n[3], most = 0;
    for (int i = 0; i < 3; ++i)
        most = std::max(most, n[i] = std::sqrt(Dot3(r[i], r[i])));
    const double c[3] = {r[1][1] * r[2][2] - r[1][2] * r[2][1], r[1][2] * r[2][0] - r[1][0] * r[2][2],
                         r[1][0] * r[2][1] - r[1][1] * r[2][0]};
    const double det = Dot3(r[0], c);
    constexpr double kShapeSlack = 1e-5;
    shape.flat = !(most > 0) || std::fabs(det) <= kShapeSlack * most * most * most;
    for (int i = 0; i < 3 && !shape.flat; ++i)
        for (int j = i + 1; j < 3; ++j)
            shape.sheared = shape.sheared || std::fabs(Dot3(r[i], r[j])) > kShapeSlack * n[i] * n[j];
    shape.rotation = !shape.flat && !shape.sheared && det > 0 &&
                     std::all_of(n, n + 3, [](double v) { return std::fabs(v - 1) <= kShapeSlack; });
    constexpr double kAlongSlack = 1e-3;
    if (node.kind == "camera" && x.size() >= 18)
        shape.alongUp = CrossLength(&x[12], &x[15]) <= kAlongSlack * std::sqrt(Dot3(&x[12], &x[12]) * Dot3(&x[15], &x[15]));
    else
        shape.alongUp = CrossLength(r[2], r[1]) <= kAlongSlack * n[2] * n[1];
    shape.alongUp = shape.alongUp || shape.flat;
    return shape;
}

// The save kinds: their name, extension and options.
struct SaveKind {
    std::string what, extension;
    std::vector<std::string> options;
};
std::vector<SaveKind> SaveKinds() {
    std::vector<SaveKind> kinds = {{"LWS 6.0", "lws", {"setopt lws SaveVersion 2"}},
                                   {"LWS 5.6", "lws", {"setopt lws SaveVersion 1"}}};
    for (const int version : {0, 1, 2})
        for (const int sampled : {0, 1})
            kinds.push_back({"dotXSI " + std::to_string(version) + (sampled ? " samples" : " keys"),
                             "xsi",
                             {"setopt xsi anim\\enable 1", "setopt xsi anim\\samplerate 1",
                              "setopt xsi SaveAsVersion " + std::to_string(version),
                              "setopt xsi anim\\sampleanimation " + std::to_string(sampled)}});
    return kinds;
}

// What a kind of warning lets a node it names come back without, each only at the frames where
// what the warning speaks of holds in the scene as played: its rows where its world is flat or
// sheared (kRows); its rows and the way it looks or shines where it is flat, the turn of an axis of
// no length being made up (kFlatTurn); its rows and the way it looks or shines where it is flat, sheared or looks along
// its up (kTurn), or at every frame where what it aims at has a pivot (kAimAtPivot); a camera's up
// where it is flat or looks along its up (kUp), or at every frame where its roll is not kept
// (kRoll); the way it looks where it looks nowhere; the frames where the scene plays no number for
// it; the bound between the frames it comes back at (its values stay within what the scene plays
// between them: kWithinPath); the node itself (kMissing); the frames after the motion of what it
// names is cut (kHeldPastCut); every number where it is flat (kPose); a 5.6 light's rows where
// they are more than a turn (kLightRows). Some name no node.
enum class Excuse {
    kRows,
    kFlatTurn,
    kTurn,
    kAimAtPivot,
    kUp,
    kRoll,
    kLookNowhere,
    kNoNumber,
    kWithinPath,
    kMissing,
    kHeldPastCut,
    kPose,
    kLightRows,
    kNothing
};

// Every kind of warning either writer prints while saving a scene, known by words no other kind
// holds. A kind that excuses what rides on or aims at the nodes it names (carried) does because
// they take what it names from them. A line that names its first nodes and counts the rest ("and 12
// more") excuses as many others of the kind of node it is about (subject: "camera", "light", both,
// or "" for any).
struct WarningKind {
    const char* words;
    Excuse excuse;
    const char* namesAfter;  // the names excused follow these words ("" for every name in it)
    bool carried;
    Excuse cameras = Excuse::kNothing;  // what it excuses besides in a camera it names
    const char* subject = "";
};
const WarningKind kWarningKinds[] = {
    // Both writers: keys and values that are no finite number, left out.
    {"have keys or values that are no finite number", Excuse::kNoNumber, "", true},
    {"the roll of these cameras is no finite number", Excuse::kNoNumber, "", true, Excuse::kNothing, "camera"},
    // Both writers: a pose that needs a shear no transform or key holds.
    {"differently along its axes", Excuse::kRows, "", false},
    // Both writers: a pose scaled to nothing holds no turn; between the frames that have one it
    // moves along straight lines (the dotXSI writer names what rides on such a model too). A
    // camera flattened onto a line has no up there: what the scene shows of it is the rounding's.
    {"scaled to nothing along two axes at some frames", Excuse::kFlatTurn, "", false, Excuse::kUp},
    {"scaled to nothing along an axis at some frames", Excuse::kFlatTurn, "", false},
    // The LightWave writers.
    {"their roll is not saved", Excuse::kRoll, "", false, Excuse::kNothing, "camera"},
    {"aims at an item's pivot", Excuse::kAimAtPivot, "", false, Excuse::kNothing, "camera light"},
    {"a 5.6 light always shines one way", Excuse::kFlatTurn, "", false, Excuse::kNothing, "light"},
    {"ride on a light or camera and need more keys than", Excuse::kWithinPath, "", true},
    // A rider's own keys replaced by keys of its pose: it still stands where it stood.
    {"and are keyed from theirs against it", Excuse::kNothing, "", false},
    {"the view of these cameras needs more keys than", Excuse::kWithinPath, "", true, Excuse::kNothing, "camera"},
    {"the 5.6 layout keeps one camera", Excuse::kMissing, "left out: ", false, Excuse::kNothing, "camera"},
    {"frames a file; past them these items hold their last key", Excuse::kHeldPastCut, "", true},
    {"not saved (the scene keeps no skeleton)", Excuse::kNothing, "", false},
    {"Lightwave export: mesh \"", Excuse::kNothing, "", false},
    {"the scene's file name is too long", Excuse::kNothing, "", false},
    // The dotXSI writer.
    {"the motion of these models needs more keys than", Excuse::kWithinPath, "", true},
    {"look nowhere", Excuse::kLookNowhere, "", false, Excuse::kNothing, "camera light"},
    // An aim along its up has no turn: those frames turn as the frames beside them.
    {"look along their up direction", Excuse::kTurn, "", false, Excuse::kNothing, "camera light"},
    // A camera whose world lies along a line has no up; what rides on an aimed item flattened into
    // a plane its look turns away from loses its pose; an item aimed off the plane or line the
    // world it rides on is flattened into keeps its place and its own turn, not its look.
    {"have no up at some frames", Excuse::kUp, "", false, Excuse::kNothing, "camera"},
    {"which its look lays in another plane", Excuse::kPose, "", false},
    {"no turn makes them look or shine at it", Excuse::kTurn, "", false, Excuse::kNothing, "camera light"},
    {"cannot be converted and is left out", Excuse::kMissing, "", false},
    {"blends its shapes at more times than the file takes", Excuse::kNothing, "", false},
    {"the texture file name", Excuse::kNothing, "", false},
    {"textures are not exported", Excuse::kNothing, "", false},
};

// Whether a node of the kind shown ("camera", "light spot", "mesh") is of the subject given.
bool OfSubject(const std::string& kind, const char* subject) {
    const std::string s = subject;
    return s.empty() || (kind == "camera" && s.find("camera") != std::string::npos) ||
           (kind.compare(0, 5, "light") == 0 && s.find("light") != std::string::npos);
}

// What a save's warnings excuse: by node, the names a held motion is excused by (the node, or what
// it rides on or aims at), and how many nodes each kind of warning counts beyond those it names;
// the lines of no kind the test knows, and the kinds said on more than one line.
struct SaveWarnings {
    std::map<std::string, std::set<Excuse>> excused;
    std::map<std::string, std::set<std::string>> heldBy;
    std::map<const WarningKind*, int> more;
    std::vector<std::string> unknown, repeated;
};

// The quoted names in a text, and the count of those left unnamed ("and 12 more").
std::vector<std::string> QuotedIn(const std::string& text, int* more) {
    std::vector<std::string> names;
    for (size_t at = text.find('"'); at != std::string::npos;) {
        const size_t close = text.find('"', at + 1);
        if (close == std::string::npos)
            break;
        names.push_back(text.substr(at + 1, close - at - 1));
        at = text.find('"', close + 1);
    }
    const size_t and_ = text.rfind(" and ");
    if (and_ != std::string::npos && text.find(" more", and_) != std::string::npos)
        *more += std::atoi(text.c_str() + and_ + 5);
    return names;
}

// The names of the items that ride on or aim at the item (its carried ones), itself among them.
std::set<std::string> CarriedBy(const Scene& scene, const std::string& name) {
    std::set<std::string> carried{name};
    const auto takesFrom = [&](int at) {
        for (; at >= 0; at = scene.items[static_cast<size_t>(at)].parent)
            if (scene.items[static_cast<size_t>(at)].name == name)
                return true;
        return false;
    };
    for (const Item& item : scene.items)
        if (takesFrom(item.parent) || (item.target >= 0 && takesFrom(item.target)))
            carried.insert(item.name);
    return carried;
}

// The save's warning lines read by kind. A line holds one kind, or several where a save joins
// them: then each kind's names run from its words to the next kind's.
SaveWarnings ReadWarnings(const Scene& scene, const std::vector<std::string>& lines) {
    SaveWarnings read;
    std::map<const WarningKind*, int> said;
    for (const std::string& line : lines) {
        std::vector<std::pair<size_t, const WarningKind*>> kinds;
        for (const WarningKind& kind : kWarningKinds)
            if (const size_t at = line.find(kind.words); at != std::string::npos)
                kinds.emplace_back(at, &kind);
        if (kinds.empty())
            read.unknown.push_back(line);
        std::sort(kinds.begin(), kinds.end());
        for (size_t k = 0; k < kinds.size(); ++k) {
            const WarningKind& kind = *kinds[k].second;
            if (++said[&kind] == 2)
                read.repeated.push_back(kind.words);
            const size_t from = k == 0 ? 0 : kinds[k].first;
            std::string part = line.substr(from, k + 1 < kinds.size() ? kinds[k + 1].first - from : std::string::npos);
            if (*kind.namesAfter) {
                const size_t after = part.find(kind.namesAfter);
                part = after == std::string::npos ? "" : part.substr(after);
            }
            if (kind.excuse == Excuse::kNothing)
                continue;
            int& more = read.more[&kind];
            for (const std::string& name : QuotedIn(part, &more)) {
                for (const std::string& excused : kind.carried ? CarriedBy(scene, name) : std::set<std::string>{name}) {
                    read.excused[excused].insert(kind.excuse);
                    if (kind.excuse == Excuse::kHeldPastCut)
                        read.heldBy[excused].insert(name);
                }
                if (kind.cameras != Excuse::kNothing &&
                    std::any_of(scene.items.begin(), scene.items.end(),
                                [&](const Item& i) { return i.name == name && i.kind == Kind::kCamera; }))
                    read.excused[name].insert(kind.cameras);
            }
        }
    }
    return read;
}

// The items each kind of warning names, in one line: the kind's words (or the line's up to its first
// name), then its names in order of name.
std::string NamesByKind(const std::vector<std::string>& lines) {
    std::map<std::string, std::set<std::string>> named;
    for (const std::string& line : lines) {
        std::string kind = line.substr(0, line.find('"'));
        for (const WarningKind& k : kWarningKinds)
            if (line.find(k.words) != std::string::npos)
                kind = k.words;
        int more = 0;
        for (const std::string& name : QuotedIn(line, &more))
            named[kind].insert(name);
        if (more)
            named[kind].insert("and " + std::to_string(more) + " more");
    }
    std::string out;
    for (const auto& [kind, names] : named) {
        out += "[" + kind + ":";
        for (const std::string& name : names)
            out += " \"" + name + "\"";
        out += "]";
    }
    return out.empty() ? "nothing" : out;
}

// The world of a node at a frame against the world of the node it rides on (rows, then place, as
// shown), or nothing where that world has no inverse or holds no number.
std::vector<double> LocalOf(const Showing& frame, const std::string& name) {
    const auto it = frame.find(name);
    if (it == frame.end() || it->second.numbers.size() < 12)
        return {};
    const std::vector<double> world(it->second.numbers.begin(), it->second.numbers.begin() + 12);
    const auto parent = frame.find(it->second.parent);
    if (parent == frame.end())
        return world;
    const std::vector<double>& p = parent->second.numbers;
    // Rows r of the parent: the inverse's columns are the rows' cross products over the determinant.
    const double c0[3] = {p[4] * p[8] - p[5] * p[7], p[5] * p[6] - p[3] * p[8], p[3] * p[7] - p[4] * p[6]};
    const double c1[3] = {p[7] * p[2] - p[8] * p[1], p[8] * p[0] - p[6] * p[2], p[6] * p[1] - p[7] * p[0]};
    const double c2[3] = {p[1] * p[5] - p[2] * p[4], p[2] * p[3] - p[0] * p[5], p[0] * p[4] - p[1] * p[3]};
    const double det = p[0] * c0[0] + p[1] * c0[1] + p[2] * c0[2];
    if (!std::isfinite(det) || std::fabs(det) < 1e-12)
        return {};
    // local = world * inverse(parent): a point of the world less the parent's place, in the
    // parent's rows.
    std::vector<double> local(12);
    for (int row = 0; row < 4; ++row) {
        double v[3] = {world[static_cast<size_t>(3 * row)], world[static_cast<size_t>(3 * row + 1)],
                       world[static_cast<size_t>(3 * row + 2)]};
        if (row == 3)
            for (int a = 0; a < 3; ++a)
                v[a] -= p[static_cast<size_t>(9 + a)];
        local[static_cast<size_t>(3 * row)] = Dot3(v, c0) / det;
        local[static_cast<size_t>(3 * row + 1)] = Dot3(v, c1) / det;
        local[static_cast<size_t>(3 * row + 2)] = Dot3(v, c2) / det;
    }
    return local;
}

// The first frame from which the node's own motion holds still to the last frame, as it came back
// from the save: where a cut motion ends. The last frame where it never holds.
size_t HeldFrom(const std::vector<Showing>& got, const std::string& name) {
    if (got.empty())
        return 0;
    const std::vector<double> last = LocalOf(got.back(), name);
    size_t from = got.size() - 1;
    for (; from > 0 && !last.empty(); --from) {
        const std::vector<double> local = LocalOf(got[from - 1], name);
        bool same = local.size() == last.size();
        for (size_t i = 0; same && i < last.size(); ++i)
            same = std::fabs(local[i] - last[i]) <= 1e-5 * std::max(1.0, std::fabs(last[i]));
        if (!same)
            break;
    }
    return from;
}

class GeneratedRoundTrips : public ViewerAppScene {
protected:
    Showing ShowingAt(double seconds) {
        Ask("time " + Number(seconds));
        Showing shown;
        std::map<std::string, std::string> byIndex, parentIndex;  // a node's name by its index; its parent's index
        for (const std::string& line : List("nodes")) {
            // The name in quotes may hold blanks (a writer's "Camera #0"): the words are those
            // around it, the name standing as one.
            const size_t open = line.find('"'), close = line.rfind("\" parent ");
            if (open == std::string::npos || close == std::string::npos || close <= open)
                continue;
            std::vector<std::string> words = Words(line.substr(0, open));
            words.push_back(line.substr(open, close + 1 - open));
            for (const std::string& word : Words(line.substr(close + 1)))
                words.push_back(word);
            if (words.size() < 19 || words[6] != "world" || words.back() == "default")
                continue;
            const std::string name = words[3].substr(1, words[3].size() - 2);
            byIndex[words[1]] = name;
            parentIndex[name] = words[5];
            NodeShown& node = shown[name];
            node.kind = words[2];
            if (node.kind == "light" && words.size() > 20 && words[19] == "light")
                node.kind += " " + words[20];
            // A LightWave null reads as a mesh of no points, and LightWave's nearest to a beam light
            // is its distant light: neither is a change a save makes.
            if (node.kind == "dummy")
                node.kind = "mesh";
            if (node.kind == "light beam")
                node.kind = "light infinite";
            for (size_t i = 7; i < 19; ++i)
                node.numbers.push_back(std::strtod(words[i].c_str(), nullptr));
            if (node.kind == "camera")
                for (const char* part : {"aim", "up", "eye"})
                    for (const double v : NumbersAfter(words, part, 3))
                        node.numbers.push_back(v);
            // A point light shines every way: the way it keeps is no part of what it shows.
            if (node.kind == "light infinite" || node.kind == "light spot" || node.kind == "light beam")
                for (const double v : NumbersAfter(words, "dir", 3))
                    node.numbers.push_back(v);
        }
        for (auto& [name, node] : shown)
            if (const auto parent = byIndex.find(parentIndex[name]); parent != byIndex.end())
                node.parent = parent->second;
        return shown;
    }
    // Frame f at the time the engine plays it: f over the animation's rate, both floats (at 29.97 a
    // second that can be a float step from f / 29.97 worked out in double, which matters beside a
    // key where a step, a reset or a repeat begins).
    std::vector<Showing> ShowingAtFrames(const Scene& scene) {
        std::vector<Showing> frames;
        for (int f = 0; f <= scene.last; ++f)
            frames.push_back(ShowingAt(static_cast<float>(f) / static_cast<float>(scene.fps)));
        return frames;
    }

    // Where one node comes back elsewhere than the scene had it, given what the save's warnings
    // excuse in it, each excuse only at the frames where its warning's words hold (Excuse): "" for
    // nowhere, else its first frame and what differs there, or that it is missing or of another
    // kind. Rows and directions may differ by the bound; a place by the bound times its distance
    // from where the rigs stand (at least 1) and two float steps of its own size, which is what
    // working it out in floats before and after the save may bring (and a way a camera or light
    // looks by as much again for each end where what it looks at is a unit away). heldBy names
    // whose cut motion excuses the node past the cut.
    static std::string NodeMoved(const Scene& scene, const std::string& name, const std::vector<Showing>& want,
                                 const std::vector<Showing>& got, const std::set<Excuse>& excused,
                                 const std::set<std::string>& heldBy) {
        const double bound = 1e-4 + 3 * (std::nextafter(static_cast<float>(scene.largestAngle), HUGE_VALF) -
                                         static_cast<float>(scene.largestAngle));
        static const char* kParts[] = {"row 0 x", "row 0 y", "row 0 z", "row 1 x", "row 1 y", "row 1 z", "row 2 x",
                                       "row 2 y", "row 2 z", "place x", "place y", "place z", "aim x",   "aim y",
                                       "aim z",   "up x",    "up y",    "up z",    "eye x",   "eye y",   "eye z"};
        const auto excuses = [&](Excuse e) { return excused.count(e) != 0; };
        // An aimed camera or light shows the way its aim gives, whatever turn its matrix keeps; what
        // rides on it is compared itself.
        const auto item = std::find_if(scene.items.begin(), scene.items.end(),
                                       [&](const Item& i) { return i.name == name; });
        const bool targeted = item != scene.items.end() && item->target != -1;
        const bool aimsAtPivot =
            item != scene.items.end() && item->target >= 0 && scene.items[static_cast<size_t>(item->target)].pivoted;
        // Past the frame from which what a cut motion names holds still.
        size_t cut = want.size();
        if (excuses(Excuse::kHeldPastCut))
            for (const std::string& held : heldBy)
                cut = std::min(cut, HeldFrom(got, held));
        const auto step = [](double v) {
            const float f = std::fabs(static_cast<float>(v));
            return static_cast<double>(std::nextafter(f, HUGE_VALF) - f);
        };
        // How far a place (3 numbers from) stands from where the rigs stand, at least 1, and its
        // largest float step.
        const auto far = [&](const std::vector<double>& x, size_t from) {
            double distance = 1, largest = 0;
            for (size_t a = 0; a < 3; ++a)
                if (std::isfinite(x[from + a])) {
                    distance = std::max(distance, std::fabs(x[from + a] - scene.origin[a]));
                    largest = std::max(largest, step(x[from + a]));
                }
            return std::pair{distance, largest};
        };
        // The values of frame f that differ by more than their bound, less what the excuses allow
        // there but for kWithinPath: (index, bound) pairs; a missing node shows as index -1.
        const auto differing = [&](size_t f) {
            std::vector<std::pair<int, double>> out;
            const auto wanted = want[f].find(name);
            if (wanted == want[f].end())
                return out;
            const NodeShown& a = wanted->second;
            const auto it = got[f].find(name);
            if (it == got[f].end() || it->second.kind != a.kind || it->second.numbers.size() != a.numbers.size()) {
                if (!excuses(Excuse::kMissing))
                    out.emplace_back(-1, 0);
                return out;
            }
            const std::vector<double>& x = a.numbers;
            const std::vector<double>& y = it->second.numbers;
            // At a frame where the scene plays no number for the node, a save that says so writes
            // what it can; past a cut, what it names holds its last key.
            if (excuses(Excuse::kNoNumber) && !std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); }))
                return out;
            if (f > cut)
                return out;
            const PlayedShape shape = ShapeOf(a);
            if (excuses(Excuse::kPose) && shape.flat)
                return out;
            const bool camera = a.kind == "camera";
            const bool aimed = targeted && a.kind != "mesh";
            const bool nowhere = x.size() >= 15 && x[12] == 0 && x[13] == 0 && x[14] == 0;
            const bool turnLost = (excuses(Excuse::kTurn) && (shape.flat || shape.sheared || shape.alongUp)) ||
                                  (excuses(Excuse::kFlatTurn) && shape.flat) ||
                                  (excuses(Excuse::kAimAtPivot) && aimsAtPivot);
            const bool rowsLost = turnLost || (excuses(Excuse::kRows) && (shape.flat || shape.sheared)) ||
                                  (excuses(Excuse::kLightRows) && !shape.rotation);
            const bool lookLost = turnLost || (nowhere && excuses(Excuse::kLookNowhere));
            const bool upLost = camera && ((excuses(Excuse::kUp) && shape.alongUp) || excuses(Excuse::kRoll));
            const double lookSlack = x.size() > 12 ? 2 * far(x, camera ? 18 : 9).second : 0;
            for (size_t i = aimed ? 9 : 0; i < x.size(); ++i) {
                const bool look = i >= 12 && (!camera || i < 18);
                if ((i < 9 && rowsLost) || (look && lookLost) || (camera && i >= 15 && i < 18 && upLost))
                    continue;
                double within = bound;
                if (i < 9)
                    within = bound * std::max(1.0, std::sqrt(Dot3(&x[i / 3 * 3], &x[i / 3 * 3])));
                else if (i < 12 || (camera && i >= 18))
                    within = bound * far(x, i < 12 ? 9 : 18).first + 2 * step(x[i]);
                else
                    within = bound + 2 * lookSlack;
                if (!(std::fabs(x[i] - y[i]) <= within))
                    out.emplace_back(static_cast<int>(i), within);
            }
            return out;
        };
        std::vector<std::vector<std::pair<int, double>>> off(want.size());
        for (size_t f = 0; f < want.size(); ++f)
            off[f] = differing(f);
        for (size_t f = 0; f < want.size(); ++f)
            for (const auto& [i, within] : off[f]) {
                if (i < 0)
                    return "missing or of another kind";
                const size_t v = static_cast<size_t>(i);
                const std::vector<double>& x = want[f].at(name).numbers;
                const std::vector<double>& y = got[f].at(name).numbers;
                // Between the keys a thinned motion keeps it moves along straight lines: each value
                // stays within what the scene plays between the nearest frames before and after
                // that come back as they were (its keys).
                // Where no such frame lies on a side, the key there lies outside the frames
                // compared, and the value within what the scene plays over them all.
                if (excuses(Excuse::kWithinPath)) {
                    size_t from = f, to = f;
                    while (from > 0 && !off[from].empty())
                        --from;
                    while (to + 1 < want.size() && !off[to].empty())
                        ++to;
                    if (!off[from].empty() || !off[to].empty()) {
                        from = 0;
                        to = want.size() - 1;
                    }
                    double low = HUGE_VAL, high = -HUGE_VAL;
                    for (size_t k = from; k <= to; ++k)
                        if (const auto it = want[k].find(name); it != want[k].end() && v < it->second.numbers.size()) {
                            low = std::min(low, it->second.numbers[v]);
                            high = std::max(high, it->second.numbers[v]);
                        }
                    if (y[v] >= low - within && y[v] <= high + within)
                        continue;
                }
                const std::string& kind = want[f].at(name).kind;
                const char* part = kind != "camera" && v >= 12 ? (v == 12   ? "dir x"
                                                                  : v == 13 ? "dir y"
                                                                            : "dir z")
                                                               : kParts[std::min<size_t>(v, 20)];
                return "frame " + std::to_string(f) + " " + part + " " + Number(y[v]) + " for " + Number(x[v]) +
                       " (off by " + Number(std::fabs(x[v] - y[v])) + ")";
            }
        return "";
    }

    // The nodes that come back elsewhere than the scene had them, beyond what the save's warnings
    // excuse, each with what NodeMoved says. A warning that names only its first nodes and counts
    // the rest excuses as many others of the kind of node it is about, each only for what it would
    // excuse if named. The 5.6 layout gives a light no scale and it carries nothing there (what
    // rode on it is folded out): where a light's rows are more than a turn, they are the file's own
    // turn, and only where it shines from and which way count (lightsByShine).
    static std::map<std::string, std::string> Moved(const Scene& scene, const std::vector<Showing>& want,
                                                    const std::vector<Showing>& got, const SaveWarnings& warnings,
                                                    bool lightsByShine) {
        std::map<std::string, std::string> kinds;
        for (const Showing& frame : want)
            for (const auto& [name, shown] : frame)
                kinds.emplace(name, shown.kind);
        std::map<const WarningKind*, int> more = warnings.more;
        std::map<std::string, std::string> moved;
        for (const auto& [name, kind] : kinds) {
            const auto it = warnings.excused.find(name);
            std::set<Excuse> excused = it == warnings.excused.end() ? std::set<Excuse>{} : it->second;
            const auto held = warnings.heldBy.find(name);
            std::set<std::string> heldBy = held == warnings.heldBy.end() ? std::set<std::string>{} : held->second;
            if (lightsByShine && kind.compare(0, 5, "light") == 0)
                excused.insert(Excuse::kLightRows);
            std::string what = NodeMoved(scene, name, want, got, excused, heldBy);
            for (auto& [line, left] : more) {
                if (what.empty() || left == 0 || !OfSubject(kind, line->subject))
                    continue;
                std::set<Excuse> wider = excused;
                wider.insert(line->excuse);
                if (kind == "camera" && line->cameras != Excuse::kNothing)
                    wider.insert(line->cameras);
                std::set<std::string> widerHeld = heldBy;
                widerHeld.insert(name);
                if (NodeMoved(scene, name, want, got, wider, widerHeld).empty()) {
                    --left;
                    what.clear();
                }
            }
            if (!what.empty()) {
                // What the warnings excused in it, to tell a silent move from one a warning's words
                // do not reach.
                static const char* kExcuses[] = {"rows",    "flat turn",   "turn",           "aim at a pivot", "up",
                                                 "roll",    "look nowhere", "no number",     "within path",
                                                 "missing", "held past a cut", "pose",       "light rows"};
                std::string said;
                for (const Excuse e : excused)
                    if (e != Excuse::kNothing)
                        said += std::string(said.empty() ? "" : ", ") + kExcuses[static_cast<int>(e)];
                moved[name] = what + (said.empty() ? "" : " [named for: " + said + "]");
            }
        }
        return moved;
    }

    // One fault: the save kind ("-" for the generated scene itself), the node ("-" for the save as a
    // whole), what kind of fault in a few words, and the line that tells it in full.
    struct Fault {
        std::string save, node, reason, text;
    };

    // The scene saved in every kind and opened again: the faults found.
    // With drawnSaveTimes each kind is saved where SaveFrame puts the scene, else where it plays
    // every number.
    std::vector<Fault> Faults(const Scene& scene, bool drawnSaveTimes = false) {
        std::vector<Fault> faults;
        const std::string folder = dir_.File("seed" + std::to_string(scene.seed));
        fs::create_directories(folder);
        const std::string arm = ReadText(VIEWERAPP_TEST_DATA "/arm.lwo");
        const size_t layerName = arm.find(std::string("Arm\0", 4), arm.find("LAYR"));
        for (const Item& item : scene.items)
            if (item.kind == Kind::kMesh)
                std::ofstream(folder + "/" + item.name + ".lwo", std::ios::binary)
                    << std::string(arm).replace(layerName, 3, item.name);
        const std::string source = folder + "/scene." + scene.extension;
        std::ofstream(source, std::ios::binary) << scene.text;
        const size_t before = Errors().size();
        if (Ask("open " + source) != "result 1" || Errors().size() != before)
            return {{"-", "-", "the generated scene does not open whole",
                     "seed " + std::to_string(scene.seed) +
                         ": the generated scene does not open whole: " + Errors().substr(before)}};
        const std::vector<Showing> want = ShowingAtFrames(scene);
        // Saved where the scene plays every number: at frame 0, or where a key that is no finite
        // number repeats there, at the first frame after it that has none.
        size_t saveFrame = 0;
        const auto finite = [](const Showing& frame) {
            return std::all_of(frame.begin(), frame.end(), [](const auto& node) {
                return std::all_of(node.second.numbers.begin(), node.second.numbers.end(),
                                   [](double v) { return std::isfinite(v); });
            });
        };
        while (saveFrame + 1 < want.size() && !finite(want[saveFrame]))
            ++saveFrame;
        int cycle = 0;
        const std::vector<SaveKind> kinds = SaveKinds();
        for (size_t k = 0; k < kinds.size(); ++k) {
            const SaveKind& kind = kinds[k];
            const double saveAt = drawnSaveTimes ? SaveFrame(scene, k) : static_cast<double>(saveFrame);
            const auto fault = [&](const std::string& node, const std::string& reason, const std::string& text) {
                faults.push_back({kind.what, node, reason,
                                  kind.what + ", seed " + std::to_string(scene.seed) + ", saved at frame " +
                                      Number(saveAt) + ": " + text});
            };
            if (Ask("open " + source) != "result 1") {
                fault("-", "the scene does not open again", "the scene does not open again");
                continue;
            }
            for (const std::string& option : kind.options)
                Ask(option);
            if (saveAt != 0)
                Ask("time " + Number(static_cast<float>(saveAt) / static_cast<float>(scene.fps)));
            const std::string saveFolder = folder + "/save" + std::to_string(++cycle);
            fs::create_directories(saveFolder);
            const std::string saved = saveFolder + "/saved." + kind.extension;
            const size_t start = Errors().size();
            if (Ask("save " + saved) != "result 1") {
                fault("-", "the save fails", "the save failed: " + Errors().substr(start));
                continue;
            }
            const std::string said = Errors().substr(start);
            std::vector<std::string> lines;
            // The program writes each message on a line of its own, ended by LF.
            for (const std::string& line : SplitLines(said, "\n"))
                if (line.find("warning:") != std::string::npos)
                    lines.push_back(line);
            // Each kind of warning excuses what it says, on one line of its own.
            const SaveWarnings warnings = ReadWarnings(scene, lines);
            // CORVANE_GENERATED_WARNINGS=1 shows them, to read a reproduced seed by.
            if (const char* show = std::getenv("CORVANE_GENERATED_WARNINGS"); show && *show && *show != '0')
                for (const std::string& line : lines)
                    std::printf("%s, seed %llu: %s\n", kind.what.c_str(), static_cast<unsigned long long>(scene.seed),
                                line.c_str());
            for (const std::string& line : warnings.unknown)
                fault("-", "a warning of a kind the test does not read",
                      "a warning of no kind the test reads (teach kWarningKinds what it excuses): " + line);
            for (const std::string& kind : warnings.repeated)
                fault("-", "a kind of warning said twice", "more than one warning \"" + kind + "\": " + said);
            for (const auto& entry : fs::directory_iterator(saveFolder)) {
                const std::string name = entry.path().filename().string();
                if (entry.path().extension() == ".lwo")
                    continue;
                if (const std::vector<std::string> words = NonFiniteWords(ReadText(entry.path().string()));
                    !words.empty())
                    fault("-", "a number that is not finite", name + " holds " + words[0]);
            }
            // What a save names does not hang on the time the scene stands at: saved again at
            // frame 0, each kind of warning names the same items.
            if (drawnSaveTimes && saveAt != 0) {
                Ask("time 0");
                fs::create_directories(saveFolder + "/at0");
                const size_t from = Errors().size();
                if (Ask("save " + saveFolder + "/at0/saved." + kind.extension) == "result 1") {
                    std::vector<std::string> atZero;
                    for (const std::string& line : SplitLines(Errors().substr(from), "\n"))
                        if (line.find("warning:") != std::string::npos)
                            atZero.push_back(line);
                    if (const std::string named = NamesByKind(lines), namedAtZero = NamesByKind(atZero);
                        named != namedAtZero)
                        fault("-", "what it names hangs on the save time",
                              "saved at frame 0 it names " + namedAtZero + "; at frame " + Number(saveAt) + ", " + named);
                }
            }
            if (Ask("open " + saved) != "result 1") {
                fault("-", "the save does not open", "the save does not open: " + Errors().substr(start));
                continue;
            }
            const std::vector<Showing> got = ShowingAtFrames(scene);
            for (const auto& [name, shown] : got[0])
                if (!want[0].count(name))
                    fault(name, "a node is added", "\"" + name + "\" (a " + shown.kind + ") was added");
            for (const auto& [name, what] : Moved(scene, want, got, warnings, kind.what == "LWS 5.6"))
                fault(name, what.rfind("missing or of another kind", 0) == 0 ? "missing or of another kind" : "comes back moved",
                      "\"" + name + "\" (" + Described(scene, name) + ") " + what);
        }
        std::error_code ec;
        fs::remove_all(folder, ec);
        return faults;
    }

    // Every scene of the seeds, each saved in every kind: the faults not in the known list fail, the
    // first of them in full with the text of the first scene that had one; the known ones are
    // counted, and a listed fault that no longer happens is named so that its line goes.
    void ExpectGeneratedScenesComeBack(const std::string& family, const Leaning* lean, const Twist& twist,
                                       uint64_t firstSeed, int seeds) {
        const std::set<std::string> known = KnownFaults(family);
        std::set<std::string> seen;
        std::vector<std::string> faults, knownFaults;
        std::string firstText;
        for (uint64_t seed = firstSeed; seed < firstSeed + static_cast<uint64_t>(seeds); ++seed) {
            Scene scene = lean ? Generate(seed, *lean, twist) : GenerateDotXsi(seed, twist);
            if (lean)
                scene.text = SceneText(scene, dir_.File("seed" + std::to_string(seed)));
            bool unknown = false;
            for (const Fault& fault : Faults(scene)) {
                const std::string key = KnownKey(family, seed, fault.node, fault.save);
                if (seen.insert(key).second)
                    RecordFault(key + ": " + fault.reason);
                if (known.count(key)) {
                    knownFaults.push_back(fault.text);
                    continue;
                }
                faults.push_back(fault.text);
                unknown = true;
            }
            if (unknown && firstText.empty())
                firstText = "seed " + std::to_string(seed) + ":\n" + scene.text;
        }
        // The first known faults, to show what still waits; the listed ones that passed.
        constexpr size_t kKnownShown = 5;
        std::printf("%s: %zu known faults (%zu lines of the known list)\n", family.c_str(), knownFaults.size(),
                    known.size());
        for (size_t i = 0; i < knownFaults.size() && i < kKnownShown; ++i)
            std::printf("  known: %s\n", knownFaults[i].c_str());
        // Only a line of a seed that ran can be seen to pass.
        for (const std::string& key : known)
            if (!seen.count(key) && KnownSeedRan(key, family, firstSeed, seeds))
                std::printf("  now passes: remove the line: %s\n", key.c_str());
        // The first faults in full; a fault of one kind tends to fail many scenes alike.
        constexpr size_t kListed = 150;
        std::string listed;
        for (size_t i = 0; i < faults.size() && i < kListed; ++i)
            listed += "  " + faults[i] + "\n";
        if (faults.size() > kListed)
            listed += "  and " + std::to_string(faults.size() - kListed) + " more\n";
        EXPECT_TRUE(faults.empty()) << (lean ? lean->what : "dotXSI scenes") << ": " << faults.size()
                                    << " faults not in the known list\n"
                                    << listed << firstText;
    }

    // Whether the seed a known list line names (after the family) lies among the seeds run.
    static bool KnownSeedRan(const std::string& key, const std::string& family, uint64_t firstSeed, int seeds) {
        const uint64_t seed = std::strtoull(key.c_str() + family.size() + 1, nullptr, 10);
        return seed >= firstSeed && seed < firstSeed + static_cast<uint64_t>(seeds);
    }

    // A fault as the known list names it: family, seed, node (in quotes, or "-") and save kind.
    static std::string KnownKey(const std::string& family, uint64_t seed, const std::string& node,
                                const std::string& save) {
        return family + " " + std::to_string(seed) + " " + (node == "-" ? node : "\"" + node + "\"") + " " + save;
    }

    // The known list's lines of one family, each without its reason (after ": ").
    static std::set<std::string> KnownFaults(const std::string& family) {
        std::set<std::string> keys;
        std::ifstream in(VIEWERAPP_TEST_DATA "/generated_round_trip_known.txt");
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#' || line.compare(0, family.size() + 1, family + " ") != 0)
                continue;
            // The node may hold blanks and colons inside its quotes: the reason starts after them.
            size_t at = line.find(' ', family.size() + 1);
            if (at == std::string::npos)
                continue;
            if (line.compare(at + 1, 1, "\"") == 0)
                at = line.find('"', at + 2);
            const size_t reason = at == std::string::npos ? at : line.find(": ", at);
            EXPECT_NE(reason, std::string::npos) << "a known list line without its reason: " << line;
            if (reason != std::string::npos)
                keys.insert(line.substr(0, reason));
        }
        return keys;
    }

    // With CORVANE_GENERATED_KNOWN_OUT set, every fault's line of the known list is appended to
    // that file, once a run, so that the list can be made anew.
    static void RecordFault(const std::string& line) {
        const char* out = std::getenv("CORVANE_GENERATED_KNOWN_OUT");
        if (out && *out)
            std::ofstream(out, std::ios::app) << line << "\n";
    }
};

// The families of scenes, each its own test: generated from its own seeds, leaning to what it
// names (a LightWave scene's features; none: dotXSI scenes), with its twists.
struct Family {
    const char* name;
    const Leaning* lean;
    uint64_t firstSeed;
    int seeds = 60;
    Twist twist = {};
};

// The seeds a family runs: every one in an optimised build or with CORVANE_GENERATED_EVERY_SEED set,
// else (under the sanitizers) a tenth of them and at least one, the first ones, so that the shard
// holding a family keeps well within its time on a loaded machine.
int SeedsRun(const Family& family) {
    const char* every = std::getenv("CORVANE_GENERATED_EVERY_SEED");
    if (kOptimisedBuild || (every && *every && std::string(every) != "0"))
        return family.seeds;
    return std::max(1, family.seeds / 10);
}
// Every kind of node, on chains of parents of every kind.
const Leaning kChains{"nodes on chains", {3, 2, 2, 1, 1, 1}, 0.7, 0.1, 0.2, 0.6, 0.2, 0.3, 0.2};
// Cameras and lights that scale (non-uniformly, one axis negative at times) and carry items.
const Leaning kCarriers{"scaling carriers", {2, 1, 3, 1, 1, 2}, 0.8, 0.2, 0.7, 0.6, 0.2, 0.3, 0.2};
// Cameras, lights and objects aimed at moving and turning targets.
const Leaning kAims{"aims", {2, 1, 3, 1, 1, 2}, 0.5, 0.8, 0.2, 0.8, 0.2, 0.3, 0.2};
// Every span shape and behaviour, keys between frames.
const Leaning kSpans{"spans and behaviours", {2, 1, 1, 1, 1, 1}, 0.4, 0.2, 0.3, 0.9, 0.6, 1.0, 0.8};
// Cameras and lights, some aimed, that scale and carry items, every span shape now and then.
const Leaning kRigs{"rigs", {2, 1, 3, 1, 1, 2}, 0.8, 0.4, 0.6, 0.7, 0.2, 0.4, 0.2};

// Deep chains: 30 to 60 items, most on one chain, cameras and lights among them at any depth.
constexpr Twist kDeep{.depth = 30};
constexpr Twist kNoNumbers{.nonFinite = true};
constexpr Twist kZeroScales{.zeroScale = true};
constexpr Twist kThousandOut{.out = 1e3};
constexpr Twist kHundredThousandOut{.out = 1e5};

const Family kFamilies[] = {
    {"NodesOfEveryKindOnChainsOfParents", &kChains, 1000},
    {"CamerasAndLightsThatScaleCarryWhatRidesOnThem", &kCarriers, 2000},
    {"AimsFollowMovingAndTurningTargets", &kAims, 3000},
    {"EverySpanShapeAndBehaviourAndKeysBetweenFrames", &kSpans, 4000},
    // dotXSI scenes of nulls, cameras and lights of every type, beam lights among them, on chains
    // of models.
    {"DotXsiScenesOfEveryLightTypeOnChains", nullptr, 5000},
    // What found the faults of saves that grew with the depth of chains, moved or dropped values
    // without a word, and keyed rigs far out more loosely.
    {"ChainsThirtyToSixtyDeep", &kChains, 6000, 4, kDeep},
    {"DotXsiChainsThirtyToSixtyDeep", nullptr, 6100, 4, kDeep},
    {"KeysOfNoNumberInEveryChannelKind", &kRigs, 6200, 20, kNoNumbers},
    {"DotXsiKeysOfNoNumberInEveryChannelKind", nullptr, 6300, 20, kNoNumbers},
    {"ScalesOfZeroOnOneAndTwoAxes", &kRigs, 6400, 20, kZeroScales},
    {"DotXsiScalesOfZeroOnOneAndTwoAxes", nullptr, 6500, 20, kZeroScales},
    {"RigsAThousandOut", &kRigs, 6600, 20, kThousandOut},
    {"DotXsiRigsAThousandOut", nullptr, 6700, 20, kThousandOut},
    {"RigsAHundredThousandOut", &kRigs, 6800, 20, kHundredThousandOut},
    {"DotXsiRigsAHundredThousandOut", nullptr, 6900, 20, kHundredThousandOut},
};

void PrintTo(const Family& family, std::ostream* out) { *out << family.name; }

class GeneratedFamilies : public GeneratedRoundTrips, public testing::WithParamInterface<Family> {};

// The family's scenes, each saved in every kind and opened again.
TEST_P(GeneratedFamilies, ComeBackFromEverySave) {
    const Family& family = GetParam();
    const int seeds = SeedsRun(family);
    std::printf("%s: seeds %llu to %llu, %d of the family's %d\n", family.name,
                static_cast<unsigned long long>(family.firstSeed),
                static_cast<unsigned long long>(family.firstSeed + static_cast<uint64_t>(seeds) - 1), seeds,
                family.seeds);
    ExpectGeneratedScenesComeBack(family.name, family.lean, family.twist, family.firstSeed, seeds);
}

INSTANTIATE_TEST_SUITE_P(GeneratedRoundTrips, GeneratedFamilies, testing::ValuesIn(kFamilies),
                         [](const testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

// What the saves' warnings excuse, on showings made up here: each kind of warning lets a node
// differ only at the frames where what it says holds in the scene as played, and a line that counts
// nodes it leaves unnamed lets only nodes of its kind differ.
struct ExcuseReading : GeneratedRoundTrips {
    using GeneratedRoundTrips::Moved;
};

TEST(GeneratedExcuses, EachWarningExcusesOnlyTheFramesItSpeaksOf) {
    // A world: rows, then place.
    using World = std::vector<double>;
    const World turned = {0, 1, 0, -1, 0, 0, 0, 0, 1, 1, 2, 3};
    const World turnedAway = {1, 0, 0, 0, 0, 1, 0, -1, 0, 1, 2, 3};
    const World sheared = {1, 0.5, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3};
    const World shearedOther = {1, 0.4, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3};
    const World flat = {1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3};
    const World flatOther = {0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 2, 3};
    const World scaled = {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 3};
    const World scaledTurned = {0, 2, 0, -2, 0, 0, 0, 0, 2, 1, 2, 3};
    const auto at = [](World w, double x) {
        w[9] = x;
        return w;
    };
    const float far = 100000.5f;
    const double step = std::nextafter(far, HUGE_VALF) - far;
    struct Case {
        const char* what;
        std::string kind;  // as shown: "mesh", "camera", "light spot"
        std::vector<World> want, got;
        std::string warning;  // the save's warning line, naming "a" ("" for none)
        bool lightsByShine;
        bool moved;
    };
    const std::string shearLine = "warning: these items ride on a light or camera that scales differently along its axes: \"a\"";
    const std::string flatLine = "warning: these models ride on a camera or light aimed at a target and scaled to nothing along "
                                 "an axis, which its look lays in another plane than the one it was flattened into: \"a\"";
    const std::string thinLine = "warning: the motion of these models needs more keys than 16384 a model; between the keys "
                                 "written it moves along straight lines: \"a\"";
    const std::string cutLine = "warning: at most 1048576 frames a file; past them these items hold their last key: \"a\"";
    const Case cases[] = {
        {"rows off where the scene shears them", "mesh", {turned, sheared}, {turned, shearedOther}, shearLine, false, false},
        {"rows off where the scene has them whole", "mesh", {sheared, turned}, {sheared, turnedAway}, shearLine, false, true},
        {"a pose off where the scene flattens it", "mesh", {turned, flat}, {turned, flatOther}, flatLine, false, false},
        {"a pose off where the scene has it whole", "mesh", {flat, turned}, {flat, turnedAway}, flatLine, false, true},
        {"a thinned motion between the frames it keeps", "mesh",
         {at(turned, 0), at(turned, 1), at(turned, 2)}, {at(turned, 0), at(turned, 1.5), at(turned, 2)}, thinLine, false, false},
        {"a thinned motion off what the scene plays between the frames it keeps", "mesh",
         {at(turned, 0), at(turned, 1), at(turned, 2), at(turned, 5)},
         {at(turned, 0), at(turned, 3), at(turned, 2), at(turned, 5)}, thinLine, false, true},
        {"held past a cut", "mesh", {at(turned, 0), at(turned, 1), at(turned, 2)},
         {at(turned, 0), at(turned, 1), at(turned, 1)}, cutLine, false, false},
        {"off before the cut", "mesh", {at(turned, 0), at(turned, 1), at(turned, 2)},
         {at(turned, 0), at(turned, 5), at(turned, 5)}, cutLine, false, true},
        {"a 5.6 light's rows where the scene scales it", "light point", {scaled}, {turned}, "", true, false},
        {"a 5.6 light's rows where the scene only turns it", "light point", {turned}, {turnedAway}, "", true, true},
        {"a scaled light's rows in another save", "light point", {scaledTurned}, {turned}, "", false, true},
        {"a place far out a float step off", "mesh", {at(turned, far)}, {at(turned, far + step)}, "", false, false},
        {"a place far out three float steps off", "mesh", {at(turned, far)}, {at(turned, far + 3 * step)}, "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        Item item;
        item.name = "a";
        scene.items.push_back(item);
        // The rig stands where the node first stands: a place is compared against its distance
        // from there.
        std::copy_n(c.want[0].begin() + 9, 3, scene.origin);
        std::vector<Showing> want, got;
        for (size_t f = 0; f < c.want.size(); ++f) {
            want.push_back({{"a", NodeShown{c.kind, "", c.want[f]}}});
            got.push_back({{"a", NodeShown{c.kind, "", c.got[f]}}});
        }
        const SaveWarnings warnings =
            ReadWarnings(scene, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
        ASSERT_TRUE(warnings.unknown.empty());
        EXPECT_EQ(ExcuseReading::Moved(scene, want, got, warnings, c.lightsByShine).count("a"), c.moved ? 1u : 0u);
    }
    // A line about cameras that counts one more it leaves unnamed lets a camera it would excuse
    // move, and no null.
    for (const char* kind : {"mesh", "camera"}) {
        SCOPED_TRACE(kind);
        Scene scene;
        Item item;
        item.name = "b";
        item.kind = kind == std::string("camera") ? Kind::kCamera : Kind::kNull;
        scene.items.push_back(item);
        const World camera = {0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 2, 3, 0, 0, 1, 0, 1, 0, 0, 2, 3};
        std::vector<Showing> want, got;
        // At x = 0, 1, 2 in the scene; at 1.5 for 1 after the save, within its path.
        const auto standing = [&](double x) {
            World shown = kind == std::string("camera") ? camera : turned;
            shown[9] = x;
            if (shown.size() > 18)
                shown[18] = x;  // a camera's eye stands where it stands
            return NodeShown{kind, "", shown};
        };
        for (const double x : {0.0, 1.0, 2.0}) {
            want.push_back({{"b", standing(x)}});
            got.push_back({{"b", standing(x == 1 ? 1.5 : x)}});
        }
        const SaveWarnings warnings = ReadWarnings(
            scene, {"warning: the view of these cameras needs more keys than 16384 a camera; between the keys "
                    "written it turns along straight lines: \"x\" and 1 more"});
        EXPECT_EQ(ExcuseReading::Moved(scene, want, got, warnings, false).count("b"),
                  kind == std::string("camera") ? 0u : 1u);
    }
}

// The every-feature scenes' seeds come in blocks, each its own test so that each keeps well within
// its time: block b holds kEveryFeatureBlock seeds from kEveryFeatureFirstSeed + b *
// kEveryFeatureBlock. Under the sanitizers, where a save costs many times what it does optimised,
// each block runs one seed; in the optimised pass (CI runs both) its first five; with
// CORVANE_GENERATED_EVERY_SEED set, all of them. CORVANE_GENERATED_SEEDS=<first>:<count> runs
// those seeds instead, in the first block: the longer run, and a failing seed's reproducer.
constexpr uint64_t kEveryFeatureFirstSeed = 20000;
constexpr int kEveryFeatureBlock = 50, kEveryFeatureBlocks = 4;
std::pair<uint64_t, int> EveryFeatureSeedsRun(int block) {
    if (const char* seeds = std::getenv("CORVANE_GENERATED_SEEDS"); seeds && *seeds) {
        char* end = nullptr;
        const uint64_t first = std::strtoull(seeds, &end, 10);
        const int count = *end == ':' ? std::atoi(end + 1) : 1;
        return {first, block == 0 ? std::max(1, count) : 0};
    }
    const uint64_t first = kEveryFeatureFirstSeed + static_cast<uint64_t>(block) * kEveryFeatureBlock;
    const char* every = std::getenv("CORVANE_GENERATED_EVERY_SEED");
    if (every && *every && std::string(every) != "0")
        return {first, kEveryFeatureBlock};
    if (kOptimisedBuild)
        return {first, 5};
    // Under the sanitizers a save that writes out a long span takes minutes: the block's first
    // seed whose scene has none.
    uint64_t quick = first;
    while (quick % 3 != 2 && GenerateEveryFeature(quick).longSpans)
        ++quick;
    return {quick, 1};
}

// Nodes the saves still move without a word, and saves whose warnings name other items when the
// scene stands at another time, to be mended in the writers: each is reported as known, and an
// entry whose seed ran without it fails, so that it goes once mended. Any other fault fails. A node
// is named with its kind, so that a change of the generator that gives the seed another scene shows
// as entries that no longer happen.
struct KnownMove {
    uint64_t seed;
    const char* save;
    const char* node;
    const char* kind;
    const char* cause;
};
const KnownMove kKnownMoves[] = {
    {20005, "dotXSI 0 keys", "c03", "camera", "off at a frame that plays numbers, beside a key of no number (place x, frame 0)"},
    {20005, "dotXSI 0 samples", "c03", "camera", "off at a frame that plays numbers, beside a key of no number (place x, frame 0)"},
    {20005, "dotXSI 1 keys", "c03", "camera", "off at a frame that plays numbers, beside a key of no number (place x, frame 0)"},
    {20005, "dotXSI 1 samples", "c03", "camera", "off at a frame that plays numbers, beside a key of no number (place x, frame 0)"},
    {20005, "dotXSI 2 keys", "c03", "camera", "off at a frame that plays numbers, beside a key of no number (place x, frame 0)"},
    {20018, "LWS 6.0", "c03", "camera", "off at a frame that plays numbers, beside a key of no number (place x, frame 0)"},
    {20018, "LWS 6.0", "l02", "spot light", "off at a frame that plays numbers, beside a key of no number (place x, frame 2)"},
    {20018, "LWS 6.0", "l04", "point light", "off at a frame that plays numbers, beside a key of no number (place x, frame 0)"},
    {20019, "dotXSI 1 samples", "p06", "point light", "a little past the bound (0.00041 off) (place x, frame 4)"},
    {20032, "dotXSI 0 keys", "s05", "spot light", "a thinned motion off the straight lines between the frames it comes back at (dir z, frame 0)"},
    {20032, "dotXSI 1 keys", "s05", "spot light", "a thinned motion off the straight lines between the frames it comes back at (dir z, frame 0)"},
    {20032, "dotXSI 2 keys", "s05", "spot light", "a thinned motion off the straight lines between the frames it comes back at (dir z, frame 0)"},
    {20034, "LWS 5.6", "c02", "camera", "a 5.6 save of a mirrored item (up x, frame 8)"},
    {20034, "dotXSI 1 keys", "c02", "camera", "off at a frame where it is whole, beside frames scaled to nothing (place x, frame 14)"},
    {20034, "dotXSI 1 samples", "c02", "camera", "off at a frame where it is whole, beside frames scaled to nothing (place x, frame 10)"},
    {20034, "dotXSI 2 keys", "c02", "camera", "off at a frame where it is whole, beside frames scaled to nothing (place x, frame 14)"},
    {20035, "LWS 5.6", "n05", "null", "a little past the bound (0.0014 off) (row 0 x, frame 19)"},
    {20050, "dotXSI 0 keys", "p08", "point light", "a thinned motion off the straight lines between the frames it comes back at (row 0 z, frame 3)"},
    {20050, "dotXSI 1 keys", "p08", "point light", "a thinned motion off the straight lines between the frames it comes back at (row 0 z, frame 3)"},
    {20050, "dotXSI 2 keys", "p08", "point light", "a thinned motion off the straight lines between the frames it comes back at (row 0 z, frame 3)"},
    {20053, "dotXSI 0 keys", "d03", "distant light", "a thinned motion off the straight lines between the frames it comes back at (dir z, frame 0)"},
    {20053, "dotXSI 0 keys", "d04", "distant light", "a thinned motion off the straight lines between the frames it comes back at (row 0 z, frame 0)"},
    {20053, "dotXSI 0 keys", "n02", "null", "a thinned motion off the straight lines between the frames it comes back at (row 2 z, frame 0)"},
    {20053, "dotXSI 0 keys", "p05", "point light", "a thinned motion off the straight lines between the frames it comes back at (place z, frame 11)"},
    {20053, "dotXSI 1 keys", "d03", "distant light", "a thinned motion off the straight lines between the frames it comes back at (dir z, frame 0)"},
    {20053, "dotXSI 1 keys", "d04", "distant light", "a thinned motion off the straight lines between the frames it comes back at (row 0 z, frame 0)"},
    {20053, "dotXSI 1 keys", "n02", "null", "a thinned motion off the straight lines between the frames it comes back at (row 2 z, frame 0)"},
    {20053, "dotXSI 1 keys", "p05", "point light", "a thinned motion off the straight lines between the frames it comes back at (place z, frame 11)"},
    {20053, "dotXSI 2 keys", "d03", "distant light", "a thinned motion off the straight lines between the frames it comes back at (dir z, frame 0)"},
    {20053, "dotXSI 2 keys", "d04", "distant light", "a thinned motion off the straight lines between the frames it comes back at (row 0 z, frame 0)"},
    {20053, "dotXSI 2 keys", "n02", "null", "a thinned motion off the straight lines between the frames it comes back at (row 2 z, frame 0)"},
    {20053, "dotXSI 2 keys", "p05", "point light", "a thinned motion off the straight lines between the frames it comes back at (place z, frame 11)"},
    {20109, "LWS 5.6", "d05", "distant light", "a 5.6 light under a mirrored chain: its shine mirrored (dir x, frame 6)"},
    {20109, "dotXSI 0 keys", "c04", "camera", "a mirrored item under a chain (up x, frame 6)"},
    {20109, "dotXSI 0 keys", "d05", "distant light", "a thinned motion off the straight lines between the frames it comes back at (row 0 x, frame 1)"},
    {20109, "dotXSI 0 samples", "c04", "camera", "a mirrored item under a chain (up x, frame 6)"},
    {20109, "dotXSI 1 keys", "c04", "camera", "a mirrored item under a chain (up x, frame 6)"},
    {20109, "dotXSI 1 keys", "d05", "distant light", "a thinned motion off the straight lines between the frames it comes back at (row 0 x, frame 1)"},
    {20109, "dotXSI 1 samples", "c04", "camera", "a mirrored item under a chain (up x, frame 6)"},
    {20109, "dotXSI 2 keys", "c04", "camera", "a mirrored item under a chain (up x, frame 6)"},
    {20109, "dotXSI 2 keys", "d05", "distant light", "a thinned motion off the straight lines between the frames it comes back at (row 0 x, frame 1)"},
    {20109, "dotXSI 2 samples", "c04", "camera", "a mirrored item under a chain (up x, frame 6)"},
    {20154, "dotXSI 0 keys", "s00", "spot light", "a thinned motion off the straight lines between the frames it comes back at (dir z, frame 3)"},
    {20154, "dotXSI 0 keys", "s01", "spot light", "a thinned motion off the straight lines between the frames it comes back at (dir x, frame 6)"},
    {20154, "dotXSI 1 keys", "s00", "spot light", "a thinned motion off the straight lines between the frames it comes back at (dir z, frame 3)"},
    {20154, "dotXSI 1 keys", "s01", "spot light", "a thinned motion off the straight lines between the frames it comes back at (dir x, frame 6)"},
    {20154, "dotXSI 2 keys", "s00", "spot light", "a thinned motion off the straight lines between the frames it comes back at (dir y, frame 6)"},
    {20154, "dotXSI 2 keys", "s01", "spot light", "a thinned motion off the straight lines between the frames it comes back at (place z, frame 6)"},
};

class EveryFeatureAtOnce : public GeneratedRoundTrips, public testing::WithParamInterface<int> {};

// The scenes of a block of seeds, each saved in every kind, the scene standing at a time drawn for
// each, and opened again.
TEST_P(EveryFeatureAtOnce, ComeBackFromEverySave) {
    const auto [first, count] = EveryFeatureSeedsRun(GetParam());
    if (count == 0) {
        std::printf("every feature at once: the seeds asked for run in the first block\n");
        return;
    }
    std::printf("every feature at once: seeds %llu to %llu\n", static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(first + static_cast<uint64_t>(count) - 1));
    std::set<size_t> happened;
    std::vector<std::string> faults;
    int silent = 0;
    for (uint64_t seed = first; seed < first + static_cast<uint64_t>(count); ++seed) {
        // One seed in three draws a dotXSI scene.
        Scene scene = seed % 3 == 2 ? GenerateEveryDotXsiFeature(seed) : GenerateEveryFeature(seed);
        if (scene.extension == "lws")
            scene.text = SceneText(scene, dir_.File("seed" + std::to_string(seed)));
        for (const Fault& fault : Faults(scene, /*drawnSaveTimes=*/true)) {
            silent += fault.reason == "comes back moved";
            const std::string kind = fault.node == "-" ? "-" : Described(scene, fault.node);
            size_t known = std::size(kKnownMoves);
            for (size_t k = 0; k < std::size(kKnownMoves); ++k)
                if (kKnownMoves[k].seed == seed && fault.save == kKnownMoves[k].save &&
                    fault.node == kKnownMoves[k].node && kind.rfind(kKnownMoves[k].kind, 0) == 0)
                    known = k;
            if (known < std::size(kKnownMoves)) {
                happened.insert(known);
                std::printf("  known (%s): %s\n", kKnownMoves[known].cause, fault.text.c_str());
                continue;
            }
            faults.push_back(fault.text + "\n    reproduce: CORVANE_GENERATED_SEEDS=" + std::to_string(seed) +
                             ":1 viewerapp_tests --gtest_filter=GeneratedRoundTrips/EveryFeatureAtOnce.*/Seeds" +
                             std::to_string(kEveryFeatureFirstSeed));
        }
    }
    std::printf("every feature at once: %d seeds, %d nodes moved (known ones among them), %zu faults not known\n",
                count, silent, faults.size());
    for (const std::string& fault : faults)
        ADD_FAILURE() << fault;
    for (size_t k = 0; k < std::size(kKnownMoves); ++k) {
        const KnownMove& move = kKnownMoves[k];
        if (*move.save && move.seed >= first && move.seed < first + static_cast<uint64_t>(count) && !happened.count(k))
            ADD_FAILURE() << "a known move no longer happens, remove its entry: seed " << move.seed << " " << move.save
                          << " \"" << move.node << "\" (" << move.kind << "): " << move.cause;
    }
}

INSTANTIATE_TEST_SUITE_P(GeneratedRoundTrips, EveryFeatureAtOnce, testing::Range(0, kEveryFeatureBlocks),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Seeds" + std::to_string(kEveryFeatureFirstSeed +
                                                             static_cast<uint64_t>(info.param) * kEveryFeatureBlock);
                         });

}  // namespace
