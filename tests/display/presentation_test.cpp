// The frame on a window: repaint requests and the copy onto a device.
#include "display/presentation.h"

#include <gtest/gtest.h>

#include "display/frame.h"
#include "platform/user.h"

namespace dravik {
namespace {

// Gives each test a cleared frame, no display window, and a 200 by 180 window of its own. The
// window is larger than the picture, so background stays visible around it.
class PresentationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDisplayWindow(nullptr);
    ClearFrame();
    m_window = CreateWindowRecord(nullptr, "", 200, 180);
  }
  void TearDown() override {
    // The display window is unset before its record is destroyed, so no pointer to a destroyed
    // window stays registered.
    SetDisplayWindow(nullptr);
    DestroyWindowRecord(m_window);
  }
  std::uint32_t Pixel(int x, int y) const {
    // Rows are stored from the top, one surface width apart.
    return m_window->surface.pixels.at(y * m_window->surface.width + x);
  }

  HWND m_window;
};

TEST_F(PresentationTest, RepaintRequestsReachOnlyASetWindowAndNeverErase) {
  // With no display window set, the request must do nothing, even though a window exists.
  RequestRepaint();
  EXPECT_FALSE(m_window->updatePending);
  SetDisplayWindow(m_window);
  RequestRepaint();
  EXPECT_TRUE(m_window->updatePending);
  EXPECT_FALSE(m_window->erasePending);
}

TEST_F(PresentationTest, NullDeviceIsIgnored) {
  // A white pixel would show at the window's corner if anything were copied.
  SetFramePixel(0, 0, 255, 255, 255);
  PresentFrame(nullptr, 0, 0);
  EXPECT_EQ(Pixel(0, 0), DIALOG_BACKGROUND);
}

struct PlacementCase {
  int x;
  int y;
  friend std::ostream& operator<<(std::ostream& os, const PlacementCase& c) {
    return os << c.x << "," << c.y;
  }
};

class PresentAtTest : public PresentationTest, public ::testing::WithParamInterface<PlacementCase> {};

// The picture lands 1:1 with its top row on top, clipped to the device.
TEST_P(PresentAtTest, CopiesThePictureUnscaled) {
  const auto [px, py] = GetParam();
  // Three different colours near three corners reveal a flipped picture or swapped colour
  // channels.
  SetFramePixel(3, 2, 255, 0, 0);
  SetFramePixel(149, 0, 0, 0, 255);
  SetFramePixel(0, 149, 0, 255, 0);
  PresentFrame(&m_window->dc, px, py);
  for (int y = 0; y < m_window->surface.height; ++y) {
    for (int x = 0; x < m_window->surface.width; ++x) {
      // Maps a window pixel back to the frame: at offset (-3, -148), window pixel (0, 1) shows
      // frame pixel (3, 149), and rows from 2 down stay background.
      const int fx = x - px;
      const int fy = y - py;
      std::uint32_t expected = DIALOG_BACKGROUND;
      if (fx >= 0 && fy >= 0 && fx < FRAME_SIZE && fy < FRAME_SIZE) {
        std::uint8_t r, g, b;
        GetFramePixel(fx, fy, r, g, b);
        // Surface pixels hold red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
        expected = (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
      }
      ASSERT_EQ(Pixel(x, y), expected) << x << "," << y;
    }
  }
}

// Besides a plain and a shifted copy, (120, 100) cuts the picture at the right and bottom, leaving
// 80 by 80 pixels, and (-3, -148) cuts it at the left and top.
INSTANTIATE_TEST_SUITE_P(Offsets, PresentAtTest,
                         ::testing::Values(PlacementCase{0, 0}, PlacementCase{7, 11}, PlacementCase{120, 100},
                                           PlacementCase{-3, -148}));

}  // namespace
}  // namespace dravik
