#pragma once

// The hand's HLSL, compiled at the renderer's initialisation. The vertex shader
// reads the native hand draw's constant buffer from b0 and the hand correction
// from b1; the pixel shader returns the hand texture's colour unchanged.
extern const char kHandVertexShaderSource[];
extern const char kHandPixelShaderSource[];

inline constexpr const char* kHandVertexShaderEntry = "VSMain";
inline constexpr const char* kHandVertexShaderTarget = "vs_5_0";
inline constexpr const char* kHandPixelShaderEntry = "PSMain";
inline constexpr const char* kHandPixelShaderTarget = "ps_5_0";
