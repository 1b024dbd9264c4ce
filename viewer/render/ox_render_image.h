// Rendering a scene's view into an image: through its render driver at any size (with an optional
// 2 x 2 reduction for anti-aliasing) or through the ray tracer, written as a device-independent
// bitmap (optionally behind a BMP file header), and saved through any picture file type.
#pragma once

#include <cstdint>

#include "ox_render.h"
#include "windows.h"

class ox_SCENE;
class ox_STREAM;

/// Largest side of the frame drawn for an image (after doubling for anti-aliasing).
constexpr int kOxMaxRenderSide = 16384;

/// Writes the image the request asks for to the stream: a 40-byte header and 24-bit rows, behind a
/// 14-byte BMP file header with kOxRenderFileHeader. The size field is not looked at. 1 when done;
/// 0 for a size outside 1..kOxMaxRenderSide per side (after doubling), renderer 0 on a scene without
/// a driver, a frame the driver could not make, a ray tracer that gave no picture, or a stream that
/// did not take every byte. The view's viewport and driver are as before on every path.
int OxRenderSceneToStream(ox_SCENE* scene, ox_STREAM* stream, const ox_RENDERREQUEST* request);

/// Renders the scene as the "2D" settings say (JPEG types get kOxRenderForJpeg) and saves the image
/// under path through the picture type. The picture writer's answer; 0 for a null path or scene or
/// when nothing was rendered.
int OxSaveSceneAsPicture(ox_SCENE* scene, const char16_t* path, const GUID* type);

/// Renders into a new memory block and hands it to the request's result fields (the caller frees
/// it); 1, or 0 with the result fields untouched. The scene's RenderToImage reaches it.
int OxRenderSceneToMemory(ox_SCENE* scene, ox_RENDERREQUEST* request);

/// Installs the scene's render-to-image hook and the save path's picture writer (engine start-up).
void OxInstallRenderToImageHooks();
