#pragma once

// The equal-area map between the sphere of directions and the unit square used by the measured BRDFs: the
// upper hemisphere (cos theta > 0) onto y in [0, 0.5), the lower onto [0.5, 1), each half the concentric
// square-to-disk map composed with the equal-area disk-to-hemisphere map. A density p on the square is
// p / (4 pi) per steradian. Angles: theta from the normal, dphi the azimuth relative to the incident one.
namespace ExitantDirectionSquare
{

// (cos theta, dphi) to the square.
void directionToSquare(float cos_theta, float dphi, float& x, float& y);
// A local direction (x, y, z), z along the normal, to the square.
void localDirectionToSquare(float dx, float dy, float dz, float& x, float& y);
// The square point to (theta, dphi); z receives cos theta.
void squareToDirection(float x, float y, float& theta, float& dphi, float& z);

} // namespace ExitantDirectionSquare
