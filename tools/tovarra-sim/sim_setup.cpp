#include "sim_setup.h"

#include "package_paths.h"
#include "synthetic_titles.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

bool Copy(const fs::path& from, const fs::path& to, std::string& error) {
    std::error_code failure;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, failure);
    if (failure) {
        error = Narrow(from.wstring()) + ": " + failure.message();
    }
    return !failure;
}

} // namespace

std::string Narrow(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    return out;
}

bool StartSimProcess(const SimOptions& options, SimProcess& process, std::string& error) {
    fs::path work = fs::path(options.outFolder) / L"game";
    std::error_code failure;
    fs::remove_all(work, failure);
    fs::create_directories(work / L"TovarraVRHands", failure);
    if (failure) {
        error = Narrow(work.wstring()) + ": " + failure.message();
        return false;
    }
    process.workFolder = work.wstring();
    fs::path dll = options.dllFile.empty() ? ProgramFolder() / L"TovarraVRHands.dll"
                                           : fs::path(options.dllFile);
    fs::path hands(options.handsFolder);
    if (!Copy(dll, work / L"TovarraVRHands.dll", error) ||
        !Copy(hands / L"vesk_tl.tvh", work / L"TovarraVRHands" / L"vesk_tl.tvh", error) ||
        !Copy(hands / L"vesk_tr.tvh", work / L"TovarraVRHands" / L"vesk_tr.tvh", error) ||
        (!options.iniFile.empty() && !Copy(options.iniFile, work / L"TovarraVRHands.ini", error))) {
        return false;
    }
    if (!WriteGameImage(process.workFolder, Title::TovarraII) ||
        !WriteVrCoreImage(process.workFolder, Title::TovarraII, false)) {
        error = "could not write the synthetic game images into " + Narrow(process.workFolder);
        return false;
    }
    // The game and the VR core are in the process before the DLL comes.
    process.game = LoadLibraryW((work / L"Tovarra2.exe").c_str());
    process.core = LoadLibraryW((work / L"XINPUT1_3.dll").c_str());
    if (process.game == nullptr || process.core == nullptr ||
        GetModuleHandleW(L"XINPUT1_3.dll") != process.core) {
        error = "could not load the synthetic game images (under Wine set "
                "WINEDLLOVERRIDES=xinput1_3=n)";
        return false;
    }
    process.library = LoadLibraryW((work / L"TovarraVRHands.dll").c_str());
    if (process.library == nullptr) {
        error = "could not load " + Narrow((work / L"TovarraVRHands.dll").wstring());
        return false;
    }
    process.renderRealHand = reinterpret_cast<decltype(process.renderRealHand)>(
        reinterpret_cast<void*>(GetProcAddress(process.library, "RenderRealHand")));
    process.traceXInputState = reinterpret_cast<decltype(process.traceXInputState)>(
        reinterpret_cast<void*>(GetProcAddress(process.library, "TraceXInputState")));
    if (process.renderRealHand == nullptr || process.traceXInputState == nullptr) {
        error = "the DLL lacks its exports RenderRealHand and TraceXInputState";
        return false;
    }
    return true;
}

void StopSimProcess(SimProcess& process) {
    if (process.library != nullptr) {
        FreeLibrary(process.library);
    }
    if (process.core != nullptr) {
        FreeLibrary(process.core);
    }
    if (process.game != nullptr) {
        FreeLibrary(process.game);
    }
    process = SimProcess{};
}
