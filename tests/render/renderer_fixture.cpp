/*
 * Gives each renderer test a known starting state and undoes it afterwards. SetUp loads and
 * records a module from the test's folder, resets the renderer's globals and wraps the scene's
 * device; TearDown releases what the test made before it clears the pointers. The helpers write
 * the input files, read the log and build a hand with a thumb triangle.
 */
#include "renderer_fixture.h"

#include "test_hands.h"

#include "config/hand_settings.h"
#include "hands/hand_meshes.h"
#include "module/lifecycle.h"
#include "module/module_paths.h"
#include "render/hand_correction.h"
#include "render/renderer_release.h"
#include "render/renderer_state.h"
#include "render/thumb_hotkeys.h"

#include <filesystem>

void RendererFixture::SetUp() {
    // A failed assertion leaves SetUp early, but TearDown still runs, so it has to cope with a
    // module that is still null.
    ASSERT_TRUE(scene.ok());
    module = LoadStandInModule(folder.path);
    ASSERT_NE(module, nullptr);
    RecordLibraryModule(module);
    gHandRenderer = HandRenderer{};
    gLeftHandMesh = HandMesh{};
    gRightHandMesh = HandMesh{};
    gHandSettings = kDefaultHandSettings;
    gPalmLogged[0] = gPalmLogged[1] = false;
    for (bool& down : gThumbKeyWasDown) {
        down = false;
    }
    device = std::make_unique<FaultyDevice>(scene.device);
}

void RendererFixture::TearDown() {
    // Must come before the resets below, which would otherwise drop the only pointers to the
    // objects. The resets are still needed: the shared pointers are left in place by the release.
    ReleaseRendererObjects();
    gHandRenderer = HandRenderer{};
    gLeftHandMesh = HandMesh{};
    gRightHandMesh = HandMesh{};
    gHandSettings = kDefaultHandSettings;
    // Forgets the handle before the module is unloaded, so no stale one stays recorded.
    RecordLibraryModule(nullptr);
    if (module != nullptr) {
        FreeLibrary(module);
    }
}

void RendererFixture::WriteHands(const HandMesh& left, const HandMesh& right,
                                 const std::string& ini) {
    std::filesystem::create_directories(std::filesystem::path(folder.DataFolder()));
    // A failed assertion here ends only this helper; the calling test carries on with the failure
    // noted.
    ASSERT_TRUE(WriteHandFile(folder.DataFolder() + L"\\vesk_tl.tvh", left));
    ASSERT_TRUE(WriteHandFile(folder.DataFolder() + L"\\vesk_tr.tvh", right));
    if (!ini.empty()) {
        ASSERT_TRUE(WriteFileBytes(folder.IniPath(), ini));
    }
}

std::vector<std::string> RendererFixture::Lines() const {
    // A log that was not created counts as no lines, so tests can compare against an empty list.
    return GetFileAttributesW(folder.LogPath().c_str()) == INVALID_FILE_ATTRIBUTES
               ? std::vector<std::string>{}
               : ReadLogLines(folder.LogPath());
}

HandMesh ThumbHand(bool left) {
    HandMesh mesh = QuadHand(left ? kLeftHandColors : kRightHandColors);
    // Mirrors the thumb in z for the right hand; x and y are the same for both.
    const float side = left ? 1.0f : -1.0f;
    const float thumb[3][3] = {{0.1f, 0.045f, 0.05f}, {0.12f, 0.06f, 0.05f}, {0.1f, 0.07f, 0.06f}};
    for (const auto& p : thumb) {
        VertexPT vertex = {{p[0], p[1], p[2] * side}, {0.5f, 0.5f}};
        mesh.vertices.push_back(vertex);
    }
    // The quad's vertices are 0 to 3, so the new ones are 4, 5 and 6. The hand ends up with 7
    // vertices and 9 indices, counts the buffer size checks rely on.
    mesh.indices.insert(mesh.indices.end(), {4, 5, 6});
    // Taken again after the additions, so the rest pose covers the thumb's vertices as well.
    mesh.restVertices = mesh.vertices;
    return mesh;
}
