/*
 * Builds a 64-bit PE DLL in memory from blocks of bytes at given RVAs and writes it to disk.
 * WritePeImage adds an export directory as one more block if there are exports, turns the blocks
 * into page-aligned sections, then writes the headers followed by the data of those sections that
 * have any. The section list has to be settled first, since its length decides the size of the
 * headers and so where the file data starts. PatchLoadedImage works apart from this, on a module
 * already in memory.
 */
#include "synthetic_pe.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kDosHeaderSize = 0x80;
constexpr DWORD kSectionRwx = IMAGE_SCN_CNT_CODE | IMAGE_SCN_CNT_INITIALIZED_DATA |
                              IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE;

// Integer division rounds down after the addition: with alignment 0x200, 0x201 becomes 0x400,
// while 0x200 stays as it is.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// data starts at rva and may be shorter than size; the loader fills the rest of the section with
// zeros.
struct Section {
    uint32_t rva;
    uint32_t size;
    std::vector<uint8_t> data; // empty: no file data, zero-filled at load
};

// Growing the vector fills the new bytes with zeros, so blocks can be written with gaps between
// them and the gaps read as zero.
void Put(std::vector<uint8_t>& data, uint32_t offset, const void* bytes, size_t size) {
    if (data.size() < offset + size) {
        data.resize(offset + size);
    }
    std::memcpy(data.data() + offset, bytes, size);
}

template <typename T> void PutValue(std::vector<uint8_t>& data, uint32_t offset, const T& value) {
    Put(data, offset, &value, sizeof value);
}

// The export directory, its tables and names, laid out from rva onwards.
PeBytes BuildExportDirectory(const PeImageLayout& layout, uint32_t rva) {
    std::vector<uint8_t> data;
    uint32_t count = static_cast<uint32_t>(layout.exports.size());
    uint32_t functions = sizeof(IMAGE_EXPORT_DIRECTORY);
    // The tables follow the 40-byte directory back to back: with two exports the names start at
    // 48, the ordinals at 56 and the strings at 60.
    uint32_t names = functions + 4 * count;
    uint32_t ordinals = names + 4 * count;
    uint32_t strings = ordinals + 2 * count;
    std::vector<PeExport> sorted = layout.exports; // the loader searches names in order
    std::sort(sorted.begin(), sorted.end(),
              [](const PeExport& a, const PeExport& b) { return a.name < b.name; });
    IMAGE_EXPORT_DIRECTORY directory = {};
    directory.Base = 1;
    directory.NumberOfFunctions = count;
    directory.NumberOfNames = count;
    directory.AddressOfFunctions = rva + functions;
    directory.AddressOfNames = rva + names;
    directory.AddressOfNameOrdinals = rva + ordinals;
    uint32_t next = strings;
    directory.Name = rva + next;
    Put(data, next, layout.exportDllName.c_str(), layout.exportDllName.size() + 1);
    next += static_cast<uint32_t>(layout.exportDllName.size()) + 1;
    for (uint32_t i = 0; i < count; ++i) {
        // Functions and names share the sorted order, so name i belongs to function i. The ordinal
        // table holds that index without Base: the first name in sorted order has entry 0 and
        // ordinal 1, whatever its place in layout.exports.
        PutValue<uint32_t>(data, functions + 4 * i, sorted[i].rva);
        PutValue<uint32_t>(data, names + 4 * i, rva + next);
        PutValue<uint16_t>(data, ordinals + 2 * i, static_cast<uint16_t>(i));
        Put(data, next, sorted[i].name.c_str(), sorted[i].name.size() + 1);
        next += static_cast<uint32_t>(sorted[i].name.size()) + 1;
    }
    // Offset 0 was left as zeros by the writes above; the directory now fills it.
    PutValue(data, 0, directory);
    return PeBytes{rva, data};
}

// Page-aligned sections that hold every content block, with data-less sections
// filling the gaps, contiguous from the first page to the end of the image.
std::vector<Section> LayOutSections(std::vector<PeBytes> contents, uint32_t sizeOfImage) {
    // In ascending order a block can share pages with the last section alone, so one look back is
    // enough below.
    std::sort(contents.begin(), contents.end(),
              [](const PeBytes& a, const PeBytes& b) { return a.rva < b.rva; });
    std::vector<Section> sections;
    uint32_t cursor = kPage;
    for (const PeBytes& block : contents) {
        // Widened to whole pages: 7 bytes at 0x1700 give start 0x1000 and end 0x2000.
        uint32_t start = block.rva / kPage * kPage;
        uint32_t end = AlignUp(block.rva + static_cast<uint32_t>(block.bytes.size()), kPage);
        // Two sections cannot share a page, so a block that begins within the last section is
        // merged into it. An export directory at 0x1000 and code at 0x1700 end up in one section.
        if (!sections.empty() && !sections.back().data.empty() &&
            start < sections.back().rva + sections.back().size) {
            Section& last = sections.back(); // overlaps the previous block's pages
            // The larger size is kept, because the earlier block may reach further than this one.
            last.size = std::max(last.size, end - last.rva);
            Put(last.data, block.rva - last.rva, block.bytes.data(), block.bytes.size());
            cursor = last.rva + last.size;
            continue;
        }
        // The Windows loader expects each section to start where the one before it ends, so a gap
        // needs a section of its own.
        if (start > cursor) {
            sections.push_back(Section{cursor, start - cursor, {}});
        }
        Section section{start, end - start, {}};
        Put(section.data, block.rva - start, block.bytes.data(), block.bytes.size());
        sections.push_back(section);
        cursor = end;
    }
    if (cursor < sizeOfImage) {
        sections.push_back(Section{cursor, sizeOfImage - cursor, {}});
    }
    return sections;
}

} // namespace

bool WritePeImage(const std::wstring& path, const PeImageLayout& layout) {
    std::vector<PeBytes> contents = layout.contents;
    uint32_t exportRva = 0;
    uint32_t exportSize = 0;
    if (!layout.exports.empty()) {
        // Content blocks must keep clear of the directory's bytes, which start at kPage: blocks
        // that overlap are written over each other.
        exportRva = kPage; // the first page is kept for the export directory
        PeBytes directory = BuildExportDirectory(layout, exportRva);
        exportSize = static_cast<uint32_t>(directory.bytes.size());
        contents.push_back(directory);
    }
    std::vector<Section> sections = LayOutSections(contents, layout.sizeOfImage);

    // Each section adds a 40-byte header: three sections end at exactly 0x200, a fourth pushes
    // sizeOfHeaders to 0x400.
    uint32_t headersEnd = kDosHeaderSize + sizeof(IMAGE_NT_HEADERS64) +
                          static_cast<uint32_t>(sections.size()) * sizeof(IMAGE_SECTION_HEADER);
    uint32_t sizeOfHeaders = AlignUp(headersEnd, kFileAlignment);

    std::vector<uint8_t> file(sizeOfHeaders, 0);
    IMAGE_DOS_HEADER dos = {};
    dos.e_magic = IMAGE_DOS_SIGNATURE;
    dos.e_lfanew = kDosHeaderSize;
    PutValue(file, 0, dos);

    IMAGE_NT_HEADERS64 nt = {};
    nt.Signature = IMAGE_NT_SIGNATURE;
    nt.FileHeader.Machine = layout.machine;
    nt.FileHeader.NumberOfSections = static_cast<WORD>(sections.size());
    nt.FileHeader.TimeDateStamp = layout.timeDateStamp;
    nt.FileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER64);
    // The image has no relocation table, so the loader must place it at ImageBase or fail to load
    // it.
    nt.FileHeader.Characteristics = IMAGE_FILE_RELOCS_STRIPPED | IMAGE_FILE_EXECUTABLE_IMAGE |
                                    IMAGE_FILE_LARGE_ADDRESS_AWARE | IMAGE_FILE_DLL;
    IMAGE_OPTIONAL_HEADER64& opt = nt.OptionalHeader;
    opt.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    opt.BaseOfCode = kPage;
    opt.ImageBase = layout.imageBase;
    opt.SectionAlignment = kPage;
    opt.FileAlignment = kFileAlignment;
    opt.MajorOperatingSystemVersion = 6;
    opt.MajorSubsystemVersion = 6;
    opt.SizeOfImage = layout.sizeOfImage;
    opt.SizeOfHeaders = sizeOfHeaders;
    opt.Subsystem = IMAGE_SUBSYSTEM_WINDOWS_GUI;
    opt.SizeOfStackReserve = 0x100000;
    opt.SizeOfStackCommit = 0x1000;
    opt.SizeOfHeapReserve = 0x100000;
    opt.SizeOfHeapCommit = 0x1000;
    opt.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
    // Both values stay 0 without exports, which marks the directory as absent.
    opt.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress = exportRva;
    opt.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].Size = exportSize;
    PutValue(file, kDosHeaderSize, nt);

    uint32_t headerOffset = kDosHeaderSize + sizeof(IMAGE_NT_HEADERS64);
    for (size_t i = 0; i < sections.size(); ++i) {
        const Section& section = sections[i];
        IMAGE_SECTION_HEADER header = {};
        // Five bytes take in the terminator of ".bss" and all of ".data"; the zeroed header pads
        // the rest of the name.
        std::memcpy(header.Name, section.data.empty() ? ".bss" : ".data", 5);
        header.Misc.VirtualSize = section.size;
        header.VirtualAddress = section.rva;
        header.Characteristics = kSectionRwx;
        if (!section.data.empty()) {
            // The file size is a multiple of kFileAlignment here, since the headers and each
            // earlier section's data were padded to it. The resize below keeps that true for the
            // next section.
            header.PointerToRawData = static_cast<DWORD>(file.size());
            header.SizeOfRawData =
                AlignUp(static_cast<uint32_t>(section.data.size()), kFileAlignment);
            file.insert(file.end(), section.data.begin(), section.data.end());
            file.resize(header.PointerToRawData + header.SizeOfRawData);
        } else {
            header.Characteristics |= IMAGE_SCN_CNT_UNINITIALIZED_DATA;
        }
        // Written into the space reserved by sizeOfHeaders, so the file does not grow and the raw
        // data offsets stay valid.
        PutValue(file, headerOffset + static_cast<uint32_t>(i * sizeof header), header);
    }

    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

// The pages are made writable for the copy and then given back their old protection. The second
// VirtualProtect also needs somewhere to store the previous value, so old is reused. The flush
// makes the processor fetch the new bytes if they are code.
void PatchLoadedImage(HMODULE image, uint32_t rva, const void* bytes, size_t size) {
    uint8_t* target = ImageAt(image, rva);
    DWORD old = 0;
    VirtualProtect(target, size, PAGE_EXECUTE_READWRITE, &old);
    std::memcpy(target, bytes, size);
    VirtualProtect(target, size, old, &old);
    FlushInstructionCache(GetCurrentProcess(), target, size);
}
