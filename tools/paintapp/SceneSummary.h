// One-line summaries of a media project, for the stand-in application's reports and the demo.
#pragma once

#include <string>

class MediaProject;

/// "models <n> faces <n> uv <u>,<v> shader <name> colour <r>,<g>,<b>": the model and face counts,
/// the first corner's texture coordinates of the first face, and the first shader with its
/// "DiffuseColor" (numbers with three decimals, "-" for what is missing).
std::string SummariseProject(MediaProject& project);

/// The same texture coordinates and colour as numbers; 0 when the project has no face / no shader
/// colour.
int FirstUV(MediaProject& project, float* u, float* v);
int FirstShaderColour(MediaProject& project, double* r, double* g, double* b);

/// Adds (du, dv) to every texture coordinate of every model. Returns the corners moved.
int MoveUVs(MediaProject& project, float du, float dv);
/// Sets the first shader's "DiffuseColor". 1 when there was a shader.
int RecolourFirstShader(MediaProject& project, double r, double g, double b);
