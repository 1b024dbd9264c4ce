// The formats the LightWave bridge registers, in its order.
#pragma once

/// Registers the paint project model format "TSR" and runs the model-registry walk, then the scene
/// formats "3DS", "LWO_DISABLED", OBJ, "MDL" and cv3 (writing its text form), in that order, and
/// the scene-registry walk. Returns 1.
int CvRegisterLWFormats();

/// Registers a cv3 format that writes the text form unless the options ask otherwise ("ascii=0").
/// Returns 1.
int RegisterSceneCV3Text();
