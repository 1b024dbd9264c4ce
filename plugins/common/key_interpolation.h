// A channel's value between two of its keys, as the writers that sample animation need it.
#pragma once

struct ox_KFKEY;

/// The key at time between a and b: the first three values linear, or for a rotation quaternion
/// the shorter spherical arc, normalised.
void InterpolateKey(const ox_KFKEY& a, const ox_KFKEY& b, float time, bool rotation, ox_KFKEY* out);
