#pragma once
#include <windows.h>

#include <d3dcompiler.h>

#include <string>

// The HLSL compiler, resolved at the renderer's first initialisation rather than
// imported, so that a system without it costs the hands only.
struct ShaderCompiler {
    bool resolved;       // the lookup ran; it is not repeated
    HMODULE module;      // "D3DCOMPILER_47.dll" from the system directory
    pD3DCompile compile; // null when the compiler could not be loaded
};

extern ShaderCompiler gShaderCompiler;

using LoadLibraryExFn = HMODULE(WINAPI*)(LPCWSTR name, HANDLE file, DWORD flags);

// Loads the named DLL from the system directory only, never from the game's
// folder or the search path; falls back to its full path where the loader does
// not know LOAD_LIBRARY_SEARCH_SYSTEM32.
HMODULE LoadSystemLibrary(const wchar_t* name, LoadLibraryExFn loadLibraryEx);

// D3DCompile, looked up once; null when the compiler is missing.
pD3DCompile GetShaderCompiler();

// Logs why the compiler is missing: its library could not be loaded, or it
// lacks D3DCompile.
void LogMissingShaderCompiler(const ShaderCompiler& compiler);

// The compiler's message: the blob's bytes up to its size or its first NUL.
std::string CompilerMessageText(ID3DBlob* messages);

// Compiles both hand shaders with the given compiler; the pixel shader only when
// the vertex shader compiled. On failure logs the compiler's message if it gave
// one and returns false holding no blob.
bool CompileHandShaders(pD3DCompile compile, ID3DBlob** vertexCode, ID3DBlob** pixelCode);
