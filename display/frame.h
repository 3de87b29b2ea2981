#pragma once

#include <cstdint>

namespace dravik {

inline constexpr int FRAME_SIZE = 150;
inline constexpr int FRAME_BYTES_PER_PIXEL = 4;
inline constexpr int FRAME_BYTES = FRAME_SIZE * FRAME_SIZE * FRAME_BYTES_PER_PIXEL;

// The picture of the surface: pixel (x, y) at byte (y * 150 + x) * 4, bytes in
// the order blue, green, red, 0. That is a top-down 32-bit bitmap, so it is
// handed to the presentation unchanged.
extern std::uint8_t g_frame[FRAME_BYTES];

void ClearFrame();

// Writes one pixel; coordinates outside the picture are ignored. The fourth byte
// is left alone.
void SetFramePixel(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// Reads one pixel; outside the picture it reads black.
void GetFramePixel(int x, int y, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue);

// The same two on any frame block laid out as g_frame, for engines that paint
// a picture of their own.
void SetPixel(std::uint8_t* frame, int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
void GetPixel(const std::uint8_t* frame, int x, int y, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue);

// Paints a lattice block of siteCount sites into g_frame, width as the row
// stride: white where a site is exactly 1, black elsewhere. Sites past the end
// of the block read as empty, whatever width and height the caller passes. The
// window's own RenderLattice(width, height), over g_lattice, sits beside that
// global in simulation/lattice.h.
void RenderLattice(const std::int8_t* sites, long long siteCount, int width, int height);

}  // namespace dravik
