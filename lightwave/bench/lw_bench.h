// What the bridge's benchmarks share: the size, a scratch folder, and a grid object on the Modeler
// stand-in with the bridge activated in the process.
#pragma once

#include <string>

/// True when CORVANE_BENCH_SMALL asks for the small size.
bool BenchSmall();
/// A scratch folder of this run (removed at the end), without a trailing '/'.
std::string BenchFolder();
/// A saved object: a side x side grid of selected polygons (quads, or two triangles each), over
/// `surfaces` surfaces in bands of rows, each with a planar "BaseColor" layer; the bridge is
/// activated on it.
void BenchGrid(int side, int surfaces, bool triangles);

/// The object readers' benchmarks: the summary printed after all runs (lw_formats_bench.cpp).
void LWFormatsSummary();
/// The object readers' benchmarks run this program again to read a file in a fresh process: the
/// exit code of such a run, or -1 when the arguments do not ask for one.
int LWFormatsChild(int argc, char** argv);
