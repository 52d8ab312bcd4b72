/*
 * Works out where vertices lie once the node tree, morph targets and a skin have had their effect.
 * WorldPlacements comes before JointMatrices, whose matrices SkinPositions then applies. Morphing
 * has to come before skinning, since SkinPositions takes the positions it is given as the rest
 * pose and overwrites them. Vertex data and inverse bind matrices arrive through the caller's
 * FloatReader. After a failed morph or skin the positions may be partly changed and should not be
 * used.
 */
#include "gltf_deform.h"

#include "gltf_import.h"

#include <tiny_gltf.h>

#include <cmath>

namespace {

// The limit for each of the 16 matrix entries on its own, so for the translation entries it is a
// distance in scene units.
constexpr double kBindPoseNoise = 1e-6;

std::string NodeName(int node) {
    return "node " + std::to_string(node);
}

// The node's placement, its parents' first, each node's found once.
bool WorldOf(const tinygltf::Model& model, int node, const std::vector<int>& parent,
             std::vector<bool>& done, std::vector<Placement>& world, std::string& problem) {
    std::vector<int> chain;
    // Climbs until it meets a root (parent -1) or a node already placed. With 5 under 3 under 0
    // the chain is 5, 3, 0, and the loop below walks it backwards so that each parent is ready
    // before its child.
    for (int at = node; at >= 0 && !done[at]; at = parent[at]) {
        // A cycle has no root and its nodes never become done, so this limit is what ends the
        // climb.
        if (chain.size() >= kMaxNodeDepth) {
            problem = NodeName(node) + " lies deeper than " + std::to_string(kMaxNodeDepth) +
                      " levels in the scene, or in a cycle";
            return false;
        }
        chain.push_back(at);
    }
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        Placement local;
        if (!LocalPlacement(model.nodes[*at], *at, local, problem)) {
            return false;
        }
        // The parent stands on the left: a point goes through the local placement first and the
        // parent's after it.
        world[*at] = parent[*at] >= 0 ? Compose(world[parent[*at]], local) : local;
        done[*at] = true;
    }
    return true;
}

// Moves a position as a column-major matrix does.
void Transform(const Matrix& m, const double in[3], double out[3]) {
    // The input counts as a point (w = 1), so entries 12 to 14 are added as the translation. The
    // matrix's bottom row is not used.
    for (int row = 0; row < 3; ++row) {
        out[row] = m[row] * in[0] + m[4 + row] * in[1] + m[8 + row] * in[2] + m[12 + row];
    }
}

// Passes on the reader's pointer without copying, so the caller must not free it. `count` is in
// vertices, while the size compared is in floats.
bool ReadMatching(const FloatReader& read, int accessor, int components, size_t count,
                  const std::string& what, const std::vector<float>*& values,
                  std::string& problem) {
    values = read(accessor, components);
    if (values == nullptr) {
        return false;
    }
    if (values->size() != count * components) {
        problem = what + " and POSITION have different counts";
        return false;
    }
    return true;
}

} // namespace

bool WorldPlacements(const tinygltf::Model& model, std::vector<Placement>& world,
                     std::string& problem) {
    size_t count = model.nodes.size();
    // -1 marks a node without a parent. A child index outside the model is passed over, and if two
    // nodes list the same child, the later one becomes its parent.
    std::vector<int> parent(count, -1);
    for (size_t i = 0; i < count; ++i) {
        for (int child : model.nodes[i].children) {
            if (child >= 0 && static_cast<size_t>(child) < count) {
                parent[child] = static_cast<int>(i);
            }
        }
    }
    world.assign(count, Placement{});
    // Shared by all the WorldOf calls, so that a node placed as someone's ancestor is not worked
    // out again.
    std::vector<bool> done(count, false);
    for (size_t i = 0; i < count; ++i) {
        if (!WorldOf(model, static_cast<int>(i), parent, done, world, problem)) {
            return false;
        }
    }
    return true;
}

// `uvs` must be empty or hold two floats per vertex: the offsets are checked against the vertex
// count taken from `positions`, but the adding loop runs over the size of `uvs`.
bool ApplyMorphWeights(const tinygltf::Primitive& primitive, const std::vector<double>& weights,
                       int texCoordSet, const FloatReader& read, std::vector<float>& positions,
                       std::vector<float>& uvs, size_t& applied, std::string& problem) {
    applied = 0;
    size_t vertexCount = positions.size() / 3;
    std::string texCoordName = "TEXCOORD_" + std::to_string(texCoordSet);
    // Stops at the shorter list, so a target without a weight has no effect.
    for (size_t t = 0; t < primitive.targets.size() && t < weights.size(); ++t) {
        double weight = weights[t];
        if (!std::isfinite(weight)) {
            problem = "the weight of morph target " + std::to_string(t) + " is not a finite number";
            return false;
        }
        // The target's accessors are not even read here, so one that cannot be decoded does no
        // harm while its weight is 0.
        if (weight == 0.0) {
            continue;
        }
        ++applied;
        for (const auto& [attribute, accessor] : primitive.targets[t]) {
            bool position = attribute == "POSITION";
            if (!position && attribute != texCoordName) {
                continue; // normals and the like: the hand file has none
            }
            int components = position ? 3 : 2;
            std::vector<float>& values = position ? positions : uvs;
            const std::vector<float>* offsets = nullptr;
            std::string what = "morph target " + std::to_string(t) + "'s " + attribute;
            if (!ReadMatching(read, accessor, components, vertexCount, what, offsets, problem)) {
                return false;
            }
            for (size_t i = 0; i < values.size(); ++i) {
                // Targets hold offsets, not positions, so they simply add up: 1.0 with an offset
                // of 0.2 at weight 0.5 becomes 1.1.
                values[i] = static_cast<float>(values[i] + weight * (*offsets)[i]);
            }
        }
    }
    return true;
}

// `world` must be WorldPlacements' result for the same model, as its size serves as the range of
// valid node numbers.
bool JointMatrices(const tinygltf::Model& model, int skin, const std::vector<Placement>& world,
                   const FloatReader& read, std::vector<Matrix>& joints, std::string& problem) {
    if (skin < 0 || static_cast<size_t>(skin) >= model.skins.size()) {
        problem = "skin " + std::to_string(skin) + " does not exist";
        return false;
    }
    const tinygltf::Skin& source = model.skins[skin];
    const std::vector<float>* inverseBind = nullptr;
    if (source.inverseBindMatrices >= 0) {
        inverseBind = read(source.inverseBindMatrices, 16);
        if (inverseBind == nullptr) {
            return false;
        }
        // Spare matrices are ignored, but with too few the copy below would run past the end.
        if (inverseBind->size() < source.joints.size() * 16) {
            problem = "skin " + std::to_string(skin) + " has fewer inverse bind matrices than joints";
            return false;
        }
    }
    joints.clear();
    for (size_t j = 0; j < source.joints.size(); ++j) {
        int node = source.joints[j];
        if (node < 0 || static_cast<size_t>(node) >= world.size()) {
            problem = "skin " + std::to_string(skin) + " names the joint " + NodeName(node) +
                      ", which does not exist";
            return false;
        }
        Placement bind;
        if (inverseBind != nullptr) {
            std::copy(inverseBind->begin() + j * 16, inverseBind->begin() + (j + 1) * 16,
                      bind.matrix.begin());
            // The flag has to follow the matrix, which no longer needs to be the identity.
            bind.identity = false;
        }
        // The inverse bind matrix takes a vertex into the joint's space, and the joint's placement
        // takes it from there into the scene. Skinned positions are thus scene positions already,
        // without the placement of the mesh's own node.
        Matrix joint = Compose(world[node], bind).matrix;
        // A joint at its bind pose gives the identity but for float noise: the
        // identity itself keeps a rig in its bind pose exactly as it was stored.
        bool bound = true;
        for (size_t k = 0; k < joint.size(); ++k) {
            bound = bound && std::fabs(joint[k] - kIdentity[k]) < kBindPoseNoise;
        }
        joints.push_back(bound ? kIdentity : joint);
    }
    return true;
}

bool SkinPositions(const tinygltf::Primitive& primitive, const std::vector<Matrix>& joints,
                   const FloatReader& read, std::vector<float>& positions, std::string& problem) {
    size_t vertexCount = positions.size() / 3;
    // Weighted sums and weight totals run over all the sets and are divided only at the end.
    // Weights 0.5 and 0.3 that move x to 1 and 2 give 1.1 / 0.8 = 1.375.
    std::vector<double> sums(positions.size(), 0.0);
    std::vector<double> totals(vertexCount, 0.0);
    for (int set = 0;; ++set) {
        auto jointsAt = primitive.attributes.find("JOINTS_" + std::to_string(set));
        auto weightsAt = primitive.attributes.find("WEIGHTS_" + std::to_string(set));
        // Set 0 is required; after it, the first set that lacks either attribute ends the loop.
        if (jointsAt == primitive.attributes.end() || weightsAt == primitive.attributes.end()) {
            if (set == 0) {
                problem = "a skinned primitive has no JOINTS_0 and WEIGHTS_0";
                return false;
            }
            break;
        }
        // Both pointers are in use at once, so the reader must keep the first result valid while
        // it decodes the second.
        const std::vector<float>* indices = nullptr;
        const std::vector<float>* weights = nullptr;
        std::string suffix = "_" + std::to_string(set);
        if (!ReadMatching(read, jointsAt->second, 4, vertexCount, "JOINTS" + suffix, indices,
                          problem) ||
            !ReadMatching(read, weightsAt->second, 4, vertexCount, "WEIGHTS" + suffix, weights,
                          problem)) {
            return false;
        }
        for (size_t v = 0; v < vertexCount; ++v) {
            double rest[3] = {positions[v * 3], positions[v * 3 + 1], positions[v * 3 + 2]};
            for (int k = 0; k < 4; ++k) {
                double weight = (*weights)[v * 4 + k];
                // Skips NaN and negative weights as well as 0. The joint number beside such a
                // weight is not checked, so an unused slot may hold any number.
                if (!(weight > 0.0)) {
                    continue;
                }
                float joint = (*indices)[v * 4 + k];
                if (!(joint >= 0.0f) || joint >= static_cast<float>(joints.size())) {
                    problem = "vertex " + std::to_string(v) + " names the joint " +
                              std::to_string(static_cast<long long>(joint)) + " of a skin of " +
                              std::to_string(joints.size());
                    return false;
                }
                double moved[3];
                Transform(joints[static_cast<size_t>(joint)], rest, moved);
                for (int c = 0; c < 3; ++c) {
                    sums[v * 3 + c] += weight * moved[c];
                }
                totals[v] += weight;
            }
        }
    }
    for (size_t v = 0; v < vertexCount; ++v) {
        // Without any weight there is nothing to divide by, and the vertex would have no defined
        // place.
        if (!(totals[v] > 0.0)) {
            problem = "vertex " + std::to_string(v) + " of a skinned primitive has no joint weight";
            return false;
        }
        for (int c = 0; c < 3; ++c) {
            positions[v * 3 + c] = static_cast<float>(sums[v * 3 + c] / totals[v]);
        }
    }
    return true;
}
