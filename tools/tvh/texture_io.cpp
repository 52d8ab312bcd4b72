/*
 * Converts between encoded image bytes and the four-channel pixels of a HandMesh. DecodeTexture
 * tells PNG from JPEG by the first bytes and examines or filters the raw data before stb_image
 * sees it, because the decoder does not cope with certain malformed input itself. The size in the
 * header is held against the limit before the full decode, and an image above the requested side
 * is then scaled down. Failures return false with a problem text. EncodePng goes the other way and
 * gathers stb's output through AppendBytes.
 */
#include "texture_io.h"

#include "hands/hand_cache.h"
#include "messages.h"

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// The size is compared first, so that memcmp does not read past the end of a short input.
bool StartsWith(const std::vector<uint8_t>& bytes, const uint8_t* prefix, size_t size) {
    return bytes.size() >= size && std::memcmp(bytes.data(), prefix, size) == 0;
}

// The callback for stb's PNG writer; context is the vector that EncodePng passes. It appends, so
// the vector has to be empty at the start.
void AppendBytes(void* context, void* data, int size) {
    auto* png = static_cast<std::vector<uint8_t>*>(context);
    auto* first = static_cast<const uint8_t*>(data);
    png->insert(png->end(), first, first + size);
}

// stb_image writes past its Huffman tables when a JPEG's table declares more
// than 256 codes. Every place that reads as a table-definition segment (the
// bytes FF C4, wherever they are) is walked as the decoder walks it.
bool HuffmanTablesFit(const std::vector<uint8_t>& jpeg) {
    size_t size = jpeg.size();
    // Reads past the end give 0, so a cut-off table needs no checks of its own in the walk below.
    auto at = [&](size_t i) -> unsigned { return i < size ? jpeg[i] : 0u; };
    for (size_t marker = 0; marker + 1 < size; ++marker) {
        if (jpeg[marker] != 0xFF || jpeg[marker + 1] != 0xC4) {
            continue;
        }
        // The segment's length counts its own two bytes. Bytes 00 1F give 31 - 2 = 29: one table
        // of 17 bytes plus 12 codes, after which nothing is left. A length below 2 skips the walk.
        long left = static_cast<long>(at(marker + 2) << 8 | at(marker + 3)) - 2;
        size_t next = marker + 4;
        while (left > 0) {
            unsigned codes = 0;
            for (size_t i = 0; i < 16; ++i) {
                codes += at(next + 1 + i);
            }
            if (codes > 256) {
                return false;
            }
            // One byte for the table's class and number, 16 for the counts, then one byte per
            // code. As at least 17 is taken off each time, the walk ends.
            next += 17 + codes;
            left -= 17 + static_cast<long>(codes);
        }
    }
    return true;
}

// stb_image also reads far past its Huffman tables when a scan selects one that
// no table definition has filled. The segments are walked in order as the
// decoder walks them: a scan's entropy-coded data ends at the first marker
// other than a restart marker.
bool ScanTablesDefined(const std::vector<uint8_t>& jpeg) {
    size_t size = jpeg.size();
    // First index 0 for DC tables, 1 for AC tables; second index the table's number, 0 to 3.
    bool defined[2][4] = {};
    bool progressive = false;
    size_t next = 2; // after the start-of-image marker
    while (next + 1 < size) {
        if (jpeg[next] != 0xFF) {
            return true; // the decoder stops here itself
        }
        while (next + 1 < size && jpeg[next + 1] == 0xFF) {
            ++next; // fill bytes
        }
        // True means only that no undefined table was met; a file cut off here is left for the
        // decoder to judge.
        if (next + 3 >= size) {
            return true;
        }
        unsigned marker = jpeg[next + 1];
        if (marker == 0xD9) {
            return true;
        }
        size_t length = size_t{jpeg[next + 2]} << 8 | jpeg[next + 3];
        size_t body = next + 4;
        // The length counts its own two bytes but not the marker's two. Even a length of 0 moves
        // the walk on by two bytes, so it cannot stand still.
        size_t end = std::min(next + 2 + length, size);
        if (marker == 0xC2) {
            progressive = true;
        } else if (marker == 0xC4) {
            // One segment may define several tables, one after the other.
            for (size_t table = body; table + 17 <= end;) {
                unsigned kind = jpeg[table] >> 4;
                unsigned id = jpeg[table] & 15;
                if (kind > 1 || id > 3) {
                    return true; // refused by the decoder
                }
                defined[kind][id] = true;
                size_t codes = 0;
                for (size_t i = 1; i <= 16; ++i) {
                    codes += jpeg[table + i];
                }
                table += 17 + codes;
            }
        } else if (marker == 0xDA) {
            // The scan header is a component count, two bytes per component and three closing
            // bytes. With three components the spectral start is at body + 7 and the approximation
            // byte at body + 9.
            size_t count = body < size ? jpeg[body] : 0;
            if (body + 1 + 2 * count + 3 > size) {
                return true;
            }
            size_t spectralStart = jpeg[body + 1 + 2 * count];
            size_t approximationHigh = jpeg[body + 3 + 2 * count] >> 4;
            // A sequential scan reads both kinds of table. In a progressive image only the first
            // DC pass needs a DC table, since its refinements are plain bits, and scans that start
            // above 0 need only AC tables.
            bool needsDc = !progressive || (spectralStart == 0 && approximationHigh == 0);
            bool needsAc = !progressive || spectralStart != 0;
            for (size_t c = 0; c < count; ++c) {
                // The component's second byte holds both table numbers: 0x12 means DC table 1 and
                // AC table 2. Numbers above 3 are passed over below, as they would fall outside
                // the array.
                unsigned dc = jpeg[body + 2 + 2 * c] >> 4;
                unsigned ac = jpeg[body + 2 + 2 * c] & 15;
                if ((needsDc && dc < 4 && !defined[0][dc]) || (needsAc && ac < 4 && !defined[1][ac])) {
                    return false;
                }
            }
            // The entropy-coded data: up to the next marker that is not a restart.
            for (end = std::min(next + 2 + length, size); end + 1 < size; ++end) {
                if (jpeg[end] != 0xFF) {
                    continue;
                }
                size_t after = end + 1;
                while (after < size && jpeg[after] == 0xFF) {
                    ++after;
                }
                // FF 00 stands for a data byte of FF, and D0 to D7 are restart markers; the scan's
                // data goes on after either.
                if (after < size && jpeg[after] != 0x00 && (jpeg[after] < 0xD0 || jpeg[after] > 0xD7)) {
                    // Back to the FF right before the marker code, where the outer loop expects a
                    // segment to begin.
                    end = after - 1;
                    break;
                }
                end = after;
            }
        }
        next = end;
    }
    return true;
}

// stb_image copies an empty image-data chunk from a null buffer when no data
// came before it. Such a chunk holds nothing: it is left out.
std::vector<uint8_t> WithoutEmptyDataChunks(const std::vector<uint8_t>& png) {
    // The caller has already matched the eight signature bytes, so they are there to copy.
    std::vector<uint8_t> kept(png.begin(), png.begin() + 8);
    size_t at = 8;
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of checksum, so an empty one takes
    // exactly 12.
    while (at + 12 <= png.size()) {
        size_t length = size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 |
                        size_t{png[at + 2]} << 8 | png[at + 3];
        size_t end = at + 12 + length;
        if (end > png.size()) {
            break;
        }
        if (length != 0 || std::memcmp(&png[at + 4], "IDAT", 4) != 0) {
            kept.insert(kept.end(), png.begin() + static_cast<long>(at),
                        png.begin() + static_cast<long>(end));
        }
        at = end;
    }
    // Whatever follows the last whole chunk is kept as it was, so a truncated file still reaches
    // the decoder truncated.
    kept.insert(kept.end(), png.begin() + static_cast<long>(at), png.end());
    return kept;
}

} // namespace

// With maxSide 0 nothing is scaled and the lower-level limit for hand textures applies; otherwise
// larger images are accepted and reduced. scaledFrom may be null and is written only when scaling
// took place. The mesh's width and height change only on success, but its pixels may already be
// replaced when scaling fails.
bool DecodeTexture(const std::vector<uint8_t>& encoded, uint32_t maxSide, HandMesh& mesh,
                   std::string& problem, std::string* scaledFrom) {
    static const uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static const uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
    bool jpeg = StartsWith(encoded, kJpeg, sizeof kJpeg);
    if (!StartsWith(encoded, kPng, sizeof kPng) && !jpeg) {
        problem = "not a PNG or JPEG image";
        return false;
    }
    // The decoders' own words say little to a modder.
    const char* broken = jpeg ? "cannot decode the image: corrupt or truncated JPEG"
                              : "cannot decode the image: corrupt or truncated PNG";
    // stb takes sizes as int, so a larger one would not survive the cast below.
    if (encoded.size() > INT_MAX) {
        problem = "the image is too large";
        return false;
    }
    // The JPEG decoder fills a cut-off image with grey instead of failing.
    static const uint8_t kEnd[] = {0xFF, 0xD9};
    // The marker may stand anywhere after the first two bytes, so extra data behind the image does
    // no harm.
    if (jpeg && std::search(encoded.begin() + 2, encoded.end(), kEnd, kEnd + 2) == encoded.end()) {
        problem = std::string(broken) + " (it has no end marker)";
        return false;
    }
    if (jpeg && !HuffmanTablesFit(encoded)) {
        problem = std::string(broken) + " (a Huffman table of more than 256 codes)";
        return false;
    }
    if (jpeg && !ScanTablesDefined(encoded)) {
        problem = std::string(broken) + " (a scan uses a Huffman table it never defines)";
        return false;
    }
    // A JPEG is used in place without a copy; the reference below needs "stripped" to live until
    // decoding is done.
    std::vector<uint8_t> stripped = jpeg ? std::vector<uint8_t>{} : WithoutEmptyDataChunks(encoded);
    const std::vector<uint8_t>& bytes = jpeg ? encoded : stripped;
    int size = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(bytes.data(), size, &width, &height, &channels)) {
        problem = broken;
        return false;
    }
    // Checked before decoding, so that a huge image is refused without its memory.
    uint64_t limit = maxSide == 0 ? kMaxHandTextureSide : kMaxScaledTextureSide;
    const char* hint = maxSide == 0 ? " (--max-texture 4096 scales it down)" : "";
    if (static_cast<uint64_t>(width) > limit) {
        problem = OverLimit("texture width", static_cast<uint64_t>(width), limit) + hint;
        return false;
    }
    if (static_cast<uint64_t>(height) > limit) {
        problem = OverLimit("texture height", static_cast<uint64_t>(height), limit) + hint;
        return false;
    }
    // The final 4 asks for RGBA whatever the file holds; "channels" still reports the file's own
    // count.
    stbi_uc* texels = stbi_load_from_memory(bytes.data(), size, &width, &height, &channels, 4);
    if (texels == nullptr) {
        problem = broken;
        return false;
    }
    uint32_t side = static_cast<uint32_t>(std::max(width, height));
    if (maxSide != 0 && side > maxSide) {
        // The larger side becomes maxSide, the other keeps the proportions.
        uint32_t newWidth = std::max<uint32_t>(1, static_cast<uint32_t>(
                                                      (uint64_t{static_cast<uint32_t>(width)} *
                                                           maxSide + side / 2) / side));
        // Adding half the divisor rounds to nearest: 3000 x 2000 with maxSide 1024 gives (2000 *
        // 1024 + 1500) / 3000 = 683. The minimum of 1 keeps a very thin image from losing its
        // short side.
        uint32_t newHeight = std::max<uint32_t>(1, static_cast<uint32_t>(
                                                       (uint64_t{static_cast<uint32_t>(height)} *
                                                            maxSide + side / 2) / side));
        mesh.pixels.assign(size_t{newWidth} * newHeight * 4, 0);
        // Strides of 0 mean tightly packed rows, and 3 is the index of the alpha channel. The sRGB
        // variant filters colour in linear light, so fine detail does not darken as it shrinks.
        int resized = stbir_resize_uint8_srgb(texels, width, height, 0, mesh.pixels.data(),
                                              static_cast<int>(newWidth),
                                              static_cast<int>(newHeight), 0, 4, 3, 0);
        // Released before the result is looked at, so that both outcomes free it.
        stbi_image_free(texels);
        if (!resized) {
            problem = "cannot scale the image down";
            return false;
        }
        mesh.width = newWidth;
        mesh.height = newHeight;
        if (scaledFrom != nullptr) {
            *scaledFrom = std::to_string(width) + " x " + std::to_string(height);
        }
        return true;
    }
    mesh.width = static_cast<uint32_t>(width);
    mesh.height = static_cast<uint32_t>(height);
    // The pixels are copied because stb's buffer has to go back through stbi_image_free and cannot
    // be handed to a vector.
    mesh.pixels.assign(texels, texels + size_t{mesh.width} * mesh.height * 4);
    stbi_image_free(texels);
    return true;
}

bool EncodePng(const HandMesh& mesh, std::vector<uint8_t>& png, std::string& problem) {
    png.clear();
    // Bytes from one row to the next: 256 texels make 1024. The pixels must hold height times this
    // many bytes.
    int stride = static_cast<int>(mesh.width * 4);
    if (!stbi_write_png_to_func(AppendBytes, &png, static_cast<int>(mesh.width),
                                static_cast<int>(mesh.height), 4, mesh.pixels.data(), stride)) {
        problem = "cannot encode the texture as PNG";
        return false;
    }
    return true;
}
