#pragma once
#include "d3d_scene.h"
#include "faulty_device.h"
#include "scenario.h"

#include "hands/hand_mesh.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The library's renderer code linked into the test: a stand-in module in a
// fresh folder (its directory holds the INI, the log and the hand files), a
// real device behind a FaultyDevice, and the module-level state reset.
class RendererFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes both hand files and, when given, the INI's text.
    void WriteHands(const HandMesh& left, const HandMesh& right, const std::string& ini = "");
    std::vector<std::string> Lines() const;

    ScenarioFolder folder;
    HMODULE module = nullptr;
    D3dScene scene{16, 16};
    std::unique_ptr<FaultyDevice> device;
};

// The test quad with one more triangle in the thumb's region (x above 0.08 and
// a side-signed z above 0.035), so that a thumb pose moves it in full.
HandMesh ThumbHand(bool left);
