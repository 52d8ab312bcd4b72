// Figures for the renderer's one-time initialisation with both hands at every
// limit of the file: the first RenderRealHand call of a freshly loaded library
// (settings, both loads, both poses, the shaders, every GPU object, and its first
// draw), the GPU finished, against the same two file loads plus bare creation of
// buffers and textures of the same sizes from the loaded arrays, the GPU finished
// too. Plain reads into fresh memory plus the same bare creation are shown as
// well. The library is unloaded and loaded again between rounds, so that every
// round initialises afresh.
#include "bench_figures.h"
#include "bench_process.h"
#include "bench_row.h"
#include "hand_scenario.h"
#include "maximum_hand_file.h"

#include "hands/hand_cache.h"
#include "hands/hand_meshes.h"
#include "render/hand_gpu_objects.h"
#include "render/renderer_release.h"
#include "render/shader_compiler.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <share.h>
#include <string>
#include <vector>

namespace {

double NowMilliseconds() {
    return NowSeconds() * 1e3;
}

constexpr int kRounds = 7;
constexpr char kInitializedLine[] = "Vesk hand renderer initialized.";

// The whole file in memory that nobody has touched yet, as a loader gets it.
uint8_t* PlainRead(const std::wstring& path, size_t size) {
    std::FILE* file = _wfsopen(path.c_str(), L"rb", _SH_DENYNO);
    if (file == nullptr) {
        return nullptr;
    }
    auto* bytes = static_cast<uint8_t*>(std::malloc(size));
    bool read = bytes != nullptr && std::fread(bytes, 1, size, file) == size;
    std::fclose(file);
    if (!read) {
        std::free(bytes);
        return nullptr;
    }
    return bytes;
}

struct BareObjects {
    ID3D11Buffer* vertices = nullptr;
    ID3D11Buffer* indices = nullptr;
    ID3D11ShaderResourceView* view = nullptr;
};

// Immutable objects of a hand at every limit from its three arrays, nothing more.
bool CreateBare(ID3D11Device* device, const void* vertices, const void* indices, const void* texels,
                BareObjects& out) {
    D3D11_BUFFER_DESC desc = {kMaxHandVertices * UINT(sizeof(VertexPT)),
                              D3D11_USAGE_IMMUTABLE,
                              D3D11_BIND_VERTEX_BUFFER,
                              0,
                              0,
                              0};
    D3D11_SUBRESOURCE_DATA data = {vertices, 0, 0};
    if (FAILED(device->CreateBuffer(&desc, &data, &out.vertices))) {
        return false;
    }
    desc.ByteWidth = kMaxHandIndices * 4;
    desc.BindFlags = D3D11_BIND_INDEX_BUFFER;
    data.pSysMem = indices;
    if (FAILED(device->CreateBuffer(&desc, &data, &out.indices))) {
        return false;
    }
    D3D11_TEXTURE2D_DESC texture = {};
    texture.Width = kMaxHandTextureSide;
    texture.Height = kMaxHandTextureSide;
    texture.MipLevels = 1;
    texture.ArraySize = 1;
    texture.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    texture.SampleDesc.Count = 1;
    texture.Usage = D3D11_USAGE_IMMUTABLE;
    texture.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA texelData = {texels, kMaxHandTextureSide * 4, 0};
    ID3D11Texture2D* object = nullptr;
    if (FAILED(device->CreateTexture2D(&texture, &texelData, &object))) {
        return false;
    }
    bool viewed = SUCCEEDED(device->CreateShaderResourceView(object, nullptr, &out.view));
    object->Release();
    return viewed;
}

bool CreateBareFromFile(ID3D11Device* device, const uint8_t* file, BareObjects& out) {
    const uint8_t* vertices = file + kHandCacheHeaderSize;
    const uint8_t* indices = vertices + size_t{kMaxHandVertices} * sizeof(VertexPT);
    const uint8_t* texels = indices + size_t{kMaxHandIndices} * 4;
    return CreateBare(device, vertices, indices, texels, out);
}

void ReleaseBare(BareObjects& objects) {
    for (IUnknown* object :
         {static_cast<IUnknown*>(objects.vertices), static_cast<IUnknown*>(objects.indices),
          static_cast<IUnknown*>(objects.view)}) {
        if (object != nullptr) {
            object->Release();
        }
    }
    objects = {};
}

struct Stages {
    double readMs;  // the files into memory
    double totalMs; // and the GPU objects made, the GPU finished
};

// The library's loader on both files into fresh meshes, then the bare objects.
bool MeasureLoadsAndBare(HandScenario& s, const std::wstring (&paths)[2], Stages& stages) {
    HandMesh meshes[2];
    BareObjects objects[2];
    double start = NowMilliseconds();
    bool ok = LoadHandCache(paths[0], meshes[0]) && LoadHandCache(paths[1], meshes[1]);
    stages.readMs = NowMilliseconds() - start;
    for (int hand = 0; hand < 2 && ok; ++hand) {
        const HandMesh& m = meshes[hand];
        ok = CreateBare(s.scene.device, m.vertices.data(), m.indices.data(), m.pixels.data(),
                        objects[hand]);
    }
    s.scene.Finish();
    stages.totalMs = NowMilliseconds() - start;
    for (BareObjects& object : objects) {
        ReleaseBare(object);
    }
    return ok;
}

// Plain reads of both files into fresh memory, then the bare objects.
bool MeasureReadsAndBare(HandScenario& s, const std::wstring (&paths)[2], Stages& stages) {
    const size_t size = MaximumHandFileSize();
    uint8_t* files[2] = {};
    BareObjects objects[2];
    bool ok = true;
    double start = NowMilliseconds();
    for (int hand = 0; hand < 2 && ok; ++hand) {
        files[hand] = PlainRead(paths[hand], size);
        ok = files[hand] != nullptr;
    }
    stages.readMs = NowMilliseconds() - start;
    for (int hand = 0; hand < 2 && ok; ++hand) {
        ok = CreateBareFromFile(s.scene.device, files[hand], objects[hand]);
    }
    s.scene.Finish();
    stages.totalMs = NowMilliseconds() - start;
    for (int hand = 0; hand < 2; ++hand) {
        ReleaseBare(objects[hand]);
        std::free(files[hand]);
    }
    return ok;
}

struct LibraryRound {
    double firstMs; // the initialising call
    double laterMs; // a later draw of the same hand
};

bool MeasureLibrary(HandScenario& s, LibraryRound& round) {
    s.library = LoadFrom(s.folder.path, L"TovarraVRHands.dll");
    if (s.library == nullptr) {
        return false;
    }
    s.renderRealHand = reinterpret_cast<RenderRealHandFn>(
        reinterpret_cast<void*>(GetProcAddress(s.library, "RenderRealHand")));
    s.BeginFrame();
    s.scene.Finish();
    double start = NowMilliseconds();
    s.Draw(true);
    s.scene.Finish();
    round.firstMs = NowMilliseconds() - start;
    start = NowMilliseconds();
    s.Draw(true);
    s.scene.Finish();
    round.laterMs = NowMilliseconds() - start;
    s.UnloadLibrary();
    return true;
}

// What the first draw's stall is made of, each part measured on its own with
// the library's code linked in: the two file reads, the two thumb poses, the
// two shader compilations and the GPU objects of both hands (GPU finished).
struct StallParts {
    double readsMs, poseMs, compileMs, objectsMs;
    double Sum() const { return readsMs + poseMs + compileMs + objectsMs; }
};

bool MeasureParts(HandScenario& s, const std::wstring (&paths)[2], StallParts& parts) {
    HandMesh meshes[2];
    double start = NowMilliseconds();
    bool ok = LoadHandCache(paths[0], meshes[0]) && LoadHandCache(paths[1], meshes[1]);
    parts.readsMs = NowMilliseconds() - start;
    start = NowMilliseconds();
    PoseThumb(meshes[0], kLeftHandSide);
    PoseThumb(meshes[1], kRightHandSide);
    parts.poseMs = NowMilliseconds() - start;
    start = NowMilliseconds();
    ID3DBlob* vertexCode = nullptr;
    ID3DBlob* pixelCode = nullptr;
    ok = ok && CompileHandShaders(GetShaderCompiler(), &vertexCode, &pixelCode);
    parts.compileMs = NowMilliseconds() - start;
    if (vertexCode != nullptr) {
        vertexCode->Release();
        pixelCode->Release();
    }
    start = NowMilliseconds();
    ok = ok && CreateHandGpuObjects(s.scene.device, meshes[0]) &&
         CreateHandGpuObjects(s.scene.device, meshes[1]);
    s.scene.Finish();
    parts.objectsMs = NowMilliseconds() - start;
    for (HandMesh& mesh : meshes) {
        for (IUnknown* object : {static_cast<IUnknown*>(mesh.vertexBuffer),
                                 static_cast<IUnknown*>(mesh.indexBuffer),
                                 static_cast<IUnknown*>(mesh.textureView)}) {
            if (object != nullptr) {
                object->Release();
            }
        }
    }
    return ok;
}

// The first RenderRealHand of a fresh library with the hands in the scenario's
// data folder, and its parts, as medians over the rounds.
bool MeasureStall(HandScenario& s, const std::wstring (&paths)[2], const char* name) {
    std::vector<double> first, later, reads, pose, compile, objects, sums;
    for (int i = 0; i < kRounds; ++i) {
        LibraryRound library = {};
        StallParts parts = {};
        if (!MeasureLibrary(s, library) || !MeasureParts(s, paths, parts)) {
            std::printf("bench_renderer_init: a round of the %s failed\n", name);
            return false;
        }
        first.push_back(library.firstMs);
        later.push_back(library.laterMs);
        reads.push_back(parts.readsMs);
        pose.push_back(parts.poseMs);
        compile.push_back(parts.compileMs);
        objects.push_back(parts.objectsMs);
        sums.push_back(parts.Sum());
    }
    std::printf("  first draw's stall on the render thread, %s:\n", name);
    std::printf("  %-58s median %8.1f ms\n", "  first RenderRealHand: initialisation and draw",
                Median(first));
    std::printf("  %-58s median %8.2f ms\n", "    both LoadHandCache", Median(reads));
    std::printf("  %-58s median %8.2f ms\n", "    both PoseThumb", Median(pose));
    std::printf("  %-58s median %8.2f ms\n", "    both shaders compiled", Median(compile));
    std::printf("  %-58s median %8.2f ms\n", "    GPU objects of both hands, GPU finished",
                Median(objects));
    std::printf("  %-58s median %8.2f ms\n", "  a later draw of the same hand", Median(later));
    std::string row = std::string("first draw, ") + name;
    PrintBenchRow(row.c_str(), Median(first), "ms", "its reads + poses + compile + GPU objects",
                  Median(sums));
    return true;
}

// The bundled sample hands, as `tvh sample` writes them.
bool WriteSampleHands(const std::wstring& folder) {
    std::wstring command = L"\"" + TestProgramDirectory() + L"\\tvh.exe\" sample \"" + folder + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return false;
    }
    return WaitForExitCode(process) == 0;
}

} // namespace

int main() {
    HandScenario s;
    if (!s.ready) {
        std::printf("bench_renderer_init: the scenario could not be set up\n");
        return 1;
    }
    s.UnloadLibrary(); // each round loads its own
    const std::wstring paths[2] = {s.folder.DataFolder() + L"\\vesk_tl.tvh",
                                   s.folder.DataFolder() + L"\\vesk_tr.tvh"};
    if (!WriteMaximumHandFile(paths[0], 60) || !WriteMaximumHandFile(paths[1], 200)) {
        std::printf("bench_renderer_init: could not write the hand files\n");
        return 1;
    }

    std::vector<double> first, later, reference, loads, plain, reads;
    for (int i = 0; i < kRounds; ++i) {
        Stages loaded = {}, read = {};
        LibraryRound library = {};
        if (!MeasureLoadsAndBare(s, paths, loaded) || !MeasureLibrary(s, library) ||
            !MeasureReadsAndBare(s, paths, read)) {
            std::printf("bench_renderer_init: round %d failed\n", i);
            return 1;
        }
        reference.push_back(loaded.totalMs);
        loads.push_back(loaded.readMs);
        plain.push_back(read.totalMs);
        reads.push_back(read.readMs);
        first.push_back(library.firstMs);
        later.push_back(library.laterMs);
    }
    int initialised = 0;
    for (const std::string& line : s.LogLines()) {
        initialised += line.rfind(kInitializedLine, 0) == 0 ? 1 : 0;
    }
    if (initialised != kRounds) {
        std::printf("bench_renderer_init: %d initialisations logged in %d rounds\n", initialised,
                    kRounds);
        return 1;
    }

    const double ref = Median(reference);
    const double init = Median(first);
    std::printf("bench_renderer_init: both hands at every limit (%llu bytes each), %d rounds, "
                "library loaded afresh each round, GPU finished (Wine, Mesa llvmpipe)\n",
                static_cast<unsigned long long>(MaximumHandFileSize()), kRounds);
    std::printf("  %-58s median %8.1f ms\n", "LoadHandCache of both + bare GPU objects (reference)",
                ref);
    std::printf("  %-58s median %8.1f ms\n", "  of it LoadHandCache of both files", Median(loads));
    std::printf("  %-58s median %8.1f ms  ratio %5.2f\n", "plain reads + bare GPU objects",
                Median(plain), Median(plain) / ref);
    std::printf("  %-58s median %8.1f ms\n", "  of it plain reads into fresh memory",
                Median(reads));
    std::printf("  %-58s median %8.1f ms  ratio %5.2f\n",
                "first RenderRealHand: initialisation and first draw", init, init / ref);
    std::printf("  %-58s median %8.1f ms\n", "  a later draw of the same hand", Median(later));
    PrintBenchRow("renderer init, maximum hands", init, "ms",
                  "both LoadHandCache + bare GPU objects", ref);

    // Typical hands: 20000 vertices (200 x 100), their grid's 118206 indices, 2048 x 2048.
    const GridHandShape typical{200, 100, 199 * 99 * 6, 2048};
    if (!WriteGridHandFile(paths[0], typical, 60) || !WriteGridHandFile(paths[1], typical, 200) ||
        !MeasureStall(s, paths, "typical hands (20000 vertices, 2048 x 2048)")) {
        return 1;
    }
    if (!WriteSampleHands(s.folder.DataFolder()) ||
        !MeasureStall(s, paths, "the sample hands")) {
        std::printf("bench_renderer_init: the sample hands could not be measured\n");
        return 1;
    }
    return 0;
}
