/*
 * Finds D3DCompile at run time and uses it to turn the two hand shader sources into bytecode.
 * GetShaderCompiler keeps its result in gShaderCompiler; the caller hands the function to
 * CompileHandShaders or, when it is null, the record to LogMissingShaderCompiler. Blobs returned
 * on success belong to the caller.
 */
#include "render/shader_compiler.h"

#include "module/diagnostic_log.h"
#include "render/com_ref.h"
#include "render/com_release.h"
#include "render/hand_shaders.h"

#include <cstring>

ShaderCompiler gShaderCompiler = {};

namespace {

constexpr const wchar_t* kCompilerModuleName = L"D3DCOMPILER_47.dll";
constexpr const char* kCompileExportName = "D3DCompile";

bool CompileOne(pD3DCompile compile, const char* source, const char* entry, const char* target,
                ID3DBlob** code) {
    ComRef<ID3DBlob> messages;
    ComRef<ID3DBlob> compiled;
    *code = nullptr;
    // No macros and no include handler are passed, so the sources have to be complete without
    // #include.
    HRESULT result = compile(source, std::strlen(source), nullptr, nullptr, nullptr, entry, target,
                             D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, compiled.Put(), messages.Put());
    // The blob is tested as well as the result, so a true return comes with bytecode. Detach hands
    // over the reference, which the ComRef would otherwise release on return.
    if (SUCCEEDED(result) && compiled) {
        *code = compiled.Detach(); // warnings are not logged
        return true;
    }
    if (messages) {
        LogLine("Shader compilation failed: %s", CompilerMessageText(messages.Get()).c_str());
    }
    return false;
}

} // namespace

HMODULE LoadSystemLibrary(const wchar_t* name, LoadLibraryExFn loadLibraryEx) {
    HMODULE module = loadLibraryEx(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Only a rejected parameter leads to the fallback; another error, such as a missing file,
    // returns null at once.
    if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) {
        return module;
    }
    // A loader that predates the flag rejects it: name the file in full instead.
    wchar_t directory[MAX_PATH] = {};
    UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    // GetSystemDirectoryW returns 0 on failure and the size it needs when the buffer is too small,
    // so at MAX_PATH or above the buffer holds no usable path.
    if (length == 0 || length >= MAX_PATH) {
        return nullptr;
    }
    std::wstring path = std::wstring(directory, length) + L"\\" + name;
    // With a full path, this flag makes the search for the DLL's own dependencies start in that
    // DLL's directory.
    return loadLibraryEx(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

pD3DCompile GetShaderCompiler() {
    if (!gShaderCompiler.resolved) {
        // Set before the lookup, so a failure is remembered too and later calls return the stored
        // null.
        gShaderCompiler.resolved = true;
        gShaderCompiler.module = LoadSystemLibrary(kCompilerModuleName, &LoadLibraryExW);
        if (gShaderCompiler.module != nullptr) {
            gShaderCompiler.compile = reinterpret_cast<pD3DCompile>(reinterpret_cast<void*>(
                GetProcAddress(gShaderCompiler.module, kCompileExportName)));
        }
    }
    return gShaderCompiler.compile;
}

// Meaningful only when compile is null: a loaded module then implies that the export was not
// found.
void LogMissingShaderCompiler(const ShaderCompiler& compiler) {
    if (compiler.module == nullptr) {
        LogLine("Shader compilation failed: D3DCOMPILER_47.dll could not be loaded from the "
                "system folder.");
    } else {
        LogLine("Shader compilation failed: D3DCOMPILER_47.dll has no D3DCompile.");
    }
}

std::string CompilerMessageText(ID3DBlob* messages) {
    const char* bytes = static_cast<const char*>(messages->GetBufferPointer());
    size_t size = messages->GetBufferSize();
    if (bytes == nullptr || size == 0) {
        return std::string();
    }
    std::string text(bytes, size); // not NUL-terminated, or with the NUL counted
    // Four bytes 'a', 'b', 'c', NUL give "abc", and so do the three letters without the NUL.
    size_t end = text.find('\0');
    if (end != std::string::npos) {
        text.resize(end);
    }
    return text;
}

bool CompileHandShaders(pD3DCompile compile, ID3DBlob** vertexCode, ID3DBlob** pixelCode) {
    *vertexCode = nullptr;
    *pixelCode = nullptr;
    if (compile == nullptr) {
        return false; // no compiler: a failure without a message
    }
    if (!CompileOne(compile, kHandVertexShaderSource, kHandVertexShaderEntry,
                    kHandVertexShaderTarget, vertexCode)) {
        return false;
    }
    if (!CompileOne(compile, kHandPixelShaderSource, kHandPixelShaderEntry, kHandPixelShaderTarget,
                    pixelCode)) {
        // The vertex blob was already handed to the caller's pointer, so it has to be taken back
        // here.
        ReleaseAndClear(*vertexCode);
        return false;
    }
    return true;
}
