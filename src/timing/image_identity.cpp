#include "timing/image_identity.h"

#include "module/readable_memory.h"

#include <cstddef>
#include <cstring>

bool ImageIdentityMatches(HMODULE image, uint32_t timeDateStamp, uint32_t sizeOfImage) {
    auto base = reinterpret_cast<const BYTE*>(image);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) {
        return false;
    }
    int32_t lfanew = dos->e_lfanew;
    if (lfanew < 1) {
        return false;
    }
    // The loader checked the headers once, but they are ordinary memory: a large
    // e_lfanew must not send the reads below into unmapped pages.
    constexpr size_t kHeadersRead = offsetof(IMAGE_NT_HEADERS64, OptionalHeader.SizeOfImage) +
                                    sizeof(IMAGE_OPTIONAL_HEADER64::SizeOfImage);
    if (!IsReadable(base + lfanew, kHeadersRead)) {
        return false;
    }
    IMAGE_NT_HEADERS64 nt = {}; // e_lfanew need not be aligned
    std::memcpy(&nt, base + lfanew, kHeadersRead);
    return nt.Signature == IMAGE_NT_SIGNATURE &&
           nt.FileHeader.Machine == IMAGE_FILE_MACHINE_AMD64 &&
           nt.FileHeader.TimeDateStamp == timeDateStamp &&
           nt.OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC &&
           nt.OptionalHeader.SizeOfImage == sizeOfImage;
}
