/*
 * Recognises foreign model files so that the user can be told what they have and how to convert
 * it. Signatures at the very start are tested first, then text past blank space, and last the
 * binary STL, which has no signature and is known by its size. The extension lookup and the advice
 * work with the same kind of phrase.
 */
#include "model_format.h"

#include <cstring>

namespace {

// A text longer than what is left does not match, so callers need no length check for short files.
bool StartsWith(const std::vector<uint8_t>& bytes, size_t at, const char* text) {
    size_t length = std::strlen(text);
    return bytes.size() >= at + length && std::memcmp(bytes.data() + at, text, length) == 0;
}

// Where the text starts, past a UTF-8 byte order mark and blank space.
size_t TextStart(const std::vector<uint8_t>& bytes) {
    size_t at = StartsWith(bytes, 0, "\xEF\xBB\xBF") ? 3 : 0;
    while (at < bytes.size() &&
           (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n')) {
        ++at;
    }
    return at;
}

bool Holds(const std::vector<uint8_t>& bytes, const char* text) {
    std::string start(bytes.begin(), bytes.end());
    return start.find(text) != std::string::npos;
}

} // namespace

std::string OtherModelFormat(const std::vector<uint8_t>& start, uint64_t fileSize) {
    if (StartsWith(start, 0, "Kaydara FBX Binary")) {
        return "an FBX file (binary)";
    }
    if (StartsWith(start, 0, "BLENDER")) {
        return "a Blender file (.blend)";
    }
    size_t text = TextStart(start);
    if (StartsWith(start, text, "; FBX ")) {
        return "an FBX file (text)";
    }
    if (StartsWith(start, text, "ply\n") || StartsWith(start, text, "ply\r\n")) {
        return "a PLY file";
    }
    // XML that shows no COLLADA element in these bytes ends here unnamed, as many formats are XML.
    if (StartsWith(start, text, "<?xml") || StartsWith(start, text, "<COLLADA")) {
        return Holds(start, "<COLLADA") ? "a COLLADA file (.dae)" : "";
    }
    // The header of a binary STL may begin with "solid" too; without "facet" it goes on to the
    // size test.
    if (StartsWith(start, text, "solid") && Holds(start, "facet")) {
        return "an STL file (text)";
    }
    // A binary STL: an 80-byte header, a triangle count, 50 bytes per triangle.
    if (start.size() >= 84) {
        uint32_t triangles;
        std::memcpy(&triangles, start.data() + 80, sizeof triangles);
        // 12 triangles need 84 + 600 = 684 bytes. The product is taken in 64 bits because a large
        // count would wrap in 32, and fileSize is used because start may be only the beginning of
        // the file.
        if (fileSize == 84 + uint64_t{50} * triangles && triangles > 0) {
            return "an STL file (binary)";
        }
    }
    return "";
}

std::string OtherModelFormatNamed(const std::string& extension) {
    if (extension == ".fbx") {
        return "an FBX file";
    }
    if (extension == ".blend") {
        return "a Blender file (.blend)";
    }
    if (extension == ".stl") {
        return "an STL file";
    }
    if (extension == ".ply") {
        return "a PLY file";
    }
    if (extension == ".dae") {
        return "a COLLADA file (.dae)";
    }
    return "";
}

std::string ExportAdvice(const std::string& format) {
    std::string from = format.find("Blender") != std::string::npos
                           ? "open it in Blender"
                           : "in Blender, import it (File > Import)";
    return from + " and export the hand as glTF 2.0 (File > Export > glTF 2.0 (.glb/.gltf)) "
                  "or Wavefront OBJ (File > Export > Wavefront (.obj)); tvh reads .gltf, .glb "
                  "and .obj";
}
