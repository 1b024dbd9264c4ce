// Polygon triangulation. An outer ring of n points around one hole of n points (fixed seed), cut
// through the engine (and so the outside library) and through the GLU tessellator on the same
// points; milliseconds, triangles and the speed (GLU's time over ours) for n = 1,000, 10,000 and
// 100,000. Then large spiky faces (a star, a comb and a spiral of 1,000, 10,000 and 100,000
// corners, alone and with 25 holes): ns per corner through the library and through the engine
// beside earcut's on the same corners (a face earcut has not cut in 30 s is left to it), the growth
// of ours against 1,000 corners, and an exact check of every answer. Then the cost per corner of
// everyday faces of 8 to 10,000 corners, star-shaped outlines with wavy runs of nearly collinear
// corners, alone and around two holes, repeated until each size has taken a while. Then a mesh of
// quadrilaterals prepared without the all-quadrilateral mode flag: one library call per face under
// the triangulation lock. CORVANE_BENCH_SMALL=1 runs the small sizes once.
// Given another build of the library (--base LIBRARY, a file named triang32.dll), the faces
// everyday models hold (the wavy star of 8 to 10,000 corners, alone and around two holes) and the
// ring with a hole of 1,000 to 100,000 are first cut by both: through the library, both loaded
// into this process, and through the engine, in processes of their own that load the one or the
// other before the engine looks for it. The two take turns, 7 rounds of each. Where the kernel lets
// a process count its own instructions (perf events; see /proc/sys/kernel/perf_event_paranoid and
// whether the machine has the counters), the goal (at most 1.05) is judged on the instructions per
// corner, which the machine's load does not move; else on the median over the rounds of ours over
// theirs in the same round (on a busy machine the best of each side's rounds lands on whichever side
// a quiet moment happened to favour, while a round's two runs share the load they met). Both are
// printed, with which one judged.
#include <GL/glu.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ox_engine.h"
#include "ox_lock.h"
#include "bench_grid.h"
#include "ox_mesh.h"
#include "ox_triangulate.h"
#include "tests/exact_faces.h"
#include "triang32.h"
#include "windows.h"

namespace {

// A ring of n points at radius r with a little radial noise; clockwise for a hole.
void Ring(std::vector<ox_VECTOR>& out, int n, double r, bool clockwise, std::mt19937& random) {
    std::uniform_real_distribution<double> noise(-0.1, 0.1);
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * (clockwise ? n - i : i) / n;
        const double rr = r * (1 + noise(random) / n * 10);
        out.push_back({static_cast<float>(rr * std::cos(a)), static_cast<float>(rr * std::sin(a)), 0});
    }
}

struct GluCount {
    long triangles = 0;
    GLenum mode = 0;
    int inRun = 0;
};

void GLAPIENTRY Begin(GLenum mode, void* user) {
    auto* c = static_cast<GluCount*>(user);
    c->mode = mode;
    c->inRun = 0;
}
void GLAPIENTRY Vertex(void*, void* user) {
    auto* c = static_cast<GluCount*>(user);
    ++c->inRun;
    if (c->mode == GL_TRIANGLES ? c->inRun % 3 == 0 : c->inRun >= 3)
        ++c->triangles;
}
void GLAPIENTRY Combine(GLdouble[3], void*[4], GLfloat[4], void** out, void*) { *out = nullptr; }

long GluTriangulate(const std::vector<double>& xyz, int n) {
    GluCount count;
    GLUtesselator* tess = gluNewTess();
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(Begin));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(Vertex));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(Combine));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    gluTessNormal(tess, 0, 0, 1);
    gluTessBeginPolygon(tess, &count);
    for (int contour = 0; contour < 2; ++contour) {
        gluTessBeginContour(tess);
        for (int i = 0; i < n; ++i) {
            auto* p = const_cast<double*>(&xyz[3 * static_cast<size_t>(contour * n + i)]);
            gluTessVertex(tess, p, p);
        }
        gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    return count.triangles;
}

void RingWithHole(int n) {
    std::mt19937 random(1234);
    std::vector<ox_VECTOR> points;
    Ring(points, n, 100, false, random);
    Ring(points, n, 50, true, random);
    std::vector<int32_t> index(points.size());
    for (size_t i = 0; i < index.size(); ++i)
        index[i] = static_cast<int32_t>(i);
    const int32_t sizes[2] = {n, n};

    auto start = std::chrono::steady_clock::now();
    long ours = 0;
    {
        std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
        if (TriangulatePolygon(points.data(), static_cast<int>(points.size()), index.data(), sizes, 2, 0))
            for (const ox_TRIANGLE* t = OxTriangleList(); t; t = t->next)
                ++ours;
    }
    const double ourTime = Ms(start);

    std::vector<double> xyz;
    for (const ox_VECTOR& p : points) {
        xyz.push_back(p.x);
        xyz.push_back(p.y);
        xyz.push_back(p.z);
    }
    start = std::chrono::steady_clock::now();
    const long glu = GluTriangulate(xyz, n);
    const double gluTime = Ms(start);
    std::printf("ring %7d + hole %7d: engine %9.2f ms %8ld triangles, GLU %9.2f ms %8ld triangles, speed %.2f (GLU time / ours)\n",
                n, n, ourTime, ours, gluTime, glu, ourTime > 0 ? gluTime / ourTime : 0.0);
}

// ---- Large spiky faces: ours against earcut ------------------------------------------------------

using exactfaces::Face;

volatile long g_sink;  // keeps the answers read

struct Figure {
    double library = 0, engine = 0, earcut = -1;  // ns per corner; earcut -1 when not run
    std::string check;                            // "" when the triangles pass the exact check
};

// The best of three runs of `rounds` calls, in ns per corner.
template <typename F>
double NsPerCorner(int corners, F&& call) {
    const int rounds = Small() ? 1 : std::max(1, 400000 / corners);
    double best = INFINITY;
    for (int run = 0; run < (Small() ? 1 : 3); ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i)
            call();
        best = std::min(best, Ms(start) * 1e6 / (static_cast<double>(rounds) * corners));
    }
    return best;
}

// With holes that touch, the count of triangles is left to the exact check's other proofs (areas,
// edges): each touch takes two away or closes a piece of its own.
Figure Ours(decltype(&PT_TriangulatePolygons) library, const Face& face, bool touching = false) {
    const auto [points, sizes] = exactfaces::Flat(face);
    const int n = exactfaces::Corners(face);
    Figure f;
    long kept = 0;
    int32_t success = 0;
    f.library = NsPerCorner(n, [&] {
        for (PT_TRIANGLE* t = library(points.data(), sizes.data(), static_cast<int32_t>(sizes.size()) - 1, &success); t;
             t = t->next)
            kept += t->corner[0];
    });
    std::vector<std::array<int32_t, 3>> triangles;
    for (PT_TRIANGLE* t = library(points.data(), sizes.data(), static_cast<int32_t>(sizes.size()) - 1, &success); t; t = t->next)
        triangles.push_back({t->corner[0], t->corner[1], t->corner[2]});
    const int holes = static_cast<int>(sizes.size()) - 1;
    const int expected = touching ? static_cast<int>(triangles.size()) : n + 2 * holes - 2;
    f.check = success ? exactfaces::CutFault(face, triangles, expected, std::max(1, n / 200)) : "refused";
    // Through the engine: the corners as float points in the plane z = 0, projected and scaled.
    std::vector<ox_VECTOR> corners;
    for (size_t i = 0; i < points.size(); i += 2)
        corners.push_back({static_cast<float>(points[i]), static_cast<float>(points[i + 1]), 0});
    std::vector<int32_t> index(corners.size());
    for (size_t i = 0; i < index.size(); ++i)
        index[i] = static_cast<int32_t>(i);
    f.engine = NsPerCorner(n, [&] {
        std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
        if (TriangulatePolygon(corners.data(), n, index.data(), sizes.data(), static_cast<int>(sizes.size()), 0))
            for (const ox_TRIANGLE* t = OxTriangleList(); t; t = t->next)
                kept += t->corner[1];
    });
    g_sink = g_sink + kept;
    return f;
}

// earcut through Debian's binding (python3-mapbox-earcut), on the same corners: each face in a
// process of its own, stopped after kEarcutLimit seconds (earcut takes some faces tens of minutes),
// each call a whole face, so the binding's cost per call is small beside the cutting. The times
// come back in ns per corner, -1 where the binding is missing, kTimedOut where a face did not
// finish in time.
constexpr int kEarcutLimit = 30;
constexpr double kTimedOut = -2;
const char* kEarcutScript = R"(
import subprocess, sys, time
try:
    import numpy, mapbox_earcut
except ImportError as e:
    print("missing", e)
    sys.exit(0)
limit = int(sys.argv[1])
small = sys.argv[2] == "1"

def one(path):
    v = numpy.fromfile(path + ".xy", dtype=numpy.float64).reshape(-1, 2)
    ends = numpy.fromfile(path + ".ends", dtype=numpy.uint32)
    n = len(v)
    start = time.perf_counter()
    t = mapbox_earcut.triangulate_float64(v, ends)
    best = (time.perf_counter() - start) * 1e9 / n
    # A face that takes long is timed once: the best of three runs only within a third of the limit.
    rounds = 1 if small else max(1, 400000 // n)
    for run in range(0 if small or 3 * rounds * best * n > limit * 1e9 / 3 else 3):
        start = time.perf_counter()
        for i in range(rounds):
            t = mapbox_earcut.triangulate_float64(v, ends)
        best = min(best, (time.perf_counter() - start) * 1e9 / (rounds * n))
    print(path, best, len(t) // 3, flush=True)

if len(sys.argv) > 4 and sys.argv[3] == "one":
    one(sys.argv[4])
    sys.exit(0)
for path in sys.argv[3:]:
    try:
        done = subprocess.run([sys.executable, __file__, sys.argv[1], sys.argv[2], "one", path],
                              stdout=subprocess.PIPE, text=True, timeout=limit)
        sys.stdout.write(done.stdout)
    except subprocess.TimeoutExpired:
        print(path, "timeout")
    sys.stdout.flush()
)";

template <typename F>
std::vector<double> Earcut(const std::vector<Face>& faces, std::string* why, F&& arrived) {
    std::vector<double> ns(faces.size(), -1);
    // Under TMPDIR where it names one, as every program that makes temporary files here does.
    const char* tmp = std::getenv("TMPDIR");
    std::string made = std::string(tmp && *tmp ? tmp : "/tmp") + "/triangulate_bench.XXXXXX";
    if (!mkdtemp(made.data())) {
        *why = "no temporary folder under " + made.substr(0, made.rfind('/'));
        return ns;
    }
    const std::string folder = made;
    // The paths go to the shell quoted: TMPDIR may hold spaces.
    auto quoted = [](const std::string& path) {
        std::string q = "'";
        for (char c : path)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    std::string command = "/usr/bin/python3 " + quoted(folder + "/earcut.py") + " " + std::to_string(kEarcutLimit) +
                          (Small() ? " 1" : " 0");
    {
        std::ofstream(folder + "/earcut.py") << kEarcutScript;
    }
    for (size_t i = 0; i < faces.size(); ++i) {
        const auto [points, sizes] = exactfaces::Flat(faces[i]);
        const std::string path = folder + "/" + std::to_string(i);
        std::ofstream(path + ".xy", std::ios::binary)
            .write(reinterpret_cast<const char*>(points.data()), static_cast<std::streamsize>(points.size() * sizeof(double)));
        std::vector<uint32_t> ends;
        uint32_t end = 0;
        for (int32_t size : sizes)
            ends.push_back(end += static_cast<uint32_t>(size));
        std::ofstream(path + ".ends", std::ios::binary)
            .write(reinterpret_cast<const char*>(ends.data()), static_cast<std::streamsize>(ends.size() * sizeof(uint32_t)));
        command += " " + quoted(path);
    }
    if (FILE* pipe = access("/usr/bin/python3", X_OK) == 0 ? popen(command.c_str(), "r") : nullptr) {
        char line[8192];
        while (std::fgets(line, sizeof line, pipe)) {
            if (std::strncmp(line, "missing", 7) == 0) {
                *why = std::string("the python3 binding is not installed (") + std::strtok(line + 8, "\n") + ")";
                break;
            }
            // "<folder>/<face> <ns per corner or timeout> ...": read from the face's number on, as
            // the folder may hold spaces.
            const char* slash = std::strrchr(line, '/');
            size_t i = 0;
            char text[64];
            if (slash && std::sscanf(slash + 1, "%zu %63s", &i, text) == 2 && i < ns.size()) {
                const double value = std::strcmp(text, "timeout") == 0 ? kTimedOut : std::strtod(text, nullptr);
                ns[i] = value;
                arrived(i, value);
            }
        }
        pclose(pipe);
    } else {
        *why = "/usr/bin/python3 is not installed";
    }
    std::filesystem::remove_all(folder);
    return ns;
}

// The goals: at 10,000 and 100,000 corners at most twice the cost per corner at 1,000, and ahead
// of earcut at every size, on the star, the comb and the spiral, alone and with 25 holes; and so on
// the star and the comb with 25 holes that touch one another, which the sweep cuts as it cuts the
// others.
void SpikyFaces(decltype(&PT_TriangulatePolygons) library) {
    using exactfaces::Holes;
    const std::vector<int> sizes = Small() ? std::vector<int>{1000} : std::vector<int>{1000, 10000, 100000};
    std::vector<Face> faces;
    std::vector<bool> touching;
    for (const char* shape : {"star", "comb", "spiral"})
        for (Holes holes : {Holes::kNone, Holes::kApart, Holes::kTouching}) {
            const std::string s = shape;
            if (s == "spiral" && holes == Holes::kTouching)
                continue;
            for (int n : sizes) {
                faces.push_back(s == "star" ? exactfaces::Star(n, holes) : s == "comb" ? exactfaces::Comb(n, holes)
                                                                                      : exactfaces::Spiral(n, holes));
                faces.back().what = s + (holes == Holes::kApart ? " + 25 holes" : holes == Holes::kTouching ? " + 25 touching" : "");
                touching.push_back(holes == Holes::kTouching);
            }
        }
    std::printf("\nlarge spiky faces, ns per corner (library: triang32 called directly; engine: TriangulatePolygon on "
                "float corners in z = 0; growth: the library's cost per corner against 1,000 corners)\n");
    std::printf("%-20s %7s %9s %9s %8s  %s\n", "face", "corners", "library", "engine", "growth", "exact check");
    std::vector<Figure> figures;
    bool goal = true, touchGoal = true;
    for (size_t i = 0; i < faces.size(); ++i) {
        figures.push_back(Ours(library, faces[i], touching[i]));
        const Figure& f = figures.back();
        const double growth = f.library / figures[i - i % sizes.size()].library;
        std::printf("%-20s %7d %9.1f %9.1f %8.2f  %s\n", faces[i].what.c_str(), exactfaces::Corners(faces[i]), f.library,
                    f.engine, growth, f.check.empty() ? "right" : f.check.c_str());
        const bool met = growth <= 2 && f.check.empty();
        (touching[i] ? touchGoal : goal) = (touching[i] ? touchGoal : goal) && met;
    }
    std::printf("\nearcut (mapbox_earcut, Debian's python3 binding, one call a face) on the same corners\n");
    std::printf("%-20s %7s %9s %9s %8s\n", "face", "corners", "earcut", "library", "earcut/library");
    std::string why;
    Earcut(faces, &why, [&](size_t i, double ns) {
        if (ns == kTimedOut) {
            std::printf("%-20s %7d %9s %9.1f  did not finish in %d s\n", faces[i].what.c_str(), exactfaces::Corners(faces[i]),
                        "-", figures[i].library, kEarcutLimit);
            return;
        }
        std::printf("%-20s %7d %9.1f %9.1f %8.2f\n", faces[i].what.c_str(), exactfaces::Corners(faces[i]), ns,
                    figures[i].library, ns / figures[i].library);
        (touching[i] ? touchGoal : goal) = (touching[i] ? touchGoal : goal) && ns > figures[i].library;
    });
    if (!why.empty())
        std::printf("earcut skipped: %s\n", why.c_str());
    std::printf("goal (growth at most 2, ahead of earcut, every cut right): %s\n", goal ? "met" : "missed");
    std::printf("goal with 25 touching holes (star, comb: the same): %s%s\n", touchGoal ? "met" : "missed",
                why.empty() ? "" : " (earcut not compared)");
}

// A face of 10,000 small holes apart, and the same with one hole touching the outline: the touch
// is met in the sweep, so it costs the face no other way. Goal: the touching face within twice the
// cost of the other, through the library and through the engine.
void ManyHolesFaces(decltype(&PT_TriangulatePolygons) library) {
    std::printf("\n10,000 small holes (40,004 corners), ns per corner\n");
    std::printf("%-28s %9s %9s  %s\n", "face", "library", "engine", "exact check");
    Figure figures[2];
    for (bool touch : {false, true}) {
        const Face face = exactfaces::ManyHoles(touch);
        figures[touch] = Ours(library, face, touch);
        std::printf("%-28s %9.1f %9.1f  %s\n", face.what.c_str(), figures[touch].library, figures[touch].engine,
                    figures[touch].check.empty() ? "right" : figures[touch].check.c_str());
    }
    const double throughLibrary = figures[1].library / figures[0].library, throughEngine = figures[1].engine / figures[0].engine;
    std::printf("one touch against none: %.2f through the library, %.2f through the engine\n", throughLibrary, throughEngine);
    const bool met = throughLibrary <= 2 && throughEngine <= 2 && figures[0].check.empty() && figures[1].check.empty();
    std::printf("goal (one touch within twice the cost of none, both ways, every cut right): %s\n", met ? "met" : "missed");
}

// A star-shaped outline of n corners (fixed seed), every fourth run of corners nearly on one line,
// and with holes two small squares inside it.
void PerCorner(int n, bool holes) {
    std::mt19937 random(static_cast<unsigned>(n));
    std::uniform_real_distribution<double> radius(70, 100), wobble(-1e-3, 1e-3);
    std::vector<ox_VECTOR> points;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        const double r = (i / 4) % 2 ? 90 + wobble(random) : radius(random);
        points.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)), 0});
    }
    std::vector<int32_t> sizes = {n};
    if (holes)
        for (float x : {-30.0f, 10.0f}) {
            for (auto [dx, dy] : {std::pair{0, 0}, {0, 20}, {20, 20}, {20, 0}})
                points.push_back({x + static_cast<float>(dx), static_cast<float>(dy) - 10, 0});
            sizes.push_back(4);
        }
    std::vector<int32_t> index(points.size());
    for (size_t i = 0; i < index.size(); ++i)
        index[i] = static_cast<int32_t>(i);
    const int rounds = std::max(1, 200000 / n);
    long triangles = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
        if (TriangulatePolygon(points.data(), static_cast<int>(points.size()), index.data(), sizes.data(),
                               static_cast<int>(sizes.size()), 0))
            for (const ox_TRIANGLE* t = OxTriangleList(); t; t = t->next)
                ++triangles;
    }
    const double ms = Ms(start);
    std::printf("face of %6d corners%s: %8.1f ns per corner, %ld triangles in %d rounds\n", n,
                holes ? " and two holes" : "              ", ms * 1e6 / (static_cast<double>(rounds) * n), triangles,
                rounds);
}

// ---- Against another build of the library -------------------------------------------------------

using Entry = decltype(&PT_TriangulatePolygons);
constexpr double kBaseGoal = 1.05;
constexpr int kBaseRounds = 7;
constexpr char kEngineRound[] = "--engine-round";

// A face as the engine is handed it (float corners in z = 0) and as the library is (the same
// corners as doubles).
struct Sample {
    std::string what;
    std::vector<ox_VECTOR> corners;
    std::vector<int32_t> sizes;
    std::vector<double> flat;
};

Sample WavyStar(int n, bool holes) {
    std::mt19937 random(static_cast<unsigned>(n));
    std::uniform_real_distribution<double> radius(70, 100), wobble(-1e-3, 1e-3);
    Sample s{"wavy star of " + std::to_string(n) + (holes ? ", two holes" : ""), {}, {n}, {}};
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        const double r = (i / 4) % 2 ? 90 + wobble(random) : radius(random);
        s.corners.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)), 0});
    }
    if (holes)
        for (float x : {-30.0f, 10.0f}) {
            for (auto [dx, dy] : {std::pair{0, 0}, {0, 20}, {20, 20}, {20, 0}})
                s.corners.push_back({x + static_cast<float>(dx), static_cast<float>(dy) - 10, 0});
            s.sizes.push_back(4);
        }
    return s;
}

Sample RingAndHole(int n) {
    std::mt19937 random(1234);
    Sample s{"ring of " + std::to_string(n) + " and hole", {}, {n, n}, {}};
    Ring(s.corners, n, 100, false, random);
    Ring(s.corners, n, 50, true, random);
    return s;
}

std::vector<Sample> BaseSamples(bool engine) {
    std::vector<Sample> samples;
    if (!engine)
        for (int n : {8, 32, 100, 1000, 10000})
            for (bool holes : {false, true})
                if (!Small() || n <= 100)
                    samples.push_back(WavyStar(n, holes));
    if (engine)
        for (int n : {8, 100, 1000})
            if (!Small() || n <= 100)
                samples.push_back(WavyStar(n, true));
    for (int n : {1000, 10000, 100000})
        if (!Small() || n == 1000)
            samples.push_back(RingAndHole(n));
    for (Sample& s : samples)
        for (const ox_VECTOR& p : s.corners) {
            s.flat.push_back(p.x);
            s.flat.push_back(p.y);
        }
    return samples;
}

int Corners(const Sample& s) { return static_cast<int>(s.corners.size()); }

// The user-space instructions this thread runs, counted by the kernel where it lets the process do
// so; else why not.
class InstructionCount {
public:
    InstructionCount() {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.disabled = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
        if (fd_ < 0)
            why_ = std::strerror(errno);
    }
    ~InstructionCount() {
        if (fd_ >= 0)
            close(fd_);
    }
    InstructionCount(const InstructionCount&) = delete;
    InstructionCount& operator=(const InstructionCount&) = delete;

    [[nodiscard]] bool Counts() const { return fd_ >= 0; }
    [[nodiscard]] const std::string& WhyNot() const { return why_; }
    void Start() const {
        if (fd_ >= 0) {
            ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
            ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
        }
    }
    // The instructions since Start; 0 when none are counted.
    [[nodiscard]] uint64_t Stop() const {
        uint64_t count = 0;
        if (fd_ >= 0) {
            ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
            if (read(fd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count))
                count = 0;
        }
        return count;
    }

private:
    int fd_ = -1;
    std::string why_;
};

const InstructionCount& Instructions() {
    static const InstructionCount count;
    return count;
}

// What perf_event_paranoid holds, or "unknown".
std::string PerfParanoia() {
    std::ifstream in("/proc/sys/kernel/perf_event_paranoid");
    std::string value;
    return in >> value ? value : "unknown";
}

// The cost of one call per corner: ns, and instructions (0 where they are not counted).
struct Cost {
    double ns = 0;
    double instructions = 0;
};

// Calls enough to take a while, then the cost per corner of one call.
template <typename F>
Cost CostPerCall(const Sample& s, F&& call) {
    const int calls = Small() ? 1 : std::max(1, 200000 / Corners(s));
    const double perCorner = static_cast<double>(calls) * Corners(s);
    const auto start = std::chrono::steady_clock::now();
    Instructions().Start();
    for (int i = 0; i < calls; ++i)
        call();
    const uint64_t instructions = Instructions().Stop();
    return {Ms(start) * 1e6 / perCorner, static_cast<double>(instructions) / perCorner};
}

Cost ThroughLibrary(Entry entry, const Sample& s) {
    long kept = 0;
    const Cost cost = CostPerCall(s, [&] {
        int32_t success = 0;
        for (PT_TRIANGLE* t = entry(s.flat.data(), s.sizes.data(), static_cast<int32_t>(s.sizes.size()) - 1, &success); t;
             t = t->next)
            kept += t->corner[0];
    });
    g_sink = g_sink + kept;
    return cost;
}

Cost ThroughEngine(const Sample& s) {
    std::vector<int32_t> index(s.corners.size());
    for (size_t i = 0; i < index.size(); ++i)
        index[i] = static_cast<int32_t>(i);
    long kept = 0;
    const Cost cost = CostPerCall(s, [&] {
        std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
        if (TriangulatePolygon(s.corners.data(), Corners(s), index.data(), s.sizes.data(), static_cast<int>(s.sizes.size()), 0))
            for (const ox_TRIANGLE* t = OxTriangleList(); t; t = t->next)
                kept += t->corner[1];
    });
    g_sink = g_sink + kept;
    return cost;
}

// One round through the engine in this process, with the library at `base` (ours when empty)
// loaded before the engine looks for it by name: "cost <sample> <ns per corner> <instructions per
// corner>" lines.
int EngineRound(const char* base) {
    OxSetMainThread();
    HMODULE module = nullptr;
    if (base && *base) {
        module = LoadLibraryA(base);
        if (!module || GetModuleHandleA("triang32.dll") != module) {
            std::printf("%s is not the triang32.dll the engine finds\n", base);
            return 1;
        }
    }
    if (!LoadTriang32())
        return 1;
    const std::vector<Sample> samples = BaseSamples(/*engine=*/true);
    for (size_t i = 0; i < samples.size(); ++i) {
        ThroughEngine(samples[i]);  // warms the kept working memory
        const Cost cost = ThroughEngine(samples[i]);
        std::printf("cost %zu %.3f %.3f\n", i, cost.ns, cost.instructions);
    }
    UnloadTriang32();
    if (module)
        FreeLibrary(module);
    return 0;
}

// Runs EngineRound in a process of its own: the cost per corner by sample, empty when it failed.
std::vector<Cost> EngineRoundApart(const std::string& self, const std::string& base, size_t count) {
    const std::string command = "'" + self + "' " + kEngineRound + " '" + base + "'";
    std::vector<Cost> costs(count, Cost{-1, 0});
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return {};
    char line[256];
    while (std::fgets(line, sizeof line, child)) {
        size_t i = 0;
        Cost cost;
        if (std::sscanf(line, "cost %zu %lf %lf", &i, &cost.ns, &cost.instructions) == 3 && i < count)
            costs[i] = cost;
    }
    if (pclose(child) != 0 || std::any_of(costs.begin(), costs.end(), [](const Cost& c) { return c.ns < 0; }))
        return {};
    return costs;
}

// The middle of the values; of an even count, the mean of the two in the middle.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? NAN : n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The cost per corner of each sample in each round, ours and theirs: ours[r][i] is sample i in round r.
using Rounds = std::vector<std::vector<Cost>>;

// Per sample the median of each side's ns and the median of the rounds' ratios, ours over theirs in
// the same round, with the lowest and highest of those ratios; beside them, where instructions
// were counted in every run, the ratio of the medians of each side's instructions per corner. The
// goal is judged on the instructions where they were counted, else on the median of the ratios.
void PrintRatios(const std::vector<Sample>& samples, const Rounds& ours, const Rounds& theirs, bool* met) {
    bool counted = true;
    for (size_t r = 0; r < ours.size(); ++r)
        for (size_t i = 0; i < samples.size(); ++i)
            counted = counted && ours[r][i].instructions > 0 && theirs[r][i].instructions > 0;
    std::printf("%-28s %7s %9s %9s %7s %15s %12s\n", "face", "corners", "ours ns", "theirs ns", "ratio", "rounds' ratios",
                "instructions");
    for (size_t i = 0; i < samples.size(); ++i) {
        std::vector<double> mine, other, ratios, mineCount, otherCount;
        for (size_t r = 0; r < ours.size(); ++r) {
            mine.push_back(ours[r][i].ns);
            other.push_back(theirs[r][i].ns);
            ratios.push_back(ours[r][i].ns / theirs[r][i].ns);
            mineCount.push_back(ours[r][i].instructions);
            otherCount.push_back(theirs[r][i].instructions);
        }
        const double ratio = Median(ratios);
        const double countRatio = counted ? Median(mineCount) / Median(otherCount) : NAN;
        *met = *met && (counted ? countRatio : ratio) <= kBaseGoal;
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("%-28s %7d %9.1f %9.1f %7.3f %7.3f-%-7.3f", samples[i].what.c_str(), Corners(samples[i]), Median(mine),
                    Median(other), ratio, *low, *high);
        if (counted)
            std::printf(" %12.3f\n", countRatio);
        else
            std::printf(" %12s\n", "-");
    }
    if (counted)
        std::printf("judged on the instructions per corner (ours over theirs)\n");
    else
        std::printf("judged on the median of the rounds' time ratios: instructions not counted (perf_event_paranoid %s%s%s)\n",
                    PerfParanoia().c_str(), Instructions().Counts() ? "" : "; perf_event_open: ",
                    Instructions().Counts() ? ", not in every run" : Instructions().WhyNot().c_str());
}

// Ours against the library at `base`, both ways; 1 when the other library cannot be used.
int AgainstBase(Entry ours, const std::string& base) {
    HMODULE module = LoadLibraryA(base.c_str());
    const auto theirs = module ? reinterpret_cast<Entry>(GetProcAddress(module, "PT_TriangulatePolygons")) : nullptr;
    if (!theirs) {
        std::printf("%s: no PT_TriangulatePolygons to compare with\n", base.c_str());
        return 1;
    }
    const int rounds = Small() ? 1 : kBaseRounds;
    bool met = true;
    {
        const std::vector<Sample> samples = BaseSamples(/*engine=*/false);
        Rounds figures[2];
        for (Rounds& f : figures)
            f.assign(static_cast<size_t>(rounds), std::vector<Cost>(samples.size()));
        for (size_t i = 0; i < samples.size(); ++i) {
            ThroughLibrary(ours, samples[i]);
            ThroughLibrary(theirs, samples[i]);
            for (int r = 0; r < rounds; ++r)
                for (int side : {r % 2, 1 - r % 2})
                    figures[side][static_cast<size_t>(r)][i] = ThroughLibrary(side == 0 ? ours : theirs, samples[i]);
        }
        std::printf("\nagainst %s through the library, ns per corner, medians of %d rounds taken in turn\n", base.c_str(),
                    rounds);
        PrintRatios(samples, figures[0], figures[1], &met);
    }
    FreeLibrary(module);
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return 1;
    self[length] = 0;
    const std::vector<Sample> samples = BaseSamples(/*engine=*/true);
    Rounds figures[2];
    for (Rounds& f : figures)
        f.resize(static_cast<size_t>(rounds));
    for (int r = 0; r < rounds; ++r)
        for (int side : {r % 2, 1 - r % 2}) {
            figures[side][static_cast<size_t>(r)] = EngineRoundApart(self, side == 0 ? "" : base, samples.size());
            if (figures[side][static_cast<size_t>(r)].empty()) {
                std::printf("a round through the engine failed (%s)\n", side == 0 ? "ours" : base.c_str());
                return 1;
            }
        }
    std::printf("\nagainst %s through the engine (each round a process of its own of each), ns per corner, medians of "
                "%d rounds taken in turn\n",
                base.c_str(), rounds);
    PrintRatios(samples, figures[0], figures[1], &met);
    std::printf("goal (ours at most %.2f x theirs at every size, both ways): %s\n\n", kBaseGoal, met ? "met" : "missed");
    return 0;
}

void QuadMesh(int side) {
    ox_MESH* mesh = ox_MESH::Create(nullptr, nullptr);
    mesh->SetVertexCount((side + 1) * (side + 1), 0);
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x)
            mesh->vertices[y * (side + 1) + x] = {static_cast<float>(x), static_cast<float>(y), 0};
    mesh->SetFaceCount(side * side, 4, 0);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            int32_t* f = mesh->faces[y * side + x];
            f[0] = y * (side + 1) + x;
            f[1] = f[0] + 1;
            f[2] = f[1] + side + 1;
            f[3] = f[0] + side + 1;
        }
    const auto start = std::chrono::steady_clock::now();
    mesh->Triangulate();
    const double ms = Ms(start);
    std::printf("%d quadrilaterals without the quadrilateral mode: %.1f ms, %d triangles, %.2f us per face\n",
                side * side, ms, mesh->triangleCount, ms * 1000 / (side * side));
    mesh->Delete(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], kEngineRound) == 0)
        return EngineRound(argv[2]);
    std::string base;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--base") == 0)
            base = std::filesystem::absolute(argv[i + 1]).string();
    OxSetMainThread();
    if (!LoadTriang32()) {
        std::printf("triang32.dll is not beside the program\n");
        return 1;
    }
    HMODULE module = LoadLibraryA("triang32.dll");
    const auto library =
        module ? reinterpret_cast<decltype(&PT_TriangulatePolygons)>(GetProcAddress(module, "PT_TriangulatePolygons")) : nullptr;
    if (library && !base.empty() && AgainstBase(library, base) != 0)
        return 1;
    const bool small = Small();
    for (int n : {1000, 10000, 100000}) {
        RingWithHole(n);
        if (small)
            break;
    }
    if (library) {
        SpikyFaces(library);
        ManyHolesFaces(library);
    }
    if (module)
        FreeLibrary(module);
    for (int n : {8, 32, 100, 1000, 10000})
        for (bool holes : {false, true})
            if (!small || n <= 100)
                PerCorner(n, holes);
    QuadMesh(small ? 100 : 1000);
    UnloadTriang32();
    return 0;
}
