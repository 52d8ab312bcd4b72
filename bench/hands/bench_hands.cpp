// Figures for the hand assets: the load of a file at every limit against a plain
// read of the same bytes, and the thumb pose against a plain copy of the rest
// vertices. Each figure comes with its reference from the same run.
#include "allocation_counter.h"
#include "bench_file.h"
#include "bench_figures.h"
#include "bench_row.h"
#include "hands/hand_cache.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs the step once and drops what it returns, so a step hands its result out through its
// captures.
template <typename Step> double Milliseconds(Step&& step) {
    Clock::time_point start = Clock::now();
    step();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Compares median with median and best with best: 3 ms against a reference of 2 ms prints a ratio
// of 1.50, and above 1 means slower than the reference.
void Report(const char* what, Figures figures, Figures reference) {
    std::printf("  %-44s median %9.3f ms  best %9.3f ms  ratio %5.2f (best %5.2f)\n", what,
                figures.median, figures.best, figures.median / reference.median,
                figures.best / reference.best);
}

void ReportReference(const char* what, Figures figures) {
    std::printf("  %-44s median %9.3f ms  best %9.3f ms\n", what, figures.median, figures.best);
}

// Lays out 8 bytes of magic, four 32-bit counts up to byte 24, then filler up to the size that
// HandCacheFileSize gives for those counts.
std::vector<uint8_t> MaximumFile() {
    const uint32_t header[4] = {kMaxHandVertices, kMaxHandIndices, kMaxHandTextureSide,
                                kMaxHandTextureSide};
    uint64_t size = HandCacheFileSize(header[0], header[1], header[2], header[3]);
    std::vector<uint8_t> bytes(size);
    std::memcpy(bytes.data(), kHandCacheMagic, 8);
    std::memcpy(bytes.data() + 8, header, sizeof header);
    for (uint64_t i = 24; i < size; ++i) {
        // The product is 64 bits wide and the cast keeps its bits 24 to 31, so neighbouring bytes
        // differ and every run writes the same file: byte 24 becomes 213 and byte 25 becomes 115.
        bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    }
    return bytes;
}

// Memory already allocated and touched; aligned to a page, or where malloc put
// it. The kernel's copy from the page cache runs up to three times slower into
// some offsets within a page on these machines (8 to 24 bytes past its start).
uint8_t* Touched(std::vector<uint8_t>& store, size_t size, bool pageAligned) {
    // Writing every byte brings the pages in before anything is timed. The extra 4096 bytes leave
    // room to move the start up to a page boundary.
    store.assign(size + 4096, 1);
    uintptr_t start = reinterpret_cast<uintptr_t>(store.data());
    // A start 16 bytes into a page moves on by 4080; the outer remainder turns 4096 into 0 for a
    // start already on a boundary. The pointer holds only while the store is not resized.
    return pageAligned ? store.data() + (4096 - start % 4096) % 4096 : store.data();
}

// Times the plain reads, the two kinds of load and the bare allocation once in each round, so that
// a change in the machine's speed during the run touches all of them alike. Gives false when the
// file cannot be written or read back, or when a load fails.
bool BenchLoad(int rounds) {
    std::vector<uint8_t> bytes = MaximumFile();
    std::string path = ScratchFilePath();
    if (!WriteWholeFile(path, bytes.data(), bytes.size())) {
        std::printf("could not write %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> alignedStore, offsetStore;
    uint8_t* aligned = Touched(alignedStore, bytes.size(), true);
    uint8_t* offset = Touched(offsetStore, bytes.size(), false);
    // Also brings the file into the page cache.
    if (!PlainRead(path, aligned, bytes.size()) ||
        std::memcmp(aligned, bytes.data(), bytes.size()) != 0) {
        std::printf("the plain read does not give the file back\n");
        return false;
    }

    std::vector<double> plain, plainOffset, fresh, reused, allocation;
    HandMesh kept;
    // This untimed load fills kept, so that the first timed reuse already finds arrays of full
    // size. Its result also decides whether the rounds start at all.
    bool loaded = LoadHand(path, kept);
    for (int round = 0; round < rounds && loaded; ++round) {
        plain.push_back(Milliseconds([&] { PlainRead(path, aligned, bytes.size()); }));
        plainOffset.push_back(Milliseconds([&] { PlainRead(path, offset, bytes.size()); }));
        {
            // Built and destroyed outside the timed step, so freeing the arrays is not part of the
            // figure.
            HandMesh mesh;
            fresh.push_back(Milliseconds([&] { loaded = loaded && LoadHand(path, mesh); }));
        }
        // After a failed load the && skips this one and the loop ends; the near-zero sample is
        // never reported, because the function returns before the figures.
        reused.push_back(Milliseconds([&] { loaded = loaded && LoadHand(path, kept); }));
        {
            HandMesh mesh;
            allocation.push_back(Milliseconds([&] {
                mesh.vertices.resize(kMaxHandVertices);
                mesh.indices.resize(kMaxHandIndices);
                mesh.pixels.resize(size_t{4} * kMaxHandTextureSide * kMaxHandTextureSide);
                // A copy rather than a resize, so this step also pays for reading the vertices
                // once.
                mesh.restVertices = mesh.vertices;
            }));
        }
    }
    // Comes before the check so that a failed load does not leave the scratch file behind.
    RemoveFile(path);
    if (!loaded) {
        std::printf("the load failed\n");
        return false;
    }

    std::printf("Load of a file at every limit (%llu bytes), %d rounds, loader %s\n",
                static_cast<unsigned long long>(bytes.size()), rounds, LoaderName());
    Figures reference = Summarise(plain);
    ReportReference("plain read into allocated memory", reference);
    Report("  the same at malloc's alignment", Summarise(plainOffset), reference);
    Report("load into an empty mesh", Summarise(fresh), reference);
    Report("load into a mesh holding arrays of this size", Summarise(reused), reference);
    Report("  fresh zero-filled arrays alone, no read", Summarise(allocation), reference);
    PrintBenchRow("hand-file load at the limits, empty mesh", Summarise(fresh).median, "ms",
                  "plain read of the same bytes", reference.median);
    PrintBenchRow("hand-file load at the limits, mesh reused", Summarise(reused).median, "ms",
                  "plain read of the same bytes", reference.median);
    return true;
}

// A cloud of points over and around the thumb region; inThumb puts every one in it.
HandMesh PoseMesh(uint32_t count, bool inThumb) {
    HandMesh mesh;
    uint32_t state = 2024;
    // A linear congruential generator that relies on 32-bit wraparound; the fixed seed gives the
    // same cloud in every run. The top 24 bits over 2^24 make a fraction from 0 to just under 1:
    // the first state is 87935527, the fraction about 0.0205, and next(0.045, 0.12) gives about
    // 0.0465.
    auto next = [&state](float low, float high) {
        state = state * 1664525u + 1013904223u;
        return low + (high - low) * static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (uint32_t i = 0; i < count; ++i) {
        VertexPT vertex{};
        vertex.position[0] = inThumb ? next(0.045f, 0.12f) : next(-0.02f, 0.14f);
        vertex.position[1] = next(-0.02f, 0.12f);
        vertex.position[2] = inThumb ? next(0.015f, 0.06f) : next(-0.06f, 0.06f);
        vertex.uv[0] = next(0, 1);
        vertex.uv[1] = next(0, 1);
        mesh.restVertices.push_back(vertex);
    }
    // Gives the posed array its full size, which the plain copy in BenchPose needs since it writes
    // straight into it.
    mesh.vertices = mesh.restVertices;
    return mesh;
}

// Each round times a plain copy and then a pose on the same mesh, so the pose starts with the
// vertices back at rest and both arrays recently touched.
void BenchPose(int rounds, bool inThumb) {
    HandMesh mesh = PoseMesh(kMaxHandVertices, inThumb);
    size_t bytes = mesh.restVertices.size() * sizeof(VertexPT);
    std::vector<double> copy, pose;
    int64_t allocations = 0;
    for (int round = 0; round < rounds; ++round) {
        copy.push_back(Milliseconds(
            [&] { std::memcpy(mesh.vertices.data(), mesh.restVertices.data(), bytes); }));
        // Runs from -45 to 44 and starts again at round 90. As 90 is even, an angle comes back
        // with the same side: rounds 0 and 90 both pose -45 with side 1.
        float angle = static_cast<float>(round % 90 - 45);
        pose.push_back(Milliseconds([&] {
            // Both counter reads sit inside the step, around the pose alone, so growth of the
            // sample vectors is not counted.
            int64_t before = AllocationCalls();
            PoseHand(mesh, round % 2 ? -1.0f : 1.0f, angle, 0.01f, 0.02f, 0.03f);
            allocations += AllocationCalls() - before;
        }));
    }
    Figures reference = Summarise(copy);
    std::printf("Thumb pose of %u vertices (%s), %d rounds\n", kMaxHandVertices,
                inThumb ? "all in the thumb region" : "about a quarter in the thumb region",
                rounds);
    ReportReference("plain copy of the rest vertices", reference);
    Report("pose", Summarise(pose), reference);
    std::printf("  allocations per pose call: %.3f\n", double(allocations) / rounds);
    PrintBenchRow(inThumb ? "PoseThumb, 100000 vertices, all in thumb"
                          : "PoseThumb, 100000 vertices, 1/4 in thumb",
                  Summarise(pose).median, "ms", "plain copy of the rest vertices",
                  reference.median);
}

} // namespace

// The poses need no file and run even after a failed load; the exit code reports the load alone.
int main() {
    bool loaded = BenchLoad(15);
    BenchPose(200, false);
    BenchPose(200, true);
    std::fflush(stdout);
    return loaded ? 0 : 1;
}
