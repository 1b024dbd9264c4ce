// The lane forms of smoothing's shares and blends, included by CvMesh.cpp once for each kind of
// processor it has a version for, each time inside a namespace of its own and under that
// processor's target, after the types and scalar forms they use. A function keeps the target it was
// defined under, and the compiler lowers a function's vector operations for that target before it
// inlines it: written once and inlined into versions of several targets, the helpers' comparisons
// were taken lane by lane everywhere. CV_LANES_GATHER (512, 256 or 0) says which gathers the target
// has for the tables' look-ups.
//
// No include guard: meant to be included more than once.

// Square roots lane by lane (one vector instruction where the processor has it).
[[gnu::always_inline]] inline void LaneSqrt(const Lanes& v, Lanes* r) {
    for (int k = 0; k < kLanes; ++k)
        (*r)[k] = std::sqrt(v[k]);
}

// Whole numbers in ints as doubles (exact whatever the instructions).
[[gnu::always_inline]] inline void LanesOf(const LaneInts& i, Lanes* r) {
#if CV_LANES_GATHER == 512
    *r = reinterpret_cast<Lanes>(_mm512_maskz_cvtepi32_pd(0xFF, reinterpret_cast<__m256i>(i)));
#else
    *r = __builtin_convertvector(i, Lanes);
#endif
}

// table[i] lane by lane; an index outside [0, last] (a lane outside the range) reads entry 0.
[[gnu::always_inline]] inline void LaneTable(const double* table, int last, const LaneInts& i, Lanes* r) {
    const LaneInts inside = (i >= 0) & (i <= last);
    const LaneInts at = inside ? i : LaneInts{};
#if CV_LANES_GATHER == 512
    const __m256i all = reinterpret_cast<__m256i>(at);
    *r = reinterpret_cast<Lanes>(_mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, all, table, sizeof(double)));
#elif CV_LANES_GATHER == 256
    const __m256i all = reinterpret_cast<__m256i>(at);
    const __m256d every = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256d low = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, _mm256_castsi256_si128(all), every,
                                                 sizeof(double));
    const __m256d high = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, _mm256_extracti128_si256(all, 1), every,
                                                  sizeof(double));
    std::memcpy(reinterpret_cast<char*>(r), &low, sizeof low);
    std::memcpy(reinterpret_cast<char*>(r) + sizeof low, &high, sizeof high);
#else
    for (int k = 0; k < kLanes; ++k)
        (*r)[k] = table[at[k]];
#endif
}

// The atan table's entry i lane by lane, i in [0, 16]: two registers of the table permuted and its
// last entry put where i is 16, rather than a gather.
[[gnu::always_inline]] inline void LaneAtanTable(const double* table, const LaneInts& i, Lanes* r) {
#if CV_LANES_GATHER == 512
    static_assert(Trig::kRatioSteps == 16, "two registers and the last entry hold the table");
    const LaneMask wide = __builtin_convertvector(i, LaneMask);
    const __m512d low = _mm512_loadu_pd(table), high = _mm512_loadu_pd(table + 8);
    const __m512d v = _mm512_permutex2var_pd(low, reinterpret_cast<__m512i>(wide), high);
    *r = reinterpret_cast<Lanes>(v);
    *r = wide == Trig::kRatioSteps ? Lanes{} + table[Trig::kRatioSteps] : *r;
#else
    LaneTable(table, Trig::kRatioSteps, i, r);
#endif
}

// The sine and cosine tables' entries i lane by lane (an index outside [0, last] reads entry 0).
// With AVX-512 each lane loads its pair from the table of both side by side, and two permutes part
// them: cheaper than a gather of each.
[[gnu::always_inline]] inline void LaneSinCosTables(const Trig& trig, const LaneInts& i, Lanes* sinAt, Lanes* cosAt) {
    constexpr int last = Trig::kSineNodes - 1;
    const LaneInts inside = (i >= 0) & (i <= last);
    const LaneInts at = inside ? i : LaneInts{};
#if CV_LANES_GATHER == 512
    int32_t index[kLanes];
    std::memcpy(index, &at, sizeof index);
    const double* pairs = trig.SinCosTable();
    auto pairOf = [pairs, &index](int k) { return _mm_loadu_pd(pairs + 2 * index[k]); };
    const __m256d p01 = _mm256_insertf128_pd(_mm256_castpd128_pd256(pairOf(0)), pairOf(1), 1);
    const __m256d p23 = _mm256_insertf128_pd(_mm256_castpd128_pd256(pairOf(2)), pairOf(3), 1);
    const __m256d p45 = _mm256_insertf128_pd(_mm256_castpd128_pd256(pairOf(4)), pairOf(5), 1);
    const __m256d p67 = _mm256_insertf128_pd(_mm256_castpd128_pd256(pairOf(6)), pairOf(7), 1);
    const __m512d low = _mm512_maskz_insertf64x4(0xFF, _mm512_castpd256_pd512(p01), p23, 1);
    const __m512d high = _mm512_maskz_insertf64x4(0xFF, _mm512_castpd256_pd512(p45), p67, 1);
    const __m512i sines = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
    const __m512i cosines = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
    *sinAt = reinterpret_cast<Lanes>(_mm512_permutex2var_pd(low, sines, high));
    *cosAt = reinterpret_cast<Lanes>(_mm512_permutex2var_pd(low, cosines, high));
#else
    LaneTable(trig.SinTable(), last, at, sinAt);
    LaneTable(trig.CosTable(), last, at, cosAt);
#endif
}

// Trig's Atan2 and Sin of kLanes values at once. Each lane runs the operations of the forms above in
// their order, and vector arithmetic rounds as scalar arithmetic does, so each lane gives the
// bits the scalar form gives. Lanes the scalar form would hand to the library (outside the
// tables' range) are set in *outside; their results mean nothing.
[[gnu::always_inline]] inline void LaneAtan2(const Trig& trig, const Lanes& y, const Lanes& x, Lanes* result,
                                             LaneMask* outside) {
    const Lanes ax = reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(x) & Trig::kMagnitudeBits);
    const LaneMask steep = y > ax;
    const Lanes t = (steep ? ax : y) / (steep ? y : ax);
    *outside = ~((t >= 0.0) & (t <= 1.0)) | (reinterpret_cast<LaneMask>(y) < 0);
    const LaneInts i = __builtin_convertvector(t * double(Trig::kRatioSteps) + 0.5, LaneInts);
    Lanes ti;
    LanesOf(i, &ti);
    ti = ti * (1.0 / Trig::kRatioSteps);
    const Lanes u = (t - ti) / (1.0 + t * ti);
    const Lanes u2 = u * u;
    constexpr double k3 = 1.0 / 3, k5 = 1.0 / 5, k7 = 1.0 / 7, k9 = 1.0 / 9, k11 = 1.0 / 11;
    Lanes a;
    LaneAtanTable(trig.AtanTable(), i, &a);
    a = a + (u + u * u2 * (-k3 + u2 * (k5 + u2 * (-k7 + u2 * (k9 - u2 * k11)))));
    a = steep ? Trig::kPi / 2 - a : a;
    *result = reinterpret_cast<LaneMask>(x) < 0 ? Trig::kPi - a : a;
}

[[gnu::always_inline]] inline void LaneSin(const Trig& trig, const Lanes& x, Lanes* result, LaneMask* outside) {
    const Lanes scaled = x * double(Trig::kSineSteps) + 0.5;
    *outside = ~((scaled >= 0.0) & (scaled < double(Trig::kSineNodes)));
    const LaneInts i = __builtin_convertvector(scaled, LaneInts);
    Lanes d;
    LanesOf(i, &d);
    d = x - d * (1.0 / Trig::kSineSteps);
    const Lanes d2 = d * d;
    constexpr double s3 = 1.0 / 6, s5 = 1.0 / 120, s7 = 1.0 / 5040, s9 = 1.0 / 362880;
    constexpr double c4 = 1.0 / 24, c6 = 1.0 / 720, c8 = 1.0 / 40320;
    const Lanes sinD = d + d * d2 * (-s3 + d2 * (s5 + d2 * (-s7 + d2 * s9)));
    const Lanes cosD = 1.0 + d2 * (-0.5 + d2 * (c4 + d2 * (-c6 + d2 * c8)));
    Lanes sinAt, cosAt;
    LaneTable(trig.SinTable(), Trig::kSineNodes - 1, i, &sinAt);
    LaneTable(trig.CosTable(), Trig::kSineNodes - 1, i, &cosAt);
    *result = sinAt * cosD + cosAt * sinD;
}

// LaneAtan2 and LaneSin of n vectors of lanes at once, operation by operation across all of them:
// each vector's operations depend on the one before, so interleaved in the order the processor
// reads them, the vectors' chains overlap instead of waiting on each other.
template <int n>
[[gnu::always_inline]] inline void LaneAtan2s(const Trig& trig, const Lanes* y, const Lanes* x, Lanes* result,
                                              LaneMask* outside) {
    Lanes ax[n], t[n], ti[n], u[n], u2[n], a[n];
    LaneMask steep[n];
    LaneInts i[n];
    for (int v = 0; v < n; ++v)
        ax[v] = reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(x[v]) & Trig::kMagnitudeBits);
    for (int v = 0; v < n; ++v)
        steep[v] = y[v] > ax[v];
    for (int v = 0; v < n; ++v)
        t[v] = (steep[v] ? ax[v] : y[v]) / (steep[v] ? y[v] : ax[v]);
    for (int v = 0; v < n; ++v)
        outside[v] = ~((t[v] >= 0.0) & (t[v] <= 1.0)) | (reinterpret_cast<LaneMask>(y[v]) < 0);
    for (int v = 0; v < n; ++v)
        i[v] = __builtin_convertvector(t[v] * double(Trig::kRatioSteps) + 0.5, LaneInts);
    for (int v = 0; v < n; ++v)
        LanesOf(i[v], &ti[v]);
    for (int v = 0; v < n; ++v)
        ti[v] = ti[v] * (1.0 / Trig::kRatioSteps);
    for (int v = 0; v < n; ++v)
        u[v] = (t[v] - ti[v]) / (1.0 + t[v] * ti[v]);
    for (int v = 0; v < n; ++v)
        LaneAtanTable(trig.AtanTable(), i[v], &a[v]);
    constexpr double k3 = 1.0 / 3, k5 = 1.0 / 5, k7 = 1.0 / 7, k9 = 1.0 / 9, k11 = 1.0 / 11;
    for (int v = 0; v < n; ++v)
        u2[v] = u[v] * u[v];
    for (int v = 0; v < n; ++v)
        a[v] = a[v] + (u[v] + u[v] * u2[v] * (-k3 + u2[v] * (k5 + u2[v] * (-k7 + u2[v] * (k9 - u2[v] * k11)))));
    for (int v = 0; v < n; ++v) {
        const Lanes turned = steep[v] ? Trig::kPi / 2 - a[v] : a[v];
        result[v] = reinterpret_cast<LaneMask>(x[v]) < 0 ? Trig::kPi - turned : turned;
    }
}

template <int n>
[[gnu::always_inline]] inline void LaneSins(const Trig& trig, const Lanes* x, Lanes* result, LaneMask* outside) {
    Lanes scaled[n], d[n], d2[n], sinD[n], cosD[n], sinAt[n], cosAt[n];
    LaneInts i[n];
    for (int v = 0; v < n; ++v)
        scaled[v] = x[v] * double(Trig::kSineSteps) + 0.5;
    for (int v = 0; v < n; ++v)
        outside[v] = ~((scaled[v] >= 0.0) & (scaled[v] < double(Trig::kSineNodes)));
    for (int v = 0; v < n; ++v)
        i[v] = __builtin_convertvector(scaled[v], LaneInts);
    for (int v = 0; v < n; ++v)
        LaneSinCosTables(trig, i[v], &sinAt[v], &cosAt[v]);
    for (int v = 0; v < n; ++v)
        LanesOf(i[v], &d[v]);
    for (int v = 0; v < n; ++v)
        d[v] = x[v] - d[v] * (1.0 / Trig::kSineSteps);
    for (int v = 0; v < n; ++v)
        d2[v] = d[v] * d[v];
    constexpr double s3 = 1.0 / 6, s5 = 1.0 / 120, s7 = 1.0 / 5040, s9 = 1.0 / 362880;
    constexpr double c4 = 1.0 / 24, c6 = 1.0 / 720, c8 = 1.0 / 40320;
    for (int v = 0; v < n; ++v)
        sinD[v] = d[v] + d[v] * d2[v] * (-s3 + d2[v] * (s5 + d2[v] * (-s7 + d2[v] * s9)));
    for (int v = 0; v < n; ++v)
        cosD[v] = 1.0 + d2[v] * (-0.5 + d2[v] * (c4 + d2[v] * (-c6 + d2[v] * c8)));
    for (int v = 0; v < n; ++v)
        result[v] = sinAt[v] * cosD[v] + cosAt[v] * sinD[v];
}

// Floats held in doubles: the values rounded to float, as a CvVector3 stores them.
[[gnu::always_inline]] inline void AsFloats(const Lanes& v, Lanes* r) {
#if CV_LANES_GATHER == 512
    *r = reinterpret_cast<Lanes>(_mm512_maskz_cvtps_pd(0xFF, _mm512_maskz_cvtpd_ps(0xFF, reinterpret_cast<__m512d>(v))));
#else
    *r = __builtin_convertvector(__builtin_convertvector(v, LaneFloats), Lanes);
#endif
}

// UnitFromTo lane by lane: the unit direction in doubles, kept in floats; zero for no length.
[[gnu::always_inline]] inline void UnitLanes(const Lanes& dx, const Lanes& dy, const Lanes& dz, Lanes* ux,
                                                    Lanes* uy, Lanes* uz) {
    Lanes length;
    LaneSqrt(dx * dx + dy * dy + dz * dz, &length);
    const LaneMask some = length > 0.0;
    const Lanes zero = Lanes{};
    AsFloats(some ? dx / length : zero, ux);
    AsFloats(some ? dy / length : zero, uy);
    AsFloats(some ? dz / length : zero, uz);
}

// ShareFrom of n inputs, kLanes at a time: the operations of CornerShare (UnitFromTo, the angle,
// the cross product) in their order, lane by lane. A lane whose angle lies outside Trig's tables
// goes through ShareFrom alone.
[[gnu::always_inline]] inline void SharesLanesOf(const Trig& trig, const ShareInput* in, Share* out, size_t n) {
    for (size_t i = 0; i < n; i += kLanes) {
        const int lanes = static_cast<int>(std::min(n - i, size_t{kLanes}));
        Lanes bx, by, bz, px, py, pz, ax, ay, az, sign;
        for (int k = 0; k < kLanes; ++k) {
            const ShareInput& s = in[i + static_cast<size_t>(k < lanes ? k : 0)];
            bx[k] = s.before.x, by[k] = s.before.y, bz[k] = s.before.z;
            px[k] = s.at.x, py[k] = s.at.y, pz[k] = s.at.z;
            ax[k] = s.after.x, ay[k] = s.after.y, az[k] = s.after.z;
            sign[k] = s.reversed ? -1.0 : 1.0;
        }
        Lanes aX, aY, aZ, bX, bY, bZ;
        UnitLanes(ax - px, ay - py, az - pz, &aX, &aY, &aZ);
        UnitLanes(bx - px, by - py, bz - pz, &bX, &bY, &bZ);
        const LaneMask edges = ((aX * aX + aY * aY + aZ * aZ) > 0.0) & ((bX * bX + bY * bY + bZ * bZ) > 0.0);
        const Lanes dot = aX * bX + aY * bY + aZ * bZ;
        const Lanes one = Lanes{} + 1.0, minusOne = Lanes{} - 1.0, zero = Lanes{};
        const Lanes x = dot < minusOne ? minusOne : (one < dot ? one : dot);
        Lanes sine, angle;
        LaneMask outside;
        LaneSqrt((1.0 + x) * (1.0 - x), &sine);
        LaneAtan2(trig, sine, x, &angle, &outside);
        angle = edges ? angle : zero;
        // The cross product kept in floats, turned over as floats are (a zero becomes -0).
        Lanes cx, cy, cz;
        AsFloats(aY * bZ - aZ * bY, &cx);
        AsFloats(aZ * bX - aX * bZ, &cy);
        AsFloats(aX * bY - aY * bX, &cz);
        const Lanes dx = sign * (edges ? cx : zero);
        const Lanes dy = sign * (edges ? cy : zero);
        const Lanes dz = sign * (edges ? cz : zero);
        const Lanes lengthSquared = dx * dx + dy * dy + dz * dz;
        Lanes length;
        LaneSqrt(lengthSquared, &length);
        for (int k = 0; k < lanes; ++k) {
            Share& s = out[i + static_cast<size_t>(k)];
            if (edges[k] && outside[k]) {
                s = ShareFrom(in[i + static_cast<size_t>(k)]);
                continue;
            }
            s = Share{CvVector3(static_cast<float>(dx[k]), static_cast<float>(dy[k]), static_cast<float>(dz[k])),
                      angle[k], lengthSquared[k], length[k]};
        }
    }
}

// Groups of kLanes chains taken forward side by side, step by step: independent chains of
// divisions and square roots for the processor to overlap.
constexpr int kGroups = 4;

// The lanes where mask is set, as bits (lane k at bit k).
[[gnu::always_inline]] inline unsigned LaneBits(const LaneMask& mask) {
#if CV_LANES_GATHER == 512
    return _mm512_movepi64_mask(reinterpret_cast<__m512i>(mask));
#elif CV_LANES_GATHER == 256
    __m256d low, high;
    std::memcpy(&low, &mask, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&mask) + sizeof low, sizeof high);
    return static_cast<unsigned>(_mm256_movemask_pd(low)) | static_cast<unsigned>(_mm256_movemask_pd(high)) << 4;
#else
    unsigned bits = 0;
    for (int k = 0; k < kLanes; ++k)
        bits |= mask[k] ? 1u << k : 0u;
    return bits;
#endif
}

// The lanes of v whose bit is set, one after the other from to[0]; to has room for kLanes values.
[[gnu::always_inline]] inline void CompressLanes(unsigned bits, const Lanes& v, double* to) {
#if CV_LANES_GATHER == 512
    _mm512_storeu_pd(to, _mm512_maskz_compress_pd(static_cast<__mmask8>(bits), reinterpret_cast<__m512d>(v)));
#else
    // Without branches: which lanes follow the arc is as good as random.
    unsigned m = 0;
    for (int k = 0; k < kLanes; ++k) {
        to[m] = v[k];
        m += bits >> k & 1u;
    }
#endif
}

// The inverse: the values from from[0] on, one after the other, into the lanes whose bit is set;
// 0 in the others. from holds kLanes values.
[[gnu::always_inline]] inline void ExpandLanes(unsigned bits, const double* from, Lanes* r) {
#if CV_LANES_GATHER == 512
    *r = reinterpret_cast<Lanes>(_mm512_maskz_expand_pd(static_cast<__mmask8>(bits), _mm512_loadu_pd(from)));
#else
    unsigned m = 0;
    for (int k = 0; k < kLanes; ++k) {
        const unsigned bit = bits >> k & 1u;
        (*r)[k] = bit ? from[m] : 0.0;
        m += bit;
    }
#endif
}

// The shares a step takes, group by group, and the lanes that take one.
struct StepShares {
    Lanes qx[kGroups], qy[kGroups], qz[kGroups], w[kGroups], lq[kGroups], qLengthSquared[kGroups];
    LaneMask active[kGroups];
};

// A step of kGroups groups of kLanes blends held in lanes (the sums px, py, pz, their squared
// lengths and the weights taken), each taking the share in q's lanes where q.active is set (a
// group without chains has no lane active): the operations of BlendIn and SlerpDirections in their
// order, lane by lane, so each blend gets BlendIn's bits. About half the steps of a smooth surface
// follow the arc; their angles and sines are worked out only for the lanes that follow it, packed
// together from all the groups, so that a vector of them is full whichever lanes they came from. A
// lane off the arc's usual course (no sum, no direction or weight, angles outside Trig's tables) is
// left for the caller to blend alone: set in alone[g].
[[gnu::always_inline]] inline void BlendStep(const Trig& trig, Lanes* px, Lanes* py, Lanes* pz, Lanes* a,
                                             Lanes* lengthSquared, const StepShares& q, LaneMask* alone) {
    constexpr int G = kGroups;
    Lanes lp[G], total[G], d[G], t[G], wa[G], wb[G], ra[G], rb[G];
    LaneMask parallel[G], opposite[G], arc[G], unusual[G];
    for (int g = 0; g < G; ++g)
        LaneSqrt(lengthSquared[g], &lp[g]);
    for (int g = 0; g < G; ++g)
        total[g] = a[g] + q.w[g];
    for (int g = 0; g < G; ++g)
        d[g] = px[g] * q.qx[g] + py[g] * q.qy[g] + pz[g] * q.qz[g];
    for (int g = 0; g < G; ++g)
        t[g] = lp[g] * q.lq[g];
    for (int g = 0; g < G; ++g) {
        parallel[g] = d[g] >= 0.999 * t[g];
        opposite[g] = d[g] < -0.9999 * t[g];
    }
    for (int g = 0; g < G; ++g)
        wa[g] = a[g] / total[g];
    for (int g = 0; g < G; ++g)
        wb[g] = q.w[g] / total[g];
    unsigned arcs = 0;
    for (int g = 0; g < G; ++g) {
        arc[g] = q.active[g] & ~(parallel[g] | opposite[g]);
        arcs |= LaneBits(arc[g]);
    }
    if (arcs) {
        Lanes cosine[G], sine[G], s[G], theta[G], angles[2 * G], sines[2 * G];
        LaneMask outside[G], outsideSines[2 * G];
        for (int g = 0; g < G; ++g)
            cosine[g] = d[g] / t[g];
        for (int g = 0; g < G; ++g)
            LaneSqrt((1.0 + cosine[g]) * (1.0 - cosine[g]), &sine[g]);
        LaneAtan2s<G>(trig, sine, cosine, theta, outside);
        for (int g = 0; g < G; ++g)
            LaneSqrt(1.0 - cosine[g] * cosine[g], &s[g]);
        for (int g = 0; g < G; ++g) {
            angles[g] = wa[g] * theta[g];
            angles[G + g] = wb[g] * theta[g];
        }
        LaneSins<2 * G>(trig, angles, sines, outsideSines);
        for (int g = 0; g < G; ++g)
            ra[g] = sines[g] / s[g];
        for (int g = 0; g < G; ++g)
            rb[g] = sines[G + g] / s[g];
        for (int g = 0; g < G; ++g)
            unusual[g] = arc[g] & (outside[g] | outsideSines[g] | outsideSines[G + g]);
    } else {
        for (int g = 0; g < G; ++g) {
            ra[g] = Lanes{};
            rb[g] = Lanes{};
            unusual[g] = LaneMask{};
        }
    }
    const Lanes one = Lanes{} + 1.0, zero = Lanes{};
    Lanes fp[G], fq[G], sx[G], sy[G], sz[G];
    for (int g = 0; g < G; ++g)
        fp[g] = (parallel[g] ? wa[g] : opposite[g] ? one : ra[g]) / lp[g];
    for (int g = 0; g < G; ++g)
        fq[g] = (parallel[g] ? wb[g] : opposite[g] ? zero : rb[g]) / q.lq[g];
    // The sums as a blend keeps them, in floats, and their squared lengths from those floats.
    for (int g = 0; g < G; ++g) {
        AsFloats(fp[g] * px[g] + fq[g] * q.qx[g], &sx[g]);
        AsFloats(fp[g] * py[g] + fq[g] * q.qy[g], &sy[g]);
        AsFloats(fp[g] * pz[g] + fq[g] * q.qz[g], &sz[g]);
    }
    for (int g = 0; g < G; ++g) {
        const Lanes sumSquared = sx[g] * sx[g] + sy[g] * sy[g] + sz[g] * sz[g];
        const LaneMask usual = (lengthSquared[g] > 0.0) & (q.qLengthSquared[g] > 0.0) & (total[g] > 0.0);
        const LaneMask take = q.active[g] & usual & ~unusual[g];
        px[g] = take ? sx[g] : px[g];
        py[g] = take ? sy[g] : py[g];
        pz[g] = take ? sz[g] : pz[g];
        lengthSquared[g] = take ? sumSquared : lengthSquared[g];
        a[g] = take ? total[g] : a[g];
        alone[g] = q.active[g] & ~take;
    }
}

// The fields of a share a step loads, side by side for a group's lanes (see ChainsLanesOf).
enum ShareField { kShareX, kShareY, kShareZ, kShareAngle, kShareLength, kShareLengthSquared, kShareFields };

// The chains (longest first), kLanes * kGroups at a time: the blends stay in registers from their
// first share to their last. The shares of the group's chains are first laid out step by step, each
// field of a step in lanes side by side (in *scratch), so that a step loads each field whole. Chains
// shorter than the longest of their group sit out the steps they do not have.
#if CV_LANES_GATHER == 512
// Each of the first count shares as a record of eight doubles, its fields in ShareField's order and
// two zeros, then a record of zeros (for steps a chain does not have), from record 0 of *records.
inline void ShareRecords(const Share* shares, size_t count, std::vector<double>* records) {
    constexpr size_t kRecord = 8;
    if (records->size() < (count + 1) * kRecord)
        records->resize((count + 1) * kRecord);
    double* r = records->data();
    for (size_t i = 0; i < count; ++i, r += kRecord) {
        const Share& s = shares[i];
        r[kShareX] = s.direction.x, r[kShareY] = s.direction.y, r[kShareZ] = s.direction.z;
        r[kShareAngle] = s.angle, r[kShareLength] = s.length, r[kShareLengthSquared] = s.lengthSquared;
        r[6] = 0.0, r[7] = 0.0;
    }
    std::fill(r, r + kRecord, 0.0);
}

// The records of kLanes lanes (one each) turned into the fields side by side: to[f * wide] takes
// field f of the lanes, for the fields of ShareField.
inline void FieldsOfRecords(const double* const* record, double* to, size_t wide) {
    __m512d r[kLanes];
    for (int k = 0; k < kLanes; ++k)
        r[k] = _mm512_loadu_pd(record[k]);
    // Pairs of lanes: fields 0-3 and 4-7, the two lanes' values side by side.
    const __m512i low = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11), high = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
    __m512d pairLow[kLanes / 2], pairHigh[kLanes / 2];
    for (int k = 0; k < kLanes / 2; ++k) {
        pairLow[k] = _mm512_permutex2var_pd(r[2 * k], low, r[2 * k + 1]);
        pairHigh[k] = _mm512_permutex2var_pd(r[2 * k], high, r[2 * k + 1]);
    }
    // Quads of lanes: fields (0, 1), (2, 3) and (4, 5), four lanes' values of each side by side.
    const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    __m512d quad[2][3];
    for (int h = 0; h < 2; ++h) {
        quad[h][0] = _mm512_permutex2var_pd(pairLow[2 * h], first, pairLow[2 * h + 1]);
        quad[h][1] = _mm512_permutex2var_pd(pairLow[2 * h], second, pairLow[2 * h + 1]);
        quad[h][2] = _mm512_permutex2var_pd(pairHigh[2 * h], first, pairHigh[2 * h + 1]);
    }
    // Eight lanes: each field whole.
    const __m512i even = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11), odd = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
    for (int f = 0; f < kShareFields / 2; ++f) {
        _mm512_storeu_pd(to + size_t(2 * f) * wide, _mm512_permutex2var_pd(quad[0][f], even, quad[1][f]));
        _mm512_storeu_pd(to + size_t(2 * f + 1) * wide, _mm512_permutex2var_pd(quad[0][f], odd, quad[1][f]));
    }
}
#endif

[[gnu::always_inline]] inline void ChainsLanesOf(const Trig& trig, const Share* shares, const ChainJob* chains,
                                                        size_t n, std::vector<double>* scratch) {
    constexpr size_t kWide = size_t{kLanes} * kGroups;
#if CV_LANES_GATHER == 512
    // The share records first, the steps laid out after them.
    size_t shareCount = 0;
    for (size_t j = 0; j < n; ++j)
        shareCount = std::max<size_t>(shareCount, size_t{chains[j].first} + chains[j].count);
    ShareRecords(shares, shareCount, scratch);
    const size_t recordsEnd = (shareCount + 1) * 8;
#else
    const size_t recordsEnd = 0;
#endif
    for (size_t c0 = 0; c0 < n; c0 += kWide) {
        const size_t lanes = std::min(kWide, n - c0);
        const ChainJob* group = chains + c0;
        size_t steps = 0;
        for (size_t j = 0; j < lanes; ++j)
            steps = std::max<size_t>(steps, group[j].count);
        const size_t stride = kShareFields * kWide;  // one step
        if (scratch->size() < recordsEnd + steps * stride)
            scratch->resize(recordsEnd + steps * stride);
        double* q = scratch->data() + recordsEnd;
#if CV_LANES_GATHER == 512
        const double* records = scratch->data();
        const double* zeros = records + shareCount * 8;
        uint32_t at[kWide], chainSteps[kWide], first[kWide];
        for (size_t j = 0; j < kWide; ++j) {
            at[j] = j < lanes ? group[j].start : 0;
            chainSteps[j] = j < lanes ? group[j].count : 0;
            first[j] = j < lanes ? group[j].first : 0;
        }
        for (size_t step = 0; step < steps; ++step) {
            for (size_t g = 0; g < kGroups; ++g) {
                const double* record[kLanes];
                for (int k = 0; k < kLanes; ++k) {
                    const size_t j = g * kLanes + size_t(k);
                    record[k] = step < chainSteps[j] ? records + size_t(first[j] + at[j]) * 8 : zeros;
                    at[j] = at[j] + 1 == chainSteps[j] ? 0 : at[j] + 1;
                }
                FieldsOfRecords(record, q + step * stride + g * kLanes, kWide);
            }
        }
#else
        for (size_t j = 0; j < kWide; ++j) {
            const ChainJob* c = j < lanes ? &group[j] : nullptr;
            const size_t count = c ? c->count : 0;
            size_t i = c ? c->start : 0;
            for (size_t step = 0; step < steps; ++step) {
                double* at = q + step * stride + j;
                if (step < count) {
                    const Share& s = shares[c->first + i];
                    i = i + 1 == count ? 0 : i + 1;
                    at[kShareX * kWide] = s.direction.x, at[kShareY * kWide] = s.direction.y;
                    at[kShareZ * kWide] = s.direction.z, at[kShareAngle * kWide] = s.angle;
                    at[kShareLength * kWide] = s.length, at[kShareLengthSquared * kWide] = s.lengthSquared;
                } else {
                    for (int f = 0; f < kShareFields; ++f)
                        at[f * kWide] = 0.0;
                }
            }
        }
#endif
        auto load = [q](size_t step, int field, int g, Lanes* v) {
            std::memcpy(v, q + step * stride + size_t(field) * kWide + size_t(g) * kLanes, sizeof(Lanes));
        };
        Lanes px[kGroups], py[kGroups], pz[kGroups], a[kGroups], lengthSquared[kGroups], count[kGroups] = {};
        for (int g = 0; g < kGroups; ++g) {
            load(0, kShareX, g, &px[g]);
            load(0, kShareY, g, &py[g]);
            load(0, kShareZ, g, &pz[g]);
            load(0, kShareAngle, g, &a[g]);
            load(0, kShareLengthSquared, g, &lengthSquared[g]);
            for (int k = 0; k < kLanes; ++k) {
                const size_t j = size_t(g) * kLanes + size_t(k);
                count[g][k] = j < lanes ? double(group[j].count) : 0.0;
            }
        }
        for (size_t step = 1; step < steps; ++step) {
            StepShares q;
            for (int g = 0; g < kGroups; ++g) {
                load(step, kShareX, g, &q.qx[g]);
                load(step, kShareY, g, &q.qy[g]);
                load(step, kShareZ, g, &q.qz[g]);
                load(step, kShareAngle, g, &q.w[g]);
                load(step, kShareLength, g, &q.lq[g]);
                load(step, kShareLengthSquared, g, &q.qLengthSquared[g]);
                q.active[g] = count[g] > double(step);
            }
            LaneMask alone[kGroups];
            BlendStep(trig, px, py, pz, a, lengthSquared, q, alone);
            for (int g = 0; g < kGroups; ++g) {
                if (!LaneBits(alone[g]))
                    continue;
                for (int k = 0; k < kLanes; ++k) {
                    if (!alone[g][k])
                        continue;
                    const size_t j = size_t(g) * kLanes + size_t(k);
                    Blend b{CvVector3(static_cast<float>(px[g][k]), static_cast<float>(py[g][k]),
                                      static_cast<float>(pz[g][k])),
                            lengthSquared[g][k], a[g][k]};
                    BlendIn(trig, &b, ShareOfStep(shares, group[j], step));
                    px[g][k] = b.sum.x, py[g][k] = b.sum.y, pz[g][k] = b.sum.z;
                    lengthSquared[g][k] = b.lengthSquared, a[g][k] = b.total;
                }
            }
        }
        for (size_t j = 0; j < lanes; ++j) {
            const size_t g = j / kLanes, k = j % kLanes;
            *group[j].out = Blend{CvVector3(static_cast<float>(px[g][k]), static_cast<float>(py[g][k]),
                                            static_cast<float>(pz[g][k])),
                                  lengthSquared[g][k], a[g][k]};
        }
    }
}

// CornerNormal's unit vectors of n sums, kLanes at a time, written over them (units may be sums):
// the sum in doubles divided by its length, kept in floats. made[i] is 1 where the sum has a
// finite direction; elsewhere 0, units[i] left as it was, for CornerNormal to decide.
[[gnu::noinline]] void UnitsLanes(const CvVector3* sums, CvVector3* units, uint8_t* made, size_t n) {
    for (size_t i = 0; i < n; i += kLanes) {
        const int lanes = static_cast<int>(std::min(n - i, size_t{kLanes}));
        Lanes x, y, z;
        for (int k = 0; k < kLanes; ++k) {
            const CvVector3& v = sums[i + static_cast<size_t>(k < lanes ? k : 0)];
            x[k] = v.x, y[k] = v.y, z[k] = v.z;
        }
        Lanes length;
        LaneSqrt(x * x + y * y + z * z, &length);
        const LaneMask some = length > 0.0;
        const Lanes zero = Lanes{}, infinity = Lanes{} + std::numeric_limits<double>::infinity();
        const Lanes ux = some ? x / length : zero, uy = some ? y / length : zero, uz = some ? z / length : zero;
        // Finite: a magnitude below infinity (not a NaN).
        const Lanes mx = reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(ux) & Trig::kMagnitudeBits);
        const Lanes my = reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(uy) & Trig::kMagnitudeBits);
        const Lanes mz = reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(uz) & Trig::kMagnitudeBits);
        const LaneMask good =
            ((ux * ux + uy * uy + uz * uz) > 0.0) & (mx < infinity) & (my < infinity) & (mz < infinity);
        Lanes fx, fy, fz;
        AsFloats(ux, &fx);
        AsFloats(uy, &fy);
        AsFloats(uz, &fz);
        for (int k = 0; k < lanes; ++k) {
            const size_t at = i + static_cast<size_t>(k);
            made[at] = good[k] ? 1 : 0;
            if (good[k])
                units[at] = CvVector3(static_cast<float>(fx[k]), static_cast<float>(fy[k]), static_cast<float>(fz[k]));
        }
    }
}

[[gnu::noinline]] void SharesLanes(const Trig& trig, const ShareInput* in, Share* out, size_t n) {
    SharesLanesOf(trig, in, out, n);
}

[[gnu::noinline]] void ChainsLanes(const Trig& trig, const Share* shares, const ChainJob* chains, size_t n,
                                   std::vector<double>* scratch) {
    ChainsLanesOf(trig, shares, chains, n, scratch);
}
