/*
 * Turns OBJ text into triangle corners with texture coordinates counted from the top, and finds
 * the one texture they use. ImportObj reads the file and supplies a function that opens material
 * libraries; ImportObjText does the rest. It first checks the raw text for what tinyobjloader
 * would misread, then loads a rewritten copy, during which the library calls LibraryReader back
 * for each mtllib. The faces are then filtered by material, split into triangles and stored. A
 * missing texture or material library does not fail the import but is noted in the mesh.
 */
#include "obj_import.h"

#include "file_io.h"
#include "hands/hand_cache.h"
#include "messages.h"
#include "polygon_split.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

// The OBJ library keeps a face's corner count in a byte.
constexpr size_t kMaxFaceCorners = 255;
// Indices of up to nine digits fit the library's int.
constexpr size_t kMaxIndexDigits = 9;

std::string Trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return "";
    }
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The word must be followed by a blank, so "vt 0 1" does not pass as "v" and a bare "f" does not
// match. Callers rely on that blank when they cut the line behind it.
bool StartsWithWord(const std::string& line, const char* word) {
    size_t length = std::char_traits<char>::length(word);
    return line.compare(0, length, word) == 0 && line.size() > length &&
           (line[length] == ' ' || line[length] == '\t');
}

// Feeds the OBJ library the material libraries that the OBJ names. Their lines
// are rewritten to "mtllib N" first: the library would split a name at its
// spaces and read backslashes as escapes.
class LibraryReader : public tinyobj::MaterialReader {
  public:
    LibraryReader(const MaterialLibrarySource& source, std::vector<std::string>& warnings)
        : source_(source), warnings_(warnings) {}

    // Must run before the OBJ is loaded, as it fills names_. "mtllib my hand.mtl" as the first
    // library becomes "mtllib 0", and names_[0] is "my hand.mtl". Each line gives one line, so
    // line numbers in the library's messages still fit the user's file.
    std::string Rewrite(const std::string& text) {
        std::string result;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::string trimmed = Trimmed(line);
            if (StartsWithWord(trimmed, "mtllib")) {
                names_.push_back(Trimmed(trimmed.substr(7)));
                line = "mtllib " + std::to_string(names_.size() - 1);
            }
            result += line + "\n";
        }
        return result;
    }

    // tinyobjloader calls this while it loads the OBJ, with the number that Rewrite wrote as id.
    // False means that no library was opened.
    bool operator()(const std::string& id, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* known, std::string* warning,
                    std::string* error) override {
        size_t index = std::strtoul(id.c_str(), nullptr, 10);
        if (index >= names_.size()) {
            return false;
        }
        const std::string& written = names_[index];
        // One name with spaces, or else several names.
        std::vector<std::string> candidates = {PlainFileName(written)};
        // "my hand.mtl" gives the candidates "my hand.mtl", "my" and "hand.mtl". The whole name
        // comes first, and if it opens the words are not tried; otherwise every word that opens is
        // loaded.
        if (written.find(' ') != std::string::npos) {
            std::istringstream words(written);
            std::string word;
            while (words >> word) {
                candidates.push_back(PlainFileName(word));
            }
        }
        std::string text;
        bool any = false;
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (source_(candidates[i], text)) {
                std::istringstream stream(text);
                tinyobj::LoadMtl(known, materials, &stream, warning, error);
                // LoadMtl appends to materials, and resize fills only the new places. With two
                // materials from a.mtl and then three from b.mtl, entries 0 and 1 keep a.mtl and 2
                // to 4 get b.mtl.
                libraryOf_.resize(materials->size(), candidates[i]);
                any = true;
                if (i == 0) {
                    break;
                }
            }
        }
        if (!any) {
            missing_.push_back(candidates[0]);
            warnings_.push_back("cannot open its material library \"" + Capped(candidates[0]) +
                                "\"");
        }
        return any;
    }

    const std::vector<std::string>& missing() const { return missing_; }
    // The material library that defined a material, by the material's number.
    std::string LibraryOf(int material) const {
        return material >= 0 && static_cast<size_t>(material) < libraryOf_.size()
                   ? libraryOf_[material]
                   : "";
    }

  private:
    // Both are references, so the source and the list of warnings must outlive the reader.
    const MaterialLibrarySource& source_;
    std::vector<std::string>& warnings_;
    std::vector<std::string> names_;
    std::vector<std::string> missing_;
    // Runs parallel to the library's list of materials, so a material's number is its index here.
    std::vector<std::string> libraryOf_;
};

// Faces of more corners than the library can count or of indices it cannot
// read, named before it miscounts or misreads them.
bool CheckCornerCounts(const std::string& text, std::string& problem) {
    std::istringstream lines(text);
    std::string line;
    size_t face = 0;
    while (std::getline(lines, line)) {
        std::string trimmed = Trimmed(line);
        if (!StartsWithWord(trimmed, "f")) {
            continue;
        }
        ++face;
        std::istringstream words(trimmed.substr(2));
        std::string word;
        size_t corners = 0;
        while (words >> word) {
            ++corners;
            // The library reads indices with atoi, which wraps a number too large.
            std::istringstream parts(word);
            std::string part;
            while (std::getline(parts, part, '/')) {
                // A leading minus is not counted: "-123456789" passes, while "1234567890" is
                // refused. "7//3" has an empty middle part, which passes with length 0.
                if (part.size() - (part.rfind('-', 0) == 0 ? 1 : 0) > kMaxIndexDigits) {
                    problem = "face " + std::to_string(face) + " has the index \"" +
                              Capped(part) + "\", too large for any OBJ file";
                    return false;
                }
            }
        }
        // In a byte, 256 corners would be kept as 0 and 259 as 3.
        if (corners > kMaxFaceCorners) {
            problem = "face " + std::to_string(face) + " has " + std::to_string(corners) +
                      " corners, more than the " + std::to_string(kMaxFaceCorners) +
                      " tvh reads; triangulate it first (Blender: Face > Triangulate Faces)";
            return false;
        }
    }
    return true;
}

// The library reads a number it cannot parse ("nan", "-1.#IND") as 0.
bool CheckVertexNumbers(const std::string& text, std::string& problem) {
    std::istringstream lines(text);
    std::string line;
    size_t number = 0;
    while (std::getline(lines, line)) {
        // Every line counts, also those skipped below, so the message gives the line in the user's
        // file.
        ++number;
        std::string trimmed = Trimmed(line);
        // Normals (vn) are not checked, as ReadCorner takes only positions and texture
        // coordinates.
        if (!StartsWithWord(trimmed, "v") && !StartsWithWord(trimmed, "vt")) {
            continue;
        }
        std::istringstream words(trimmed.substr(trimmed.find_first_of(" \t")));
        std::string word;
        while (words >> word) {
            char* end = nullptr;
            double value = std::strtod(word.c_str(), &end);
            // The first test catches words that are not read to their end, such as "-1.#IND"; the
            // second catches "nan" and "inf", which strtod accepts, and "1e999", which overflows
            // to infinity.
            if (*end != '\0' || !std::isfinite(value)) {
                problem = "line " + std::to_string(number) + " has \"" + Capped(word) +
                          "\", which is not a finite number";
                return false;
            }
        }
    }
    return true;
}

// The corner's texture coordinate with the map_Kd's -s and -o applied and, unless
// the OBJ's v = 0 is the first row (`vFromTop`), turned to count from the top,
// all in double: 1 - v and back give v again.
bool ReadCorner(const tinyobj::attrib_t& attrib, const tinyobj::index_t& index, size_t face,
                const tinyobj::material_t* material, bool vFromTop, Corner& corner,
                std::string& problem) {
    size_t positions = attrib.vertices.size() / 3;
    size_t texCoords = attrib.texcoords.size() / 2;
    std::string where = "face " + std::to_string(face + 1);
    // Indices count from 0 here, already turned from the file's 1-based or relative ones, so the
    // message adds 1 back.
    if (index.vertex_index < 0 || static_cast<size_t>(index.vertex_index) >= positions) {
        problem = where + " names the vertex " + std::to_string(index.vertex_index + 1) + " of " +
                  std::to_string(positions);
        return false;
    }
    // tinyobjloader gives -1 where a corner names no texture coordinate, as in "f 1 2 3" or "f
    // 1//1 2//2 3//3".
    if (index.texcoord_index < 0) {
        problem = where + " has no texture coordinates; " + kNoUvAdvice;
        return false;
    }
    if (static_cast<size_t>(index.texcoord_index) >= texCoords) {
        problem = where + " names the texture coordinate " +
                  std::to_string(index.texcoord_index + 1) + " of " + std::to_string(texCoords);
        return false;
    }
    for (int k = 0; k < 3; ++k) {
        corner.position[k] = static_cast<float>(attrib.vertices[index.vertex_index * 3 + k]);
    }
    for (int k = 0; k < 2; ++k) {
        double value = attrib.texcoords[index.texcoord_index * 2 + k];
        // Scale and offset apply to v as the OBJ counts it, so they come before the turn. v = 0.25
        // with scale 2 and offset 0.1 gives 0.6, turned 0.4; turning first would give 1.6.
        if (material != nullptr) {
            const tinyobj::texture_option_t& option = material->diffuse_texopt;
            value = value * option.scale[k] + option.origin_offset[k];
        }
        if (k == 1 && !vFromTop) {
            value = 1.0 - value;
        }
        corner.uv[k] = static_cast<float>(value);
    }
    return true;
}

// A face without a material has the id -1 and gets null, which TextureOf, MaterialLabel and
// ReadCorner accept. The pointer leads into materials, which must not grow while it is in use.
const tinyobj::material_t* MaterialOf(const std::vector<tinyobj::material_t>& materials, int id) {
    return id >= 0 && static_cast<size_t>(id) < materials.size() ? &materials[id] : nullptr;
}

// No material and a material without a map_Kd both give "", so faces of the two count as having
// the same texture.
std::string TextureOf(const tinyobj::material_t* material) {
    return material != nullptr ? PlainFileName(material->diffuse_texname) : "";
}

std::string MaterialLabel(const tinyobj::material_t* material) {
    return material != nullptr ? "material \"" + Capped(material->name) + "\"" : "no material";
}

// The map_Kd options tvh can honour, or why it cannot.
bool CheckTextureOptions(const tinyobj::material_t& material, std::vector<std::string>& warnings,
                         std::string& problem) {
    const tinyobj::texture_option_t& option = material.diffuse_texopt;
    std::string label = "the map_Kd of " + MaterialLabel(&material);
    if (option.turbulence[0] != 0 || option.turbulence[1] != 0) {
        problem = label + " has a -t option, which tvh cannot apply; remove it";
        return false;
    }
    // 0 and 1 are the values the library sets when there is no -mm.
    if (option.brightness != 0 || option.contrast != 1) {
        warnings.push_back(label + " has an -mm option, which tvh ignores");
    }
    return true;
}

// One entry for each material met among the kept faces, in the order of first use; the first one
// decides the mesh's texture.
struct FaceUse {
    int material;
    std::string texture; // the map_Kd as found, "" for none
};

} // namespace

// Makes a name from an OBJ or MTL file usable as a path: trims it, drops one pair of matching
// quotes, turns backslashes and removes each leading "./". For instance ".\tex\hand.png", quotes
// included, becomes tex/hand.png.
std::string PlainFileName(const std::string& written) {
    std::string name = Trimmed(written);
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') &&
        name.back() == name.front()) {
        name = name.substr(1, name.size() - 2);
    }
    // Must come before the loop, which would not recognise a leading ".\" as "./".
    std::replace(name.begin(), name.end(), '\\', '/');
    while (name.rfind("./", 0) == 0) {
        name.erase(0, 2);
    }
    return name;
}

bool ImportObjText(const std::string& text, const std::string& name, const std::string& folder,
                   const MaterialLibrarySource& libraries, const ImportOptions& options,
                   ImportedMesh& mesh, std::string& error) {
    std::string problem;
    if (!CheckCornerCounts(text, problem) || !CheckVertexNumbers(text, problem)) {
        error = name + ": " + problem;
        return false;
    }
    // Everything the caller had in mesh is dropped here, before the reader starts to add warnings.
    // A failure above leaves mesh as it was.
    mesh = ImportedMesh{};
    LibraryReader reader(libraries, mesh.warnings);
    std::istringstream stream(reader.Rewrite(text));
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warning;
    // Polygons are split here, after their indices are checked.
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &problem, &stream, &reader,
                          false, false)) {
        problem = FirstLineOf(problem);
        error = name + ": not a valid OBJ file" + (problem.empty() ? "" : ": " + problem);
        return false;
    }
    std::istringstream warningLines(warning);
    std::string line;
    while (std::getline(warningLines, line) && mesh.warnings.size() < 20) {
        // Its own note on a missing library is said better above.
        line = FirstLineOf(line);
        if (!line.empty() && line.rfind("Failed to load material file", 0) != 0) {
            mesh.warnings.push_back(line);
        }
    }
    // The material is looked for among those the libraries define, not among those that faces use.
    // One that no face uses passes, and the import then succeeds with no corners.
    bool anyKept = options.material.empty();
    for (const tinyobj::material_t& material : materials) {
        anyKept = anyKept || material.name == options.material;
    }
    if (!anyKept) {
        std::string known;
        for (size_t i = 0; i < materials.size() && i < 20; ++i) {
            known += (i == 0 ? "\"" : ", \"") + Capped(materials[i].name) + "\"";
        }
        error = name + ": has no material \"" + Capped(options.material) + "\"" +
                (known.empty() ? " (it has no materials)" : " (it has " + known + ")");
        return false;
    }
    std::vector<FaceUse> uses;
    size_t face = 0;
    size_t keptFaces = 0;
    uint64_t cornerCount = 0; // also counts what the limit kept out
    std::vector<uint32_t> triangles;
    for (const tinyobj::shape_t& shape : shapes) {
        // The loop below walks the indices by these counts, so a sum that differs would make it
        // read the wrong corners or past the end.
        size_t total = 0;
        for (unsigned char count : shape.mesh.num_face_vertices) {
            total += count;
        }
        if (total != shape.mesh.indices.size()) {
            error = name + ": the OBJ library lost count of the corners of its faces";
            return false;
        }
        size_t first = 0;
        size_t firstCorner = mesh.corners.size();
        for (size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f, ++face) {
            size_t count = shape.mesh.num_face_vertices[f];
            int id = f < shape.mesh.material_ids.size() ? shape.mesh.material_ids[f] : -1;
            const tinyobj::material_t* material = MaterialOf(materials, id);
            // first moves on before any continue, so that a skipped face still uses up its corners
            // and the next one starts at its own.
            size_t start = first;
            first += count;
            if (!options.material.empty() &&
                (material == nullptr || material->name != options.material)) {
                continue;
            }
            ++keptFaces;
            // A polygon of n corners gives n - 2 triangles: 4 corners add 6, 5 add 9, and fewer
            // than 3 add none.
            cornerCount += count >= 3 ? 3 * (count - 2) : 0;
            // Past the limit faces are counted but not stored, which bounds the memory while the
            // error can still give the full number.
            if (cornerCount > kMaxHandIndices) {
                continue;
            }
            // The options are checked once per material, so an ignored -mm warns once and not for
            // each face.
            if (std::none_of(uses.begin(), uses.end(),
                             [&](const FaceUse& use) { return use.material == id; })) {
                if (material != nullptr && !CheckTextureOptions(*material, mesh.warnings, problem)) {
                    error = name + ": " + problem;
                    return false;
                }
                uses.push_back({id, TextureOf(material)});
            }
            std::vector<Corner> polygon(count);
            for (size_t k = 0; k < count; ++k) {
                if (!ReadCorner(attrib, shape.mesh.indices[start + k], face, material,
                                options.uvOrigin == "top", polygon[k], problem)) {
                    error = name + ": " + problem;
                    return false;
                }
            }
            // triangles holds positions in polygon, not in the mesh. It is reused from face to
            // face and read whole below, so this relies on the call leaving only this polygon's
            // triangles in it.
            if (!SplitPolygon(polygon, triangles)) {
                error = name + ": face " + std::to_string(face + 1) +
                        " is a polygon that crosses itself; tvh cannot split it into triangles";
                return false;
            }
            for (uint32_t corner : triangles) {
                mesh.corners.push_back(polygon[corner]);
            }
        }
        if (mesh.corners.size() > firstCorner) {
            mesh.parts.push_back({shape.name.empty() ? "the faces before any object"
                                                     : "object \"" + Capped(shape.name) + "\"",
                                  firstCorner, mesh.corners.size()});
        }
    }
    if (cornerCount > kMaxHandIndices) {
        error = name + ": " + TooManyTriangles(cornerCount, kMaxHandIndices);
        return false;
    }
    // Comparing each use with the first is enough to find a difference. The break keeps it to one
    // warning, as the list already names every material in use.
    for (const FaceUse& use : uses) {
        if (use.texture != uses.front().texture) {
            std::string list;
            for (size_t i = 0; i < uses.size(); ++i) {
                const std::string& texture = uses[i].texture;
                list += (i == 0 ? "" : ", ") + MaterialLabel(MaterialOf(materials, uses[i].material)) +
                        " with " + (texture.empty() ? "no texture" : "\"" + Capped(texture) + "\"");
            }
            if (!options.textureGiven) {
                error = name + ": its faces have different textures: " + list +
                        "; choose one with --material NAME";
                return false;
            }
            mesh.warnings.push_back("its faces have different textures (" + list +
                                    "); --texture replaces them all");
            break;
        }
    }
    if (!options.material.empty()) {
        mesh.materialNote = "--material " + Capped(options.material) + ": kept " +
                            std::to_string(keptFaces) + " of " +
                            Counted(face, "face", "faces");
    }
    // Without --texture all uses agree here; with it they may differ, and the first one stands for
    // the mesh.
    std::string texture = uses.empty() ? "" : uses.front().texture;
    if (!texture.empty()) {
        mesh.texturePath = JoinPath(folder, texture);
        // Exporters sometimes write where the image was, not where it is now.
        std::string beside = JoinPath(folder, Utf8Of(PathOf(texture).filename()));
        if (!FileExists(mesh.texturePath) && FileExists(beside)) {
            mesh.warnings.push_back("the texture \"" + Capped(texture) +
                                    "\" is not there; using the one beside the OBJ");
            mesh.texturePath = beside;
        } else if (!FileExists(mesh.texturePath)) {
            int material = uses.front().material;
            mesh.textureProblem = MaterialLabel(MaterialOf(materials, material)) + " of \"" +
                                  Capped(reader.LibraryOf(material)) + "\" names the texture \"" +
                                  Capped(texture) + "\", which is not there (nor beside the " +
                                  "OBJ): copy it beside the OBJ (Blender's OBJ exporter: Path "
                                  "Mode Copy)";
            // Still a success: the caller learns of the missing file from textureProblem, and
            // textureName and companions stay without it.
            return true;
        }
        mesh.textureName = mesh.texturePath;
        mesh.companions.push_back(mesh.texturePath);
    } else if (!reader.missing().empty()) {
        // A library that did not open is named before the advice below, since its materials, and
        // any map_Kd in them, were never read.
        mesh.textureProblem =
            "cannot open its material library \"" + Capped(reader.missing().front()) + "\"";
    } else if (!uses.empty() && uses.front().material >= 0) {
        mesh.textureProblem =
            "has no texture of its own (no map_Kd in " +
            MaterialLabel(MaterialOf(materials, uses.front().material)) +
            "): Blender's OBJ exporter writes the image only when an Image Texture node feeds "
            "Base Color directly, not through a Mix or other node (bake a tint into the image)";
    } else {
        mesh.textureProblem = "has no texture of its own (no map_Kd in its material)";
    }
    return true;
}

bool ImportObj(const std::string& path, const ImportOptions& options, ImportedMesh& mesh,
               std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes, error)) {
        return false;
    }
    std::string folder = FolderOf(path);
    // Collected apart from the mesh because ImportObjText clears the mesh; the paths are added
    // once that call has succeeded.
    std::vector<std::string> libraryPaths;
    MaterialLibrarySource libraries = [&](const std::string& name, std::string& text) {
        std::vector<uint8_t> library;
        // The reason is dropped, as LibraryReader adds its own warning when no candidate opens.
        std::string ignored;
        if (name.empty()) {
            return false;
        }
        std::string path = JoinPath(folder, name);
        if (!ReadWholeFile(path, library, ignored)) {
            return false;
        }
        libraryPaths.push_back(path);
        text.assign(library.begin(), library.end());
        return true;
    };
    if (!ImportObjText(std::string(bytes.begin(), bytes.end()), path, folder, libraries, options,
                       mesh, error)) {
        return false;
    }
    mesh.companions.insert(mesh.companions.end(), libraryPaths.begin(), libraryPaths.end());
    return true;
}
