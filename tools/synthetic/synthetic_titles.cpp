#include "synthetic_titles.h"

namespace {

// The values are matched to TitleRow's members by position, so a change to the order of the
// members must be made in both rows as well.
const TitleRow kTovarraI{L"Tovarra.exe",
                         0x7000000000ull,
                         0x7200000000ull,
                         0x5BE4DE30,
                         0x0A01B000,
                         0x6A76DEE9,
                         0x0006E000,
                         0x62E30,
                         0x62E31,
                         0,
                         0,
                         0,
                         0,
                         0x24C169,
                         0x24C183,
                         0xEB04C8,
                         0xD87DA6,
                         0x1478530,
                         0x12AF0,
                         {0x39, 0x3D, 0xC1, 0xC3, 0x22, 0x01, 0xB9, 0x01, 0x00,
                          0x00, 0x00, 0x0F, 0x45, 0xCF, 0x40, 0x38, 0x3D, 0x4A,
                          0x43, 0xC6, 0x00, 0x74, 0x0A, 0x8D, 0x4F, 0x02},
                         {0x40, 0x88, 0x3D, 0x3E, 0x43, 0xC6, 0x00}};

const TitleRow kTovarraII{L"Tovarra2.exe",
                          0x7100000000ull,
                          0x7200000000ull,
                          0x5BE4E77A,
                          0x0829D000,
                          0x6A79E99E,
                          0x00075000,
                          0x681F0,
                          0x681F1,
                          0x681F8,
                          0x681FA,
                          0x68220,
                          0x96D238,
                          0x33ECF9,
                          0x33ED13,
                          0x3EE0B9E,
                          0x3EE0B13,
                          0x44BA7E0,
                          0x15610,
                          {0x39, 0x3D, 0xE1, 0xBA, 0x17, 0x04, 0xB9, 0x01, 0x00,
                           0x00, 0x00, 0x0F, 0x45, 0xCF, 0x40, 0x38, 0x3D, 0x90,
                           0x1E, 0xBA, 0x03, 0x74, 0x0A, 0x8D, 0x4F, 0x02},
                          {0x40, 0x88, 0x3D, 0x84, 0x1E, 0xBA, 0x03}};

// Lies in the page at 0x1000, where WritePeImage also puts the export directory, so the directory
// and its strings must end before 0x1700.
constexpr uint32_t kRuntimeFlagsCodeRva = 0x1700;

} // namespace

// Any title other than TovarraI gets the second row.
const TitleRow& RowOf(Title title) {
    return title == Title::TovarraI ? kTovarraI : kTovarraII;
}

bool WriteGameImage(const std::wstring& directory, Title title, const GameImageOptions& options) {
    const TitleRow& row = RowOf(title);
    // Signature and instruction form one block so that they are adjacent in the image: the
    // signature is 26 bytes long in both rows, which puts the instruction at signatureRva + 26.
    std::vector<uint8_t> site(row.signature.begin(), row.signature.end());
    site.insert(site.end(), row.unpatchedInstruction.begin(), row.unpatchedInstruction.end());
    if (options.returnAfterLimiter) {
        // 0xC3 is a near return, so code that runs past the instruction goes back to its caller.
        site.push_back(0xC3);
    }
    PeImageLayout layout;
    layout.imageBase = row.exeBase;
    layout.timeDateStamp = row.exeTimeDateStamp;
    layout.sizeOfImage = row.exeSizeOfImage;
    layout.contents.push_back(PeBytes{row.signatureRva, site});
    return WritePeImage(directory + L"\\" + row.exeName, layout);
}

// The jump at handDrawRva takes its target from the eight bytes at handDrawRva + 6. They are zero
// in the file, so a target must be stored there before the jump is run.
bool WriteVrCoreImage(const std::wstring& directory, Title title, bool withRuntimeFlagsExport) {
    const TitleRow& row = RowOf(title);
    PeImageLayout layout;
    layout.imageBase = row.coreBase;
    layout.timeDateStamp = row.coreTimeDateStamp;
    layout.sizeOfImage = row.coreSizeOfImage;
    layout.exportDllName = "XINPUT1_3.dll";
    // jmp qword ptr [rip+0]: the pointer slot follows the instruction.
    layout.contents.push_back(
        PeBytes{row.handDrawRva, {0xFF, 0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
    // Without the export, layout.exports stays empty and the image gets no export directory. The
    // displacement counts from the end of the six-byte mov, at 0x1706.
    if (withRuntimeFlagsExport) {
        // mov eax, dword ptr [rip + value - next]; ret
        int32_t displacement =
            static_cast<int32_t>(kRuntimeFlagsValueRva - (kRuntimeFlagsCodeRva + 6));
        std::vector<uint8_t> code{0x8B, 0x05};
        // x86 stores the displacement with its lowest byte first.
        for (int i = 0; i < 4; ++i) {
            code.push_back(static_cast<uint8_t>(displacement >> (8 * i)));
        }
        code.push_back(0xC3);
        layout.contents.push_back(PeBytes{kRuntimeFlagsCodeRva, code});
        layout.exports.push_back(PeExport{"TovarraVR_GetRuntimeFlags", kRuntimeFlagsCodeRva});
    }
    return WritePeImage(directory + L"\\XINPUT1_3.dll", layout);
}
