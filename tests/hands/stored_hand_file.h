#pragma once
#include "hands/hand_mesh.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include "scenario.h"
#endif

// A hand cache file on disk with the given bytes, read by the platform's real
// loader: LoadHandCache on its wide path on Windows, ReadHandCache on a stream
// elsewhere. Creating it allocates; loading it allocates only what the loader does.
class StoredHandFile {
  public:
    explicit StoredHandFile(const std::vector<uint8_t>& bytes);
    ~StoredHandFile();
    StoredHandFile(const StoredHandFile&) = delete;
    StoredHandFile& operator=(const StoredHandFile&) = delete;

    bool LoadInto(HandMesh& mesh);

    // A stream at the file's start, for checks of how far the reader reads;
    // the caller closes it.
    std::FILE* Open();

  private:
#ifdef _WIN32
    ScenarioFolder folder_;
    std::wstring path_;
#else
    std::string path_;
#endif
};
