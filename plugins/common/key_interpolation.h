// A channel's value between two of its keys, as the writers that sample animation need it, and
// where a stepped span holds its value before the next key.
#pragma once

class ox_KFSAVE;
struct ox_KFKEY;
struct ox_KFNODE;

/// The key at time between a and b: the first three values linear, or for a rotation quaternion
/// the shorter spherical arc, normalised.
void InterpolateKey(const ox_KFKEY& a, const ox_KFKEY& b, float time, bool rotation, ox_KFKEY* out);

/// The value of a collected record's channel (1 translation, 2 rotation, 3 scaling) at a written
/// time: its key at that time, else its keys interpolated (held before the first and after the
/// last), else the record's own value.
void KeyedValueAt(ox_KFSAVE* collector, ox_KFNODE* record, int channel, float time, ox_KFKEY* out);

/// Seconds from the end of a stepped span to the key that holds its value up to there.
inline constexpr double kStepHold = 1e-4;

/// The time of the key that holds a stepped span's value from a to b: kStepHold (at most half the
/// span) before b, or the float just before b where a float cannot tell kStepHold apart. False
/// when no float lies between a and b.
bool StepHoldTime(double a, double b, float* held);
