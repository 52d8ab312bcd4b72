#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One corner of a triangle as a modelling format gives it.
struct Corner {
    float position[3];
    float uv[2];
};

// What pack asks of an importer.
struct ImportOptions {
    std::string material;      // keep only the parts of this material ("" keeps all)
    bool textureGiven = false; // --texture replaces the mesh's own texture
    std::string uvOrigin = "auto"; // which row v = 0 names: "top", "bottom", auto by format
    bool bindPose = false;         // a skinned mesh as bound, not as posed
    std::string animation;         // glTF: pose the nodes as this animation does ("" none)
    double animationSeconds = 0.0; // at this time
};

// The corners of one object of the model (a glTF node's mesh, an OBJ object).
struct MeshPart {
    std::string name; // for messages: "node 2 \"Cube\"", "object \"Cube\""
    size_t firstCorner = 0;
    size_t endCorner = 0;
};

// A mesh read from a modelling format: three corners per triangle in the
// source's winding, texture coordinates with v = 0 at the texture's first row,
// and the texture the mesh names for itself, if any.
struct ImportedMesh {
    std::vector<Corner> corners;
    std::vector<uint8_t> textureBytes; // the mesh's own texture, still encoded
    std::string texturePath;           // or the file that holds it
    std::string textureName;           // names the mesh's own texture in messages
    bool textureEmbedded = false;      // textureName names the image on its own
    std::string textureProblem;        // why the mesh's own texture cannot be had
    std::vector<std::string> warnings; // the libraries' and the importer's, one line each
    std::string materialNote;          // which parts --material kept
    std::vector<std::string> notes;    // what the importer did that the user should know
    std::vector<MeshPart> parts;       // the objects its corners came from, in order
    std::vector<std::string> companions; // the files it read or names beside the mesh itself
};
