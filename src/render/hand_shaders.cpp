/*
 * Holds the hand's two shaders as HLSL text. A vertex goes through the correction first and the
 * native matrix second. Both matrices are declared row_major to match the row-by-row float arrays;
 * HLSL's default column order would read them transposed.
 */
#include "render/hand_shaders.h"

// Kept inside what every HLSL compiler we meet handles (Wine's included): no
// attributes, ternaries, helper functions or static arrays.
const char kHandVertexShaderSource[] = R"hlsl(
cbuffer NativeHandConstants : register(b0)
{
    row_major float4x4 gNativeModelViewProjection;
    float4 gNativeColor;
};

cbuffer HandCorrection : register(b1)
{
    row_major float4x4 gHandCorrection;
};

struct VertexInput
{
    float3 position : POSITION;
    float2 uv : TEXCOORD0;
};

struct VertexOutput
{
    float4 position : SV_POSITION;
    float2 uv : TEXCOORD0;
};

VertexOutput VSMain(VertexInput input)
{
    VertexOutput output;
    output.position = mul(gNativeModelViewProjection, mul(gHandCorrection, float4(input.position, 1.0)));
    output.uv = input.uv;
    return output;
}
)hlsl";

// Compiled on its own, so it declares VertexOutput again; the semantics must match the vertex
// shader's for uv to arrive.
const char kHandPixelShaderSource[] = R"hlsl(
Texture2D gHandTexture : register(t0);
SamplerState gHandSampler : register(s0);

struct VertexOutput
{
    float4 position : SV_POSITION;
    float2 uv : TEXCOORD0;
};

float4 PSMain(VertexOutput input) : SV_TARGET
{
    return gHandTexture.Sample(gHandSampler, input.uv);
}
)hlsl";
