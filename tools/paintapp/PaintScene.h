// What the stand-in application does to a document, and what it and the demo report of one: a
// small sample project, one-line summaries, moving UVs and recolouring a shader.
#pragma once

#include <memory>
#include <string>

class MediaProject;

/// "models <n> faces <n> uv <u>,<v> shader <name> colour <r>,<g>,<b>": the model and face counts,
/// the first corner's texture coordinates of the first face, and the first shader with its
/// "DiffuseColor" (numbers with three decimals, "-" for what is missing). The shader's name, a
/// peer's, is escaped (printable::Line).
std::string SummariseProject(MediaProject& project);

/// The same texture coordinates and colour as numbers; 0 when the project has no face / no shader
/// colour.
int FirstUV(MediaProject& project, float* u, float* v);
int FirstShaderColour(MediaProject& project, double* r, double* g, double* b);

/// Adds (du, dv) to every texture coordinate of every model. Returns the corners moved.
int MoveUVs(MediaProject& project, float du, float dv);
/// Sets the first shader's "DiffuseColor". 1 when there was a shader.
int RecolourFirstShader(MediaProject& project, double r, double g, double b);

/// A project with one scene: a square card (one four-cornered face with texture coordinates
/// (0,0) (1,0) (1,1) (0,1)) shown by one actor, painted with the shader "Paint" whose diffuse
/// colour is mid grey.
std::unique_ptr<MediaProject> MakeSampleProject();
