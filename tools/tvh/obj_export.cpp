#include "obj_export.h"

#include <cstdio>

namespace {

// "v 0.1 0.2 0.3": nine significant digits give back the same float.
void AppendNumbers(std::string& text, const char* keyword, const float* values, int count) {
    text += keyword;
    for (int i = 0; i < count; ++i) {
        char number[32];
        int length = std::snprintf(number, sizeof number, " %.9g", static_cast<double>(values[i]));
        text.append(number, static_cast<size_t>(length));
    }
    text += '\n';
}

} // namespace

std::string EncodeObj(const HandMesh& mesh, const std::string& materialFile) {
    std::string text = "# hand mesh written by tvh\nmtllib " + materialFile + "\nusemtl hand\n";
    for (const VertexPT& vertex : mesh.vertices) {
        AppendNumbers(text, "v", vertex.position, 3);
    }
    // OBJ counts v from the texture's last row. 1 - v is exact in double, and
    // seventeen digits give it back, so that packing the OBJ gives v again.
    for (const VertexPT& vertex : mesh.vertices) {
        char line[64];
        int length = std::snprintf(line, sizeof line, "vt %.9g %.17g\n",
                                   static_cast<double>(vertex.uv[0]),
                                   1.0 - static_cast<double>(vertex.uv[1]));
        text.append(line, static_cast<size_t>(length));
    }
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        unsigned a = mesh.indices[t] + 1;
        unsigned b = mesh.indices[t + 1] + 1;
        unsigned c = mesh.indices[t + 2] + 1;
        char line[96];
        int length = std::snprintf(line, sizeof line, "f %u/%u %u/%u %u/%u\n", a, a, b, b, c, c);
        text.append(line, static_cast<size_t>(length));
    }
    return text;
}

std::string EncodeObjMaterial(const std::string& imageFile) {
    return "# written by tvh\nnewmtl hand\nKd 1 1 1\nmap_Kd " + imageFile + "\n";
}
