// The high-quality render: the ray tracer run for a picture of a requested size, on a worker
// thread under a modal progress dialog (the default) or directly on the caller's thread.
#pragma once

#include <cstdint>

#include "windows.h"

class ox_SCENE;
class TPicture;
class TRayTracer;

/// Request flags that decide about the dialog: 0x20 always shows it, 0x40 (without 0x20) never.
enum : uint32_t { kOxHqShowDialog = 0x20, kOxHqNoDialog = 0x40 };
/// The progress dialog's resource.
constexpr int kOxHqDialog = 47;

/// Renders the scene at width x height (renderer 2: line art) and returns the new 24-bit picture,
/// partial when cancelled; null when the render was refused or the picture cannot be made.
[[nodiscard]] TPicture* OxRenderHighQuality(HWND view, ox_SCENE* scene, int width, int height, int renderer,
                                            uint32_t flags);
/// The progress dialog's procedure; its parameter is the tracer.
INT_PTR HqRenderDlgProc(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam);
/// The worker: renders, tells the dialog (control 357) and waits until it has handled that.
DWORD HqRenderWorker(TRayTracer* tracer);
