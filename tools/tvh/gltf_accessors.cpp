/*
 * Turns glTF accessors into plain vectors of floats or indices. Both readers first have
 * LocateElements check the accessor, its buffer view and its buffer, and get back a span with a
 * start, a stride and a count. They then narrow the component types they accept and walk the span
 * element by element without further bounds checks. Failures return false with a message in
 * `problem`.
 */
#include "gltf_accessors.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cstring>

namespace {

std::string Name(int accessor) {
    return "accessor " + std::to_string(accessor);
}

// Bytes per component, or 0 for a type not listed here, which LocateElements turns into an error.
size_t ComponentSize(int componentType) {
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return 2;
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return 4;
    default:
        return 0;
    }
}

// Where an accessor's elements lie, once every bound has been checked.
struct ElementSpan {
    // Stays null when the accessor has no elements, so it may be read only for an index below
    // count.
    const uint8_t* first = nullptr;
    size_t stride = 0;
    size_t count = 0;
    int componentType = 0;
    bool normalized = false;
};

// Fills `span` only with ranges that lie inside the buffer view. `type` and `components` must
// describe the same element, such as VEC3 and 3: the type is compared with the accessor's, while
// the byte size is worked out from the components.
bool LocateElements(const tinygltf::Model& model, int accessor, int type, int components,
                    ElementSpan& span, std::string& problem) {
    if (accessor < 0 || static_cast<size_t>(accessor) >= model.accessors.size()) {
        problem = Name(accessor) + " does not exist";
        return false;
    }
    const tinygltf::Accessor& a = model.accessors[accessor];
    if (a.sparse.isSparse) {
        problem = Name(accessor) + " is sparse, which tvh does not read";
        return false;
    }
    if (a.type != type) {
        problem = Name(accessor) + " has the wrong element type";
        return false;
    }
    size_t componentSize = ComponentSize(a.componentType);
    if (componentSize == 0) {
        problem = Name(accessor) + " has an unknown component type";
        return false;
    }
    span.count = a.count;
    span.componentType = a.componentType;
    span.normalized = a.normalized;
    // An empty accessor succeeds before its buffer view is looked at, and it also keeps a.count -
    // 1 below from wrapping round.
    if (a.count == 0) {
        return true;
    }
    const uint8_t* view = nullptr;
    size_t viewSize = 0;
    // The inner message gets the accessor in front, as in "accessor 3: buffer view 7 does not
    // exist".
    if (!BufferViewBytes(model, a.bufferView, view, viewSize, problem)) {
        problem = Name(accessor) + ": " + problem;
        return false;
    }
    size_t elementSize = componentSize * static_cast<size_t>(components);
    const tinygltf::BufferView& bufferView = model.bufferViews[a.bufferView];
    // In glTF a stride of 0 means tightly packed, so the element size takes its place: three
    // floats give 12 bytes. A larger stride steps over interleaved data.
    span.stride = bufferView.byteStride != 0 ? bufferView.byteStride : elementSize;
    if (span.stride < elementSize) {
        problem = Name(accessor) + " has a byte stride smaller than its elements";
        return false;
    }
    uint64_t last = 0;
    uint64_t end = 0;
    // The last element needs only its own bytes, not a full stride. With 3 elements of 12 bytes,
    // stride 16 and offset 4, the last starts at 2 * 16 + 4 = 36 and ends at 48, so a view of 48
    // bytes is enough. The counts come from the file, so each step is checked for overflow; a
    // wrapped sum could pass the comparison.
    bool overflow = __builtin_mul_overflow(uint64_t{a.count - 1}, uint64_t{span.stride}, &last) ||
                    __builtin_add_overflow(last, uint64_t{a.byteOffset}, &last) ||
                    __builtin_add_overflow(last, uint64_t{elementSize}, &end);
    if (overflow || end > viewSize) {
        problem =
            Name(accessor) + " reads past the end of buffer view " + std::to_string(a.bufferView);
        return false;
    }
    span.first = view + a.byteOffset;
    return true;
}

// Copies the bytes instead of casting the pointer, because an offset or stride from the file may
// leave the value unaligned.
template <typename T> T Load(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

// `data` points into the model's own buffer and is good only while that buffer is neither changed
// nor freed. On failure `data` and `size` are left as they were.
bool BufferViewBytes(const tinygltf::Model& model, int bufferView, const uint8_t*& data,
                     size_t& size, std::string& problem) {
    if (bufferView < 0 || static_cast<size_t>(bufferView) >= model.bufferViews.size()) {
        problem = "buffer view " + std::to_string(bufferView) + " does not exist";
        return false;
    }
    const tinygltf::BufferView& view = model.bufferViews[bufferView];
    if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= model.buffers.size()) {
        problem = "buffer view " + std::to_string(bufferView) + " names a missing buffer";
        return false;
    }
    const std::vector<unsigned char>& buffer = model.buffers[view.buffer].data;
    uint64_t end = 0;
    // The sum is checked for overflow first, since a wrapped end could look smaller than the
    // buffer.
    if (__builtin_add_overflow(uint64_t{view.byteOffset}, uint64_t{view.byteLength}, &end) ||
        end > buffer.size()) {
        problem = "buffer view " + std::to_string(bufferView) + " reaches past the end of buffer " +
                  std::to_string(view.buffer);
        return false;
    }
    data = buffer.data() + view.byteOffset;
    size = view.byteLength;
    return true;
}

size_t AccessorCount(const tinygltf::Model& model, int accessor) {
    if (accessor < 0 || static_cast<size_t>(accessor) >= model.accessors.size()) {
        return 0;
    }
    return model.accessors[accessor].count;
}

bool ReadAccessorFloats(const tinygltf::Model& model, int accessor, int components,
                        std::vector<float>& values, std::string& problem) {
    // Any count other than 2, 3, 4 or 16 asks for a SCALAR, so callers must pass 1 for that case.
    int type = components == 16  ? TINYGLTF_TYPE_MAT4
               : components == 4 ? TINYGLTF_TYPE_VEC4
               : components == 3 ? TINYGLTF_TYPE_VEC3
               : components == 2 ? TINYGLTF_TYPE_VEC2
                                 : TINYGLTF_TYPE_SCALAR;
    ElementSpan span;
    if (!LocateElements(model, accessor, type, components, span, problem)) {
        return false;
    }
    // Floats, and the integers that mesh quantization allows, normalised or not.
    if (span.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT &&
        span.componentType != TINYGLTF_COMPONENT_TYPE_BYTE &&
        span.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
        span.componentType != TINYGLTF_COMPONENT_TYPE_SHORT &&
        span.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
        problem = Name(accessor) + " holds neither floats nor 8- or 16-bit integers";
        return false;
    }
    // Elements are stored one after another without the stride's gaps: component k of element i
    // lands at i * components + k. With no elements the result is empty and the loop never touches
    // the null start.
    values.resize(span.count * components);
    size_t componentSize = ComponentSize(span.componentType);
    bool normalized = span.normalized;
    for (size_t i = 0; i < span.count; ++i) {
        const uint8_t* element = span.first + i * span.stride;
        for (int k = 0; k < components; ++k) {
            const uint8_t* at = element + k * componentSize;
            float value = 0.0f;
            switch (span.componentType) {
            case TINYGLTF_COMPONENT_TYPE_FLOAT:
                value = Load<float>(at);
                break;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
                // Normalised unsigned bytes map 0 to 255 onto 0 to 1; otherwise the integer is
                // kept as it is, so 255 stays 255.
                value = normalized ? static_cast<float>(*at) / 255.0f : static_cast<float>(*at);
                break;
            case TINYGLTF_COMPONENT_TYPE_BYTE:
                value = static_cast<float>(Load<int8_t>(at));
                // The signed range has one more negative value than positive ones: -128 / 127 is
                // about -1.008, so it is clamped to -1. Shorts do the same with -32768.
                value = normalized ? std::max(value / 127.0f, -1.0f) : value;
                break;
            case TINYGLTF_COMPONENT_TYPE_SHORT:
                value = static_cast<float>(Load<int16_t>(at));
                value = normalized ? std::max(value / 32767.0f, -1.0f) : value;
                break;
            // Only unsigned shorts get here, as the type check above has turned away the rest.
            default:
                value = static_cast<float>(Load<uint16_t>(at));
                value = normalized ? value / 65535.0f : value;
                break;
            }
            values[i * components + k] = value;
        }
    }
    return true;
}

bool ReadAccessorIndices(const tinygltf::Model& model, int accessor, std::vector<uint32_t>& values,
                         std::string& problem) {
    ElementSpan span;
    if (!LocateElements(model, accessor, TINYGLTF_TYPE_SCALAR, 1, span, problem)) {
        return false;
    }
    // Signed integers and floats are refused here, so each value widens to uint32_t unchanged.
    // Whether an index fits the vertices it refers to is left to the caller.
    if (span.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
        span.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
        span.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) {
        problem = Name(accessor) + " holds indices that are not unsigned integers";
        return false;
    }
    values.resize(span.count);
    for (size_t i = 0; i < span.count; ++i) {
        const uint8_t* at = span.first + i * span.stride;
        switch (span.componentType) {
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            values[i] = *at;
            break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
            values[i] = Load<uint16_t>(at);
            break;
        default:
            values[i] = Load<uint32_t>(at);
            break;
        }
    }
    return true;
}
