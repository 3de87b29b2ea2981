// `dravik view` through the in-memory window system: what it draws, how keys
// and a resized window change it, and how it follows a file being rewritten.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/headless_backend.h"
#include "run/height_image.h"
#include "support/test_support.h"
#include "viewer/view_state.h"
#include "viewer/viewer.h"

namespace dravik {
namespace {

const ResourceScript NO_RESOURCES{{}, {}, nullptr};

// 8 x 8: a dimer across (2, 2) and (3, 2) on an even row, a monomer at (5, 5).
std::string Surface(std::initializer_list<std::pair<int, int>> atoms) {
  std::string bytes(64, '\0');
  for (const auto& [x, y] : atoms) bytes[static_cast<std::size_t>(y) * 8 + x] = 1;
  return bytes;
}
const std::string DIMER_AND_MONOMER = Surface({{2, 2}, {3, 2}, {5, 5}});

// 8 x 8 columns of the heights given, every other column `floor` high.
std::string Film(std::initializer_list<std::pair<std::pair<int, int>, int>> columns, char floor = 0) {
  std::string bytes(64, floor);
  for (const auto& [at, height] : columns) {
    bytes[static_cast<std::size_t>(at.second) * 8 + at.first] = static_cast<char>(height);
  }
  return bytes;
}
// Its first layer is the dimer and the monomer above, under a column 5 high.
const std::string FILM = Film({{{2, 2}, 2}, {{3, 2}, 1}, {{5, 5}, 5}});

std::uint32_t Pixel(Rgb colour) {
  return static_cast<std::uint32_t>(colour.red) << 16 | static_cast<std::uint32_t>(colour.green) << 8 |
         colour.blue;
}

// Where site (x, y) lands at this scale and corner: even rows half a site right.
std::pair<int, int> SitePixel(int x, int y, int scale, int left, int top) {
  return {left + x * scale + (y % 2 == 0 ? scale / 2 : 0) + scale / 4, top + y * scale + scale / 4};
}

class ViewStateTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::WriteFile(m_path, DIMER_AND_MONOMER); }
  std::uint32_t PixelOf(const ViewState& state, int width, int x, int y, int scale, int left, int top) {
    std::vector<std::uint32_t> pixels;
    state.Draw(pixels);
    const auto [px, py] = SitePixel(x, y, scale, left, top);
    return pixels.at(static_cast<std::size_t>(py) * width + px);
  }
  testing::ScratchDir m_scratch;
  std::string m_path = m_scratch.File("s.dat");
};

TEST_F(ViewStateTest, FitsTheLatticeAndColoursIslandsApartFromMonomers) {
  ViewState state(m_path, "");
  ASSERT_TRUE(state.Refresh());
  // 8.5 sites across 170 pixels and 8 rows down 80: 10 pixels a site.
  state.SetViewport(170, 80);
  ASSERT_EQ(state.Scale(), 10);
  const int left = (170 - 85) / 2;
  const int top = 0;
  const std::uint32_t island = PixelOf(state, 170, 2, 2, 10, left, top);
  EXPECT_NE(island, ViewState::EMPTY);
  EXPECT_NE(island, ViewState::MONOMER);
  EXPECT_EQ(PixelOf(state, 170, 3, 2, 10, left, top), island);
  EXPECT_EQ(PixelOf(state, 170, 5, 5, 10, left, top), ViewState::MONOMER);
  EXPECT_EQ(PixelOf(state, 170, 0, 0, 10, left, top), ViewState::EMPTY);
  std::vector<std::uint32_t> pixels;
  state.Draw(pixels);
  EXPECT_EQ(pixels[0], ViewState::OUTSIDE);
  // 'C' paints every atom alike.
  ASSERT_TRUE(state.Key('C'));
  EXPECT_EQ(PixelOf(state, 170, 2, 2, 10, left, top), ViewState::MONOMER);
  // An 8 x 8 snapshot is read as periodic unless told: the status says which.
  EXPECT_EQ(state.Status(),
            "Dravik view: " + m_path + " (8 x 8, periodic): coverage 0.04688, 1 island, zoom 10x");
  ViewState absorbing(m_path, "absorbing");
  ASSERT_TRUE(absorbing.Refresh());
  EXPECT_NE(absorbing.Status().find("(8 x 8, absorbing)"), std::string::npos);
}

// On the square lattice no row is shifted: the picture is N sites wide, each
// site drawn straight below the one above, and the status names the lattice.
// The pair (5, 4) and (6, 5), neighbours on the hexagonal lattice (an even
// row's lower right), is two monomers there; the dimer stays one island.
TEST_F(ViewStateTest, TheSquareLatticeIsDrawnWithoutShiftedRowsAndNamed) {
  testing::WriteFile(m_path, Surface({{2, 2}, {3, 2}, {5, 4}, {6, 5}}));
  ViewState state(m_path, "", "square");
  ASSERT_TRUE(state.Refresh());
  state.SetViewport(160, 80);
  ASSERT_EQ(state.Scale(), 10);
  std::vector<std::uint32_t> pixels;
  state.Draw(pixels);
  // 80 pixels of picture in the middle of 160: its left edge at 40.
  const auto at = [&pixels](int x, int y) {
    return pixels.at(static_cast<std::size_t>(y * 10 + 2) * 160 + 40 + x * 10 + 2);
  };
  EXPECT_NE(at(2, 2), ViewState::MONOMER);
  EXPECT_EQ(at(3, 2), at(2, 2));
  EXPECT_EQ(at(5, 4), ViewState::MONOMER);
  EXPECT_EQ(at(6, 5), ViewState::MONOMER);
  EXPECT_EQ(at(0, 0), ViewState::EMPTY);
  EXPECT_EQ(at(7, 7), ViewState::EMPTY) << "the picture fills the 8 sites across";
  EXPECT_EQ(state.Status(),
            "Dravik view: " + m_path + " (8 x 8, square, periodic): coverage 0.0625, 1 island, zoom 10x");
  // Read as the hexagonal lattice, the same bytes are two islands.
  ViewState hexagonal(m_path, "");
  ASSERT_TRUE(hexagonal.Refresh());
  EXPECT_NE(hexagonal.Status().find("(8 x 8, periodic): coverage 0.0625, 2 islands"), std::string::npos)
      << hexagonal.Status();
}

TEST_F(ViewStateTest, KeysZoomAboutTheCentrePanAndFitAgain) {
  ViewState state(m_path, "");
  ASSERT_TRUE(state.Refresh());
  state.SetViewport(170, 80);
  struct Step {
    unsigned long key;
    int scale;
  };
  for (const Step& step : {Step{VK_OEM_PLUS, 20}, Step{VK_ADD, 40}, Step{VK_OEM_MINUS, 20},
                           Step{VK_SUBTRACT, 10}, Step{VK_SUBTRACT, 5}, Step{VK_SUBTRACT, 2},
                           Step{VK_SUBTRACT, 1}, Step{VK_SUBTRACT, 1}, Step{VK_HOME, 10}}) {
    ASSERT_TRUE(state.Key(step.key));
    EXPECT_EQ(state.Scale(), step.scale) << "after key " << step.key;
  }
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(state.Key(VK_ADD));
  EXPECT_EQ(state.Scale(), ViewState::MAX_SCALE);
  ASSERT_TRUE(state.Key('0'));
  // Panning right by an eighth of the window moves the lattice 21 pixels left.
  ASSERT_TRUE(state.Key(VK_RIGHT));
  EXPECT_EQ(PixelOf(state, 170, 5, 5, 10, (170 - 85) / 2 - 21, 0), ViewState::MONOMER);
  // A resized window keeps a panned view as it is, and a fitted one fitted.
  state.SetViewport(340, 200);
  EXPECT_EQ(state.Scale(), 10);
  ASSERT_TRUE(state.Key(VK_HOME));
  EXPECT_EQ(state.Scale(), 25);
  EXPECT_FALSE(state.Key('X'));
}

TEST_F(ViewStateTest, FollowsTheFileAndKeepsTheLastSurfaceWhileItCannotBeRead) {
  ViewState state(m_path, "");
  ASSERT_TRUE(state.Refresh());
  EXPECT_FALSE(state.Refresh());  // unchanged
  testing::WriteFile(m_path + ".new", Surface({{2, 2}, {3, 2}, {5, 5}, {6, 5}}));
  ASSERT_EQ(std::rename((m_path + ".new").c_str(), m_path.c_str()), 0);
  ASSERT_TRUE(state.Refresh());
  EXPECT_NE(state.Status().find("coverage 0.0625, 2 islands"), std::string::npos) << state.Status();
  testing::WriteFile(m_path, std::string(63, '\0'));
  EXPECT_FALSE(state.Refresh());
  EXPECT_TRUE(state.Loaded());
  EXPECT_NE(state.Status().find("2 islands, zoom 1x [cannot view '" + m_path + "': "), std::string::npos)
      << state.Status();
  testing::WriteFile(m_path, DIMER_AND_MONOMER);
  ASSERT_TRUE(state.Refresh());
  EXPECT_TRUE(state.Problem().empty());
}

// Which view a file opens in, and 'H' switching it: heights for a file holding
// a column above 1, islands (of the columns holding an atom) otherwise. Where
// heights show, every column has the height image's shade of its height.
struct ViewCase {
  const char* name;
  std::string bytes;
  bool opensOnHeights;
  std::string heightsStatus;  // after the file's size and edges
  std::string islandsStatus;
  friend std::ostream& operator<<(std::ostream& os, const ViewCase& c) { return os << c.name; }
};

class ViewOfAFilmTest : public ViewStateTest, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(ViewOfAFilmTest, ShadesHeightsAsTheHeightImageOrColoursIslandsAndHSwitches) {
  const ViewCase& c = GetParam();
  testing::WriteFile(m_path, c.bytes);
  ViewState state(m_path, "");
  ASSERT_TRUE(state.Refresh());
  state.SetViewport(170, 80);
  ASSERT_EQ(state.Scale(), 10);
  const int left = (170 - 85) / 2;
  int highest = 0;
  for (const char byte : c.bytes)
    highest = std::max(highest, static_cast<int>(static_cast<unsigned char>(byte)));
  const auto expectHeights = [&]() {
    EXPECT_TRUE(state.ShowsHeights());
    EXPECT_EQ(state.Status(), "Dravik view: " + m_path + " (8 x 8, periodic): " + c.heightsStatus);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const int height = static_cast<unsigned char>(c.bytes[static_cast<std::size_t>(y) * 8 + x]);
        ASSERT_EQ(PixelOf(state, 170, x, y, 10, left, 0), Pixel(HeightColour(height, highest)))
            << "column " << x << ", " << y << " of height " << height;
      }
    }
  };
  const auto expectIslands = [&]() {
    EXPECT_FALSE(state.ShowsHeights());
    EXPECT_EQ(state.Status(), "Dravik view: " + m_path + " (8 x 8, periodic): " + c.islandsStatus);
    const std::uint32_t island = PixelOf(state, 170, 2, 2, 10, left, 0);
    EXPECT_NE(island, ViewState::EMPTY);
    EXPECT_EQ(PixelOf(state, 170, 3, 2, 10, left, 0), island);
    // 'C' still paints every atom alike.
    ASSERT_TRUE(state.Key('C'));
    EXPECT_EQ(PixelOf(state, 170, 2, 2, 10, left, 0), ViewState::MONOMER);
    ASSERT_TRUE(state.Key('C'));
  };
  if (c.opensOnHeights) {
    expectHeights();
    ASSERT_TRUE(state.Key('H'));
    expectIslands();
  } else {
    expectIslands();
    ASSERT_TRUE(state.Key('H'));
    expectHeights();
  }
  ASSERT_TRUE(state.Key('H'));
  EXPECT_EQ(state.ShowsHeights(), c.opensOnHeights);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ViewOfAFilmTest,
    ::testing::Values(ViewCase{"ALatticeOfAtoms", DIMER_AND_MONOMER, false,
                               "coverage 0.04688, heights 0 ... 1, zoom 10x",
                               "coverage 0.04688, 1 island, zoom 10x"},
                      ViewCase{"AFilm", FILM, true, "coverage 0.125, heights 0 ... 5, zoom 10x",
                               "coverage 0.125, 1 island (h >= 1), zoom 10x"},
                      // No bare column: the lowest height is said, and the first layer is
                      // one island over the whole lattice.
                      ViewCase{"AFilmWithoutABareColumn", Film({{{2, 2}, 2}, {{6, 7}, 255}}, 1), true,
                               "coverage 4.984, heights 1 ... 255, zoom 10x",
                               "coverage 4.984, 1 island (h >= 1), zoom 10x"},
                      // Heights up to 2: the lowest a file is taken as a film at.
                      ViewCase{"TwoLayers", Film({{{2, 2}, 2}, {{3, 2}, 2}}), true,
                               "coverage 0.0625, heights 0 ... 2, zoom 10x",
                               "coverage 0.0625, 1 island (h >= 1), zoom 10x"}),
    [](const auto& info) { return info.param.name; });

// A film grows from a single layer: its view turns to heights once a column
// rises above 1, and the shades follow the highest column, unless the user
// chose a view, which then stays whatever the file holds.
TEST_F(ViewStateTest, FollowsAGrowingFilmIntoHeightsUnlessAViewWasChosen) {
  const auto rewrite = [this](const std::string& bytes) {
    testing::WriteFile(m_path + ".new", bytes);
    ASSERT_EQ(std::rename((m_path + ".new").c_str(), m_path.c_str()), 0);
  };
  ViewState state(m_path, "");
  ViewState chosen(m_path, "");
  ASSERT_TRUE(state.Refresh());
  ASSERT_TRUE(chosen.Refresh());
  state.SetViewport(170, 80);
  const int left = (170 - 85) / 2;
  EXPECT_FALSE(state.ShowsHeights());
  ASSERT_TRUE(chosen.Key('H'));
  ASSERT_TRUE(chosen.Key('H'));
  rewrite(FILM);
  ASSERT_TRUE(state.Refresh());
  ASSERT_TRUE(chosen.Refresh());
  EXPECT_TRUE(state.ShowsHeights());
  EXPECT_FALSE(chosen.ShowsHeights()) << chosen.Status();
  EXPECT_EQ(PixelOf(state, 170, 2, 2, 10, left, 0), Pixel(HeightColour(2, 5)));
  rewrite(Film({{{2, 2}, 2}, {{5, 5}, 8}}));
  ASSERT_TRUE(state.Refresh());
  EXPECT_EQ(PixelOf(state, 170, 2, 2, 10, left, 0), Pixel(HeightColour(2, 8)));
  EXPECT_NE(state.Status().find("coverage 0.1562, heights 0 ... 8,"), std::string::npos) << state.Status();
  // Back to one layer (another file put in its place): islands again.
  rewrite(DIMER_AND_MONOMER);
  ASSERT_TRUE(state.Refresh());
  EXPECT_FALSE(state.ShowsHeights());
}

TEST(Viewer, OpensAWindowThatFollowsTheFileAndEndsWithEscape) {
  testing::ScratchDir scratch;
  const std::string path = scratch.File("s.dat");
  testing::WriteFile(path, DIMER_AND_MONOMER);
  HeadlessBackend backend;
  std::vector<std::string> seen;
  backend
      .Then([&](HeadlessBackend& b) {
        ASSERT_NE(b.window(), nullptr);
        EXPECT_TRUE(b.window()->resizable);
        seen.push_back(b.window()->caption);
        // 800 x 800 fits 64 pixels a site (the largest zoom), centred.
        const auto [x, y] = SitePixel(5, 5, 64, (800 - 544) / 2, (800 - 512) / 2);
        EXPECT_EQ(b.Pixel(x, y), ViewState::MONOMER);
        b.Resize(170, 80);
      })
      .Then([&](HeadlessBackend& b) {
        ASSERT_EQ(b.window()->surface.width, 170);
        const auto [x, y] = SitePixel(5, 5, 10, (170 - 85) / 2, 0);
        EXPECT_EQ(b.Pixel(x, y), ViewState::MONOMER);
        seen.push_back(b.window()->caption);
        testing::WriteFile(path, Surface({{5, 5}, {6, 5}}));
        b.AdvanceClock(std::chrono::milliseconds(VIEW_REFRESH_MS));
      })
      .Then([&](HeadlessBackend& b) {
        seen.push_back(b.window()->caption);
        const auto [x, y] = SitePixel(2, 2, 10, (170 - 85) / 2, 0);
        EXPECT_EQ(b.Pixel(x, y), ViewState::EMPTY);
        b.PressKey(VK_ESCAPE);
      });
  EXPECT_EQ(RunViewer(backend, NO_RESOURCES, {path, ""}), 0);
  EXPECT_FALSE(backend.ranDry());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[0].find("zoom 64x"), std::string::npos) << seen[0];
  EXPECT_NE(seen[1].find("zoom 10x"), std::string::npos) << seen[1];
  EXPECT_NE(seen[2].find("coverage 0.03125, 1 island,"), std::string::npos) << seen[2];
}

TEST(Viewer, AFileThatCannotBeReadOpensNoWindow) {
  testing::ScratchDir scratch;
  HeadlessBackend backend;
  EXPECT_EQ(RunViewer(backend, NO_RESOURCES, {scratch.File("missing.dat"), ""}), 1);
  EXPECT_EQ(backend.presentCount(), 0);
}

}  // namespace
}  // namespace dravik
