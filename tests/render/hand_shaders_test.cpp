/*
 * Compiles each HLSL source, reads the bytecode back through shader reflection and compares what
 * it declares with tables written here. The parameterized test covers signatures and bound
 * resources for four shaders. The tests after it pin the wording and order of the hand shaders'
 * source, the layout inside the constant buffers, and the texture and sampler slots. Each
 * reflection comes from Reflect as an owned reference, which the test releases when it has
 * finished.
 */
#include "d3d_scene.h"
#include "synthetic_hand_draw.h"

#include "render/hand_shaders.h"

#include <d3d11shader.h>
#include <d3dcompiler.h>
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <string>
#include <vector>

// Every shader the project ships compiles with the system's HLSL compiler (under
// Wine its own, which handles less than Microsoft's), and the two hand shaders
// declare what the draw binds: b0 and b1, t0 and s0, POSITION and TEXCOORD0.

namespace {

// What a compiled shader declares, as its reflection reports it: the input and
// output semantics in order ("POSITION0"), and each bound resource with its
// kind, register and, for a constant buffer, its size.
struct Binding {
    std::string name;
    D3D_SHADER_INPUT_TYPE type;
    UINT point;
    UINT size; // constant buffers only
};

struct ShaderCase {
    const char* name;
    const char* source;
    const char* entry;
    const char* target;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<Binding> bindings;
};

void PrintTo(const ShaderCase& c, std::ostream* out) {
    *out << c.name;
}

// Declared ahead of its definition because the parameterized test needs it. Gives null when
// compiling or reflecting fails, otherwise a reference the caller has to release.
ID3D11ShaderReflection* Reflect(const char* source, const char* entry, const char* target);

// Joins name and index, so "POSITION" with index 0 becomes "POSITION0". A parameter that cannot be
// described is left out, which makes the list too short and fails the comparison. r must not be
// null.
std::vector<std::string> Semantics(ID3D11ShaderReflection* r, bool inputs) {
    D3D11_SHADER_DESC shader = {};
    r->GetDesc(&shader);
    std::vector<std::string> names;
    for (UINT i = 0; i < (inputs ? shader.InputParameters : shader.OutputParameters); ++i) {
        D3D11_SIGNATURE_PARAMETER_DESC p = {};
        if (SUCCEEDED(inputs ? r->GetInputParameterDesc(i, &p) : r->GetOutputParameterDesc(i, &p))) {
            names.push_back(std::string(p.SemanticName) + std::to_string(p.SemanticIndex));
        }
    }
    return names;
}

class ShippedShaders : public ::testing::TestWithParam<ShaderCase> {};

TEST_P(ShippedShaders, CompileAndDeclareWhatTheDrawBinds) {
    const ShaderCase& c = GetParam();
    ID3D11ShaderReflection* r = Reflect(c.source, c.entry, c.target);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Semantics(r, true), c.inputs);
    EXPECT_EQ(Semantics(r, false), c.outputs);
    D3D11_SHADER_DESC shader = {};
    ASSERT_TRUE(SUCCEEDED(r->GetDesc(&shader)));
    // With the lookups by name below, an equal count shows that the shader binds nothing beyond
    // the listed resources, as long as the listed names differ.
    EXPECT_EQ(shader.BoundResources, c.bindings.size());
    for (const Binding& expected : c.bindings) {
        D3D11_SHADER_INPUT_BIND_DESC bind = {};
        ASSERT_TRUE(SUCCEEDED(r->GetResourceBindingDescByName(expected.name.c_str(), &bind)))
            << expected.name;
        EXPECT_EQ(bind.Type, expected.type) << expected.name;
        EXPECT_EQ(bind.BindPoint, expected.point) << expected.name;
        EXPECT_EQ(bind.BindCount, 1u) << expected.name;
        // Size has a meaning only for constant buffers; the 0 given for textures and samplers is
        // not compared.
        if (expected.type == D3D_SIT_CBUFFER) {
            D3D11_SHADER_BUFFER_DESC buffer = {};
            ASSERT_TRUE(SUCCEEDED(
                r->GetConstantBufferByName(expected.name.c_str())->GetDesc(&buffer)));
            EXPECT_EQ(buffer.Size, expected.size) << expected.name;
        }
    }
    r->Release();
}

// 80 bytes are a 4x4 float matrix of 64 and a float4 of 16.
const Binding kNativeConstantsBinding{"NativeHandConstants", D3D_SIT_CBUFFER, 0, 80};

// Bindings list what the compiled code uses, so the hand's pixel shader has a texture and a
// sampler but no constant buffer. A constant buffer is reported at its full declared size, so both
// native shaders and the hand's vertex shader expect the same 80 bytes. HandPixel lists
// SV_POSITION0 as an input because its input struct contains it, although its return statement
// reads only uv. The lambda's result becomes part of the test name and has to be unique.
INSTANTIATE_TEST_SUITE_P(
    All, ShippedShaders,
    ::testing::Values(
        ShaderCase{"HandVertex",
                   kHandVertexShaderSource,
                   kHandVertexShaderEntry,
                   kHandVertexShaderTarget,
                   {"POSITION0", "TEXCOORD0"},
                   {"SV_POSITION0", "TEXCOORD0"},
                   {kNativeConstantsBinding, {"HandCorrection", D3D_SIT_CBUFFER, 1, 64}}},
        ShaderCase{"HandPixel",
                   kHandPixelShaderSource,
                   kHandPixelShaderEntry,
                   kHandPixelShaderTarget,
                   {"SV_POSITION0", "TEXCOORD0"},
                   {"SV_TARGET0"},
                   {{"gHandTexture", D3D_SIT_TEXTURE, 0, 0},
                    {"gHandSampler", D3D_SIT_SAMPLER, 0, 0}}},
        ShaderCase{"NativeVertex",
                   kNativeVertexShaderSource,
                   "VSMain",
                   "vs_5_0",
                   {"POSITION0"},
                   {"SV_POSITION0"},
                   {kNativeConstantsBinding}},
        ShaderCase{"NativePixel",
                   kNativePixelShaderSource,
                   "PSMain",
                   "ps_5_0",
                   {"SV_POSITION0"},
                   {"SV_TARGET0"},
                   {kNativeConstantsBinding}}),
    [](const ::testing::TestParamInfo<ShaderCase>& info) { return info.param.name; });

TEST(HandShaders, EntryPointsTargetsAndTexts) {
    EXPECT_STREQ(kHandVertexShaderEntry, "VSMain");
    EXPECT_STREQ(kHandVertexShaderTarget, "vs_5_0");
    EXPECT_STREQ(kHandPixelShaderEntry, "PSMain");
    EXPECT_STREQ(kHandPixelShaderTarget, "ps_5_0");
    EXPECT_EQ(kHandVertexShaderSource[0], '\n');
    EXPECT_EQ(kHandPixelShaderSource[0], '\n');
    // Each declaration in the order the draw relies on.
    auto expectInOrder = [](const std::string& source, std::initializer_list<const char*> texts) {
        size_t from = 0;
        for (const char* text : texts) {
            size_t at = source.find(text, from);
            EXPECT_NE(at, std::string::npos) << "missing or out of order: " << text;
            if (at != std::string::npos) {
                from = at + std::strlen(text);
            }
        }
    };
    std::string vs = kHandVertexShaderSource;
    // The nested mul applies the correction to the vertex first and the native matrix second. The
    // vector stands on the right, so both matrices act on column vectors, with the translation in
    // the last column.
    expectInOrder(vs,
         {"cbuffer NativeHandConstants : register(b0)",
          "row_major float4x4 gNativeModelViewProjection;", "float4 gNativeColor;",
          "cbuffer HandCorrection : register(b1)", "row_major float4x4 gHandCorrection;",
          "struct VertexInput", "float3 position : POSITION;", "float2 uv : TEXCOORD0;",
          "struct VertexOutput", "float4 position : SV_POSITION;", "float2 uv : TEXCOORD0;",
          "VertexOutput VSMain(VertexInput input)",
          "output.position = mul(gNativeModelViewProjection, mul(gHandCorrection, "
          "float4(input.position, 1.0)));",
          "output.uv = input.uv;", "return output;"});
    std::string ps = kHandPixelShaderSource;
    expectInOrder(ps,
         {"Texture2D gHandTexture : register(t0);", "SamplerState gHandSampler : register(s0);",
          "struct VertexOutput", "float4 position : SV_POSITION;", "float2 uv : TEXCOORD0;",
          "float4 PSMain(VertexOutput input) : SV_TARGET",
          "return gHandTexture.Sample(gHandSampler, input.uv);"});
}

// A failed compile returns early, and a failed reflection returns null as well, so the callers'
// ASSERT_NE stops a test before it uses the pointer. The bytecode blob is released on both
// outcomes of D3DReflect.
ID3D11ShaderReflection* Reflect(const char* source, const char* entry, const char* target) {
    ID3DBlob* code = CompileHlsl(source, entry, target);
    if (code == nullptr) {
        return nullptr;
    }
    ID3D11ShaderReflection* reflection = nullptr;
    HRESULT hr = D3DReflect(code->GetBufferPointer(), code->GetBufferSize(),
                            IID_ID3D11ShaderReflection, reinterpret_cast<void**>(&reflection));
    code->Release();
    EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
    return SUCCEEDED(hr) ? reflection : nullptr;
}

// Goes further than the table above: it checks where each variable sits inside its buffer, since
// code that fills a buffer byte by byte depends on offsets as well as on the total size.
TEST(HandShaders, TheVertexShaderReadsTheNativeMatrixFromB0AndTheCorrectionFromB1) {
    ID3D11ShaderReflection* r =
        Reflect(kHandVertexShaderSource, kHandVertexShaderEntry, kHandVertexShaderTarget);
    ASSERT_NE(r, nullptr);
    D3D11_SHADER_INPUT_BIND_DESC bind = {};
    ASSERT_TRUE(SUCCEEDED(r->GetResourceBindingDescByName("NativeHandConstants", &bind)));
    EXPECT_EQ(bind.Type, D3D_SIT_CBUFFER);
    EXPECT_EQ(bind.BindPoint, 0u);
    ASSERT_TRUE(SUCCEEDED(r->GetResourceBindingDescByName("HandCorrection", &bind)));
    EXPECT_EQ(bind.Type, D3D_SIT_CBUFFER);
    EXPECT_EQ(bind.BindPoint, 1u);

    ID3D11ShaderReflectionConstantBuffer* native =
        r->GetConstantBufferByName("NativeHandConstants");
    D3D11_SHADER_BUFFER_DESC buffer = {};
    ASSERT_TRUE(SUCCEEDED(native->GetDesc(&buffer)));
    EXPECT_EQ(buffer.Size, 80u);
    D3D11_SHADER_VARIABLE_DESC variable = {};
    ASSERT_TRUE(
        SUCCEEDED(native->GetVariableByName("gNativeModelViewProjection")->GetDesc(&variable)));
    EXPECT_EQ(variable.StartOffset, 0u);
    EXPECT_EQ(variable.Size, 64u);
    D3D11_SHADER_TYPE_DESC type = {};
    ASSERT_TRUE(SUCCEEDED(
        native->GetVariableByName("gNativeModelViewProjection")->GetType()->GetDesc(&type)));
    // Without row_major, HLSL's default packing would be reported as D3D_SVC_MATRIX_COLUMNS, and a
    // matrix stored row by row would be read transposed: a translation in elements 3, 7 and 11
    // would end up in the bottom row.
    EXPECT_EQ(type.Class, D3D_SVC_MATRIX_ROWS) << "row_major";
    ASSERT_TRUE(SUCCEEDED(native->GetVariableByName("gNativeColor")->GetDesc(&variable)));
    // The colour follows the matrix directly: bytes 64 to 79 of the 80.
    EXPECT_EQ(variable.StartOffset, 64u);
    EXPECT_EQ(variable.Size, 16u);

    ID3D11ShaderReflectionConstantBuffer* correction = r->GetConstantBufferByName("HandCorrection");
    ASSERT_TRUE(SUCCEEDED(correction->GetDesc(&buffer)));
    EXPECT_EQ(buffer.Size, 64u);
    ASSERT_TRUE(
        SUCCEEDED(correction->GetVariableByName("gHandCorrection")->GetType()->GetDesc(&type)));
    EXPECT_EQ(type.Class, D3D_SVC_MATRIX_ROWS) << "row_major";

    D3D11_SHADER_DESC shader = {};
    ASSERT_TRUE(SUCCEEDED(r->GetDesc(&shader)));
    // Fatal on purpose, because the two parameters are read by index below.
    ASSERT_EQ(shader.InputParameters, 2u);
    D3D11_SIGNATURE_PARAMETER_DESC parameter = {};
    ASSERT_TRUE(SUCCEEDED(r->GetInputParameterDesc(0, &parameter)));
    EXPECT_STREQ(parameter.SemanticName, "POSITION");
    EXPECT_EQ(parameter.SemanticIndex, 0u);
    ASSERT_TRUE(SUCCEEDED(r->GetInputParameterDesc(1, &parameter)));
    // Reflection splits a semantic into name and number, so TEXCOORD0 in the source is "TEXCOORD"
    // with index 0 here.
    EXPECT_STREQ(parameter.SemanticName, "TEXCOORD");
    EXPECT_EQ(parameter.SemanticIndex, 0u);
    r->Release();
}

// Textures and samplers have separate register ranges, t and s, so both can be expected at bind
// point 0 without a clash.
TEST(HandShaders, ThePixelShaderSamplesT0WithS0) {
    ID3D11ShaderReflection* r =
        Reflect(kHandPixelShaderSource, kHandPixelShaderEntry, kHandPixelShaderTarget);
    ASSERT_NE(r, nullptr);
    D3D11_SHADER_INPUT_BIND_DESC bind = {};
    ASSERT_TRUE(SUCCEEDED(r->GetResourceBindingDescByName("gHandTexture", &bind)));
    EXPECT_EQ(bind.Type, D3D_SIT_TEXTURE);
    EXPECT_EQ(bind.BindPoint, 0u);
    ASSERT_TRUE(SUCCEEDED(r->GetResourceBindingDescByName("gHandSampler", &bind)));
    EXPECT_EQ(bind.Type, D3D_SIT_SAMPLER);
    EXPECT_EQ(bind.BindPoint, 0u);
    r->Release();
}

} // namespace
