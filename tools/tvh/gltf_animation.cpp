/*
 * Poses a model by evaluating one of its animations at a given time and writing the results into
 * its nodes. For each channel, PoseAtTime works out how many numbers the target takes, Sample
 * reads the keys and interpolates between the two around that time, and the value replaces the
 * node's translation, rotation, scale or morph weights. Nodes and properties without a channel
 * keep what they had.
 */
#include "gltf_animation.h"

#include "gltf_accessors.h"
#include "messages.h"

#include <tiny_gltf.h>

#include <cmath>
#include <vector>

namespace {

// Where `seconds` falls among the keys: the key before it and the share of the
// way to the next.
void Locate(const std::vector<float>& times, double seconds, size_t& key, double& share) {
    // `times` must not be empty. Times outside the keys are held at the first or last key with
    // share 0.
    key = 0;
    share = 0.0;
    if (seconds <= times.front()) {
        return;
    }
    if (seconds >= times.back()) {
        key = times.size() - 1;
        return;
    }
    // Stops at the last key not later than `seconds`: for keys 0, 1 and 2 and a time of 1.25 that
    // is key 1 with share 0.25. A next key exists here, because the last one is later than
    // `seconds`.
    while (key + 1 < times.size() && times[key + 1] <= seconds) {
        ++key;
    }
    double span = double{times[key + 1]} - times[key];
    share = span > 0.0 ? (seconds - times[key]) / span : 0.0;
}

std::vector<double> Slerp(const float* a, const float* b, double share) {
    double dot = 0.0;
    for (int k = 0; k < 4; ++k) {
        dot += double{a[k]} * b[k];
    }
    // q and -q are the same rotation, so a negative dot product flips b to avoid the longer arc.
    double sign = dot < 0.0 ? -1.0 : 1.0; // the short way round
    dot *= sign;
    double wa = 1.0 - share, wb = share;
    // For nearly equal rotations sin(angle) approaches 0 and the division loses precision, so the
    // plain linear weights stay; the normalising below restores unit length. At dot 0 and share
    // 0.5, both weights are sin(45°) / sin(90°), about 0.707.
    if (dot < 0.9995) {
        double angle = std::acos(dot);
        wa = std::sin((1.0 - share) * angle) / std::sin(angle);
        wb = std::sin(share * angle) / std::sin(angle);
    }
    std::vector<double> result(4);
    double length = 0.0;
    for (int k = 0; k < 4; ++k) {
        result[k] = wa * a[k] + wb * sign * b[k];
        length += result[k] * result[k];
    }
    for (double& value : result) {
        value /= std::sqrt(length);
    }
    return result;
}

// The value of one sampler at `seconds`, `width` numbers per key.
// `components` per element: translations and scales are VEC3, rotations VEC4,
// morph weights SCALAR (one element per target and key).
bool Sample(const tinygltf::Model& model, const tinygltf::AnimationSampler& sampler, size_t width,
            int components, bool rotation, double seconds, std::vector<double>& value,
            std::string& problem) {
    std::vector<float> times;
    std::vector<float> values;
    if (!ReadAccessorFloats(model, sampler.input, 1, times, problem)) {
        return false;
    }
    if (!ReadAccessorFloats(model, sampler.output, components, values, problem)) {
        return false;
    }
    bool cubic = sampler.interpolation == "CUBICSPLINE";
    // CUBICSPLINE stores three groups per key: in-tangent, value, out-tangent. Five keys of a
    // translation therefore need 15 numbers, or 45 when cubic.
    size_t perKey = width * (cubic ? 3 : 1);
    if (times.empty() || values.size() != times.size() * perKey) {
        problem = "a sampler's keys and values do not match";
        return false;
    }
    for (float time : times) {
        if (!std::isfinite(time)) {
            problem = "a sampler's key time is not a finite number";
            return false;
        }
    }
    size_t key;
    double share;
    Locate(times, seconds, key, share);
    // At the last key there is no next one, so it stands in for itself; its share is 0, and the
    // value is copied below.
    size_t next = std::min(key + 1, times.size() - 1);
    // Skips the in-tangent of a cubic key to reach its value.
    const float* here = &values[key * perKey + (cubic ? width : 0)];
    const float* there = &values[next * perKey + (cubic ? width : 0)];
    value.assign(width, 0.0);
    if (sampler.interpolation == "STEP" || share == 0.0) {
        value.assign(here, here + width);
    } else if (cubic) {
        // glTF's tangents are per second, so they are scaled by the time between the two keys. The
        // curve leaves `here` along its out-tangent and arrives at `there` along its in-tangent.
        // Halfway, both values weigh 0.5 and the tangents 0.125 and -0.125.
        double span = double{times[next]} - times[key];
        const float* out = &values[key * perKey + 2 * width];
        const float* in = &values[next * perKey];
        double t = share, t2 = t * t, t3 = t2 * t;
        for (size_t k = 0; k < width; ++k) {
            value[k] = (2 * t3 - 3 * t2 + 1) * here[k] + (t3 - 2 * t2 + t) * span * out[k] +
                       (-2 * t3 + 3 * t2) * there[k] + (t3 - t2) * span * in[k];
        }
    } else if (rotation) {
        value = Slerp(here, there, share);
    } else {
        for (size_t k = 0; k < width; ++k) {
            value[k] = (1.0 - share) * here[k] + share * there[k];
        }
    }
    // The spline blends the four components separately and does not keep unit length, which a
    // rotation needs.
    if (rotation && cubic) {
        double length = 0.0;
        for (double v : value) {
            length += v * v;
        }
        for (double& v : value) {
            v /= std::sqrt(length);
        }
    }
    return true;
}

// Names are tried before positions, so an animation called "2" wins over the one at index 2. Of
// several with the same name, the first is taken.
int FindAnimation(const tinygltf::Model& model, const std::string& name) {
    for (size_t i = 0; i < model.animations.size(); ++i) {
        if (model.animations[i].name == name) {
            return static_cast<int>(i);
        }
    }
    for (size_t i = 0; i < model.animations.size(); ++i) {
        if (std::to_string(i) == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace

// Channels are applied in order as they are read, so after a failure the model may already hold
// part of the pose.
bool PoseAtTime(tinygltf::Model& model, const std::string& name, double seconds,
                std::string& problem) {
    int index = FindAnimation(model, name);
    if (index < 0) {
        std::string known;
        // Lists at most 20 animations to keep the message short.
        for (size_t i = 0; i < model.animations.size() && i < 20; ++i) {
            known += (i == 0 ? "" : ", ") + std::to_string(i) + " \"" +
                     Capped(model.animations[i].name) + "\"";
        }
        problem = "has no animation \"" + Capped(name) + "\"" +
                  (known.empty() ? " (it has no animations)" : " (it has " + known + ")");
        return false;
    }
    const tinygltf::Animation& animation = model.animations[index];
    for (const tinygltf::AnimationChannel& channel : animation.channels) {
        int node = channel.target_node;
        if (node < 0 || static_cast<size_t>(node) >= model.nodes.size() || channel.sampler < 0 ||
            static_cast<size_t>(channel.sampler) >= animation.samplers.size()) {
            problem = "animation \"" + Capped(animation.name) +
                      "\" has a channel of a node or sampler that does not exist";
            return false;
        }
        tinygltf::Node& target = model.nodes[node];
        const std::string& path = channel.target_path;
        size_t width = path == "translation" || path == "scale" ? 3 : path == "rotation" ? 4 : 0;
        bool weights = path == "weights";
        if (weights) {
            int mesh = target.mesh;
            // Weights have one number per morph target, counted on the mesh's first primitive;
            // glTF requires all primitives of a mesh to have the same number. Without a mesh or
            // targets the width is 0 and the channel is skipped.
            width = mesh >= 0 && static_cast<size_t>(mesh) < model.meshes.size() &&
                            !model.meshes[mesh].primitives.empty()
                        ? model.meshes[mesh].primitives[0].targets.size()
                        : 0;
        }
        if (width == 0) {
            continue; // nothing tvh packs
        }
        std::vector<double> value;
        if (!Sample(model, animation.samplers[channel.sampler], width,
                    weights ? 1 : static_cast<int>(width), path == "rotation", seconds, value,
                    problem)) {
            problem = "animation \"" + Capped(animation.name) + "\": " + problem;
            return false;
        }
        // glTF places a node either by a matrix or by separate translation, rotation and scale, so
        // an animated node must not have a matrix.
        if (!target.matrix.empty()) {
            problem = "animation \"" + Capped(animation.name) + "\" moves node " +
                      std::to_string(node) + ", which is placed by a matrix";
            return false;
        }
        (path == "translation" ? target.translation
         : path == "rotation"  ? target.rotation
         : path == "scale"     ? target.scale
                               : target.weights) = value;
    }
    return true;
}
