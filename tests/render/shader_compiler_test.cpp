#include "d3d_scene.h"
#include "scenario.h"
#include "test_blob.h"
#include "test_hands.h"

#include "hands/hand_meshes.h"
#include "render/renderer_init.h"
#include "render/renderer_state.h"

#include "module/lifecycle.h"
#include "module/module_paths.h"
#include "render/hand_shaders.h"
#include "render/shader_compiler.h"

#include <d3d11shader.h>
#include <d3dcompiler.h>
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The hand shaders compiled through whatever D3DCompile the library resolved:
// the calls it makes, the blobs it releases, and the one line a failure logs,
// bounded by the message blob's size.

namespace {

// What one scripted compile does. Left at its defaults it succeeds with code and no message. The
// result, the code and the message are independent of each other, so a failure that still hands
// out code can be described.
struct CompileStep {
    HRESULT result = S_OK;
    bool code = true;     // hands out compiled code
    bool message = false; // hands out a message blob
    std::string text;     // the message's bytes
    // Lets a blob report far more bytes than it has, to make copying its message fail.
    SIZE_T claimedSize = 0; // the size the blob reports, when not 0
};

// The arguments of one call. Entry and target are copied as text, while source stays a raw pointer
// so that a test can check that the very same string was passed, not a copy.
struct CompileCall {
    std::string entry;
    std::string target;
    const void* source;
    SIZE_T size;
    const char* name;
    const D3D_SHADER_MACRO* defines;
    ID3DInclude* include;
    UINT flags;
    UINT effectFlags;
    bool wantsMessages;
};

// What the scripted compiler does for the vertex and the pixel shader.
struct CompileScript {
    CompileStep vertex;
    CompileStep pixel;
    std::vector<CompileCall> calls;
    std::vector<ID3DBlob*> code;                     // handed out, one test reference each
    std::vector<std::unique_ptr<TestBlob>> messages; // handed out
} gScript;

// Has D3DCompile's signature, so it can be passed wherever the real function goes. Both outputs
// are set to null before the step is applied, so a step that hands out nothing leaves null behind.
HRESULT WINAPI ScriptedCompile(const void* source, SIZE_T size, const char* name,
                               const D3D_SHADER_MACRO* defines, ID3DInclude* include,
                               const char* entry, const char* target, UINT flags, UINT effectFlags,
                               ID3DBlob** code, ID3DBlob** messages) {
    gScript.calls.push_back(CompileCall{entry, target, source, size, name, defines, include, flags,
                                        effectFlags, messages != nullptr});
    // Any entry other than VSMain gets the pixel shader's step.
    const CompileStep& step = std::string(entry) == "VSMain" ? gScript.vertex : gScript.pixel;
    *code = nullptr;
    if (messages != nullptr) {
        *messages = nullptr;
    }
    if (step.code) {
        *code = CompileHlsl(static_cast<const char*>(source), entry, target);
        // The caller owns the reference that came with the blob; the one added here belongs to the
        // test. The blob therefore outlives the caller's release, and its count reads 2 while the
        // caller holds it and 1 afterwards.
        if (*code != nullptr) {
            (*code)->AddRef();
            gScript.code.push_back(*code);
        }
    }
    if (step.message && messages != nullptr) {
        // The second text is not part of the message, so finding it in a logged line would show a
        // read past the size the blob reports.
        gScript.messages.push_back(std::make_unique<TestBlob>(step.text, "<beyond the blob>"));
        // The blob stays owned by the script's unique_ptr. Its count goes up for the caller and
        // must be back at one when the caller is done.
        gScript.messages.back()->AddRef();
        if (step.claimedSize != 0) {
            gScript.messages.back()->size = step.claimedSize;
        }
        *messages = gScript.messages.back().get();
    }
    return step.result;
}

CompileStep Compiles() {
    return CompileStep{};
}
// Success with a message as well, the way D3DCompile reports warnings: nothing is to be logged,
// but the message blob still has to be released.
CompileStep Warns(const std::string& text) {
    return CompileStep{S_OK, true, true, text};
}
CompileStep Fails(const std::string& text) {
    return CompileStep{E_FAIL, false, true, text};
}
// The message pointer stays null here, so the code under test has to check it before reading.
CompileStep FailsSilently() {
    return CompileStep{E_FAIL, false, false, ""};
}

class CompileHandShadersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        module = LoadStandInModule(folder.path);
        ASSERT_NE(module, nullptr);
        // Has to come before any compile, since the log is written beside the recorded module.
        RecordLibraryModule(module);
        gScript = CompileScript{};
    }
    void TearDown() override {
        // Gives back the test's own references to the compiled code. Message blobs need no such
        // step, because resetting the script destroys them through their unique_ptr.
        for (ID3DBlob* blob : gScript.code) {
            blob->Release();
        }
        gScript = CompileScript{};
        RecordLibraryModule(nullptr);
        FreeLibrary(module);
    }
    std::vector<std::string> Lines() const {
        // No log file means nothing was logged, which is an ordinary outcome here, so it becomes
        // an empty list instead of a failed read.
        return GetFileAttributesW(folder.LogPath().c_str()) == INVALID_FILE_ATTRIBUTES
                   ? std::vector<std::string>{}
                   : ReadLogLines(folder.LogPath());
    }
    // Every blob handed out is back to the test's one reference, but those
    // returned to the caller.
    void ExpectReleased(const std::vector<ID3DBlob*>& kept = {}) {
        // Kept blobs are expected at 2, the caller's reference and the test's, so this has to run
        // before the caller releases them.
        for (ID3DBlob* blob : gScript.code) {
            bool isKept = std::find(kept.begin(), kept.end(), blob) != kept.end();
            EXPECT_EQ(RefCount(blob), isKept ? 2u : 1u);
        }
        for (const auto& message : gScript.messages) {
            EXPECT_EQ(message->references, 1u) << "a message blob was not released";
        }
    }

    ScenarioFolder folder;
    HMODULE module = nullptr;
};

TEST_F(CompileHandShadersTest, BothCompileWithTheGivenArguments) {
    ID3DBlob* vs = nullptr;
    ID3DBlob* ps = nullptr;
    ASSERT_TRUE(CompileHandShaders(&ScriptedCompile, &vs, &ps));
    ASSERT_EQ(gScript.calls.size(), 2u);
    const char* sources[2] = {kHandVertexShaderSource, kHandPixelShaderSource};
    const char* entries[2] = {"VSMain", "PSMain"};
    const char* targets[2] = {"vs_5_0", "ps_5_0"};
    for (int i = 0; i < 2; ++i) {
        const CompileCall& call = gScript.calls[i];
        EXPECT_EQ(call.entry, entries[i]);
        EXPECT_EQ(call.target, targets[i]);
        // Compares addresses: the source text is to be passed on without being copied.
        EXPECT_EQ(call.source, sources[i]);
        EXPECT_EQ(call.size, std::strlen(sources[i])) << "the length without the terminator";
        EXPECT_EQ(call.name, nullptr);
        EXPECT_EQ(call.defines, nullptr);
        EXPECT_EQ(call.include, nullptr);
        EXPECT_EQ(call.flags, UINT(D3DCOMPILE_OPTIMIZATION_LEVEL3));
        EXPECT_EQ(call.effectFlags, 0u);
        EXPECT_TRUE(call.wantsMessages);
    }
    ASSERT_EQ(gScript.code.size(), 2u);
    EXPECT_EQ(vs, gScript.code[0]);
    EXPECT_EQ(ps, gScript.code[1]);
    ExpectReleased({vs, ps});
    vs->Release();
    ps->Release();
    EXPECT_TRUE(Lines().empty());
}

// One pair of scripted steps and its outcome. A calls value of 1 means that the pixel shader is
// not attempted after the vertex shader failed; lines is the whole log.
struct FailureCase {
    const char* name;
    CompileStep vertex;
    CompileStep pixel;
    bool compiled;
    size_t calls;
    std::vector<std::string> lines;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class CompileOutcomes : public CompileHandShadersTest,
                        public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CompileOutcomes, LogTheBoundedMessageOnceAndReleaseEveryBlob) {
    const FailureCase& c = GetParam();
    gScript.vertex = c.vertex;
    gScript.pixel = c.pixel;
    // Starts from a non-null value that points nowhere, so the null checks below pass only if a
    // failure really writes both outputs.
    ID3DBlob* vs = reinterpret_cast<ID3DBlob*>(0x5555);
    ID3DBlob* ps = reinterpret_cast<ID3DBlob*>(0x5555);
    EXPECT_EQ(CompileHandShaders(&ScriptedCompile, &vs, &ps), c.compiled);
    EXPECT_EQ(gScript.calls.size(), c.calls);
    EXPECT_EQ(Lines(), c.lines);
    if (c.compiled) {
        ExpectReleased({vs, ps});
        vs->Release();
        ps->Release();
    } else {
        EXPECT_EQ(vs, nullptr);
        EXPECT_EQ(ps, nullptr);
        // No blob may stay referenced after a failure, including vertex code that compiled well
        // before the pixel shader failed.
        ExpectReleased();
    }
}

// The explicit lengths 12 and 10 keep the embedded terminators, which a string built from the bare
// literal would lose. Of "first\0second" only "first" is to be logged. An empty message still logs
// the prefix, whereas a missing message blob logs nothing.
INSTANTIATE_TEST_SUITE_P(
    Compiler, CompileOutcomes,
    ::testing::Values(
        FailureCase{"WarningsAreNotLogged",
                    Warns("warning X3206: implicit truncation"),
                    Warns("warning X4000: use of potentially uninitialized variable"),
                    true,
                    2,
                    {}},
        FailureCase{"VertexFailsWithAMessageWithoutNul",
                    Fails("(3,5): error X3000: syntax error"),
                    Compiles(),
                    false,
                    1,
                    {"Shader compilation failed: (3,5): error X3000: syntax error"}},
        FailureCase{"MessageCutAtItsFirstNul",
                    Fails(std::string("first\0second", 12)),
                    Compiles(),
                    false,
                    1,
                    {"Shader compilation failed: first"}},
        FailureCase{"MessageWithItsOwnNul",
                    Fails(std::string("ends here\0", 10)),
                    Compiles(),
                    false,
                    1,
                    {"Shader compilation failed: ends here"}},
        FailureCase{
            "EmptyMessage", Fails(""), Compiles(), false, 1, {"Shader compilation failed: "}},
        FailureCase{"VertexFailsWithoutAMessage", FailsSilently(), Compiles(), false, 1, {}},
        FailureCase{"PixelFailsWithAMessage",
                    Compiles(),
                    Fails("error X3004: undeclared identifier"),
                    false,
                    2,
                    {"Shader compilation failed: error X3004: undeclared identifier"}},
        FailureCase{"PixelFailsWithoutAMessage", Warns("warning"), FailsSilently(), false, 2, {}},
        FailureCase{"FailureThatStillHandsOutCode",
                    CompileStep{E_FAIL, true, true, "error"},
                    Compiles(),
                    false,
                    1,
                    {"Shader compilation failed: error"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A message too large to copy throws out of the initialisation (the export
// catches it) while the vertex shader's code is held: no blob stays referenced.
TEST_F(CompileHandShadersTest, AThrowWhileCompilingLeavesNoBlobReferenced) {
    // The hands are loaded before the shaders are compiled, so without valid hand files the
    // initialisation would return early and never reach the throw.
    std::filesystem::create_directories(std::filesystem::path(folder.DataFolder()));
    ASSERT_TRUE(WriteHandFile(folder.DataFolder() + L"\\vesk_tl.tvh", QuadHand(kLeftHandColors)));
    ASSERT_TRUE(WriteHandFile(folder.DataFolder() + L"\\vesk_tr.tvh", QuadHand(kRightHandColors)));
    gScript.vertex = Compiles();
    gScript.pixel = Fails("error");
    // Claims 2^60 bytes for a five-byte text, so a copy made by the reported size cannot be
    // allocated and throws. The shift needs a 64-bit SIZE_T.
    gScript.pixel.claimedSize = SIZE_T(1) << 60;
    const ShaderCompiler saved = gShaderCompiler;
    // Marked as resolved with a function already set, so InitHandRenderer uses the scripted
    // compiler without looking for the real one. The module only has to be a valid handle.
    gShaderCompiler = ShaderCompiler{true, GetModuleHandleW(L"kernel32.dll"), &ScriptedCompile};
    EXPECT_ANY_THROW(InitHandRenderer(nullptr)); // fails before it uses the device
    gShaderCompiler = saved;
    // Only the vertex step hands out code. Its count must be back at one although no ordinary
    // return took place, so the release has to happen while the stack unwinds.
    ASSERT_EQ(gScript.code.size(), 1u);
    ExpectReleased();
    // The loaded hands and the attempt flag remain in the globals after the throw, and this
    // fixture's TearDown does not reset them.
    gHandRenderer = HandRenderer{};
    gLeftHandMesh = HandMesh{};
    gRightHandMesh = HandMesh{};
}

// A null function is reported by the return value and null outputs alone. The line that names the
// missing library or export is logged when InitHandRenderer is run without a compiler, so logging
// here too would double it.
TEST_F(CompileHandShadersTest, NoCompilerIsAFailureWithoutAMessage) {
    ID3DBlob* vs = nullptr;
    ID3DBlob* ps = nullptr;
    EXPECT_FALSE(CompileHandShaders(nullptr, &vs, &ps));
    EXPECT_EQ(vs, nullptr);
    EXPECT_EQ(ps, nullptr);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(CompileHandShadersTest, TheSystemCompilerCompilesBoth) {
    pD3DCompile compile = GetShaderCompiler();
    ASSERT_NE(compile, nullptr);
    ID3DBlob* vs = nullptr;
    ID3DBlob* ps = nullptr;
    ASSERT_TRUE(CompileHandShaders(compile, &vs, &ps));
    // The code is the hand shaders': their inputs and registers, by reflection.
    auto bindingsOf = [](ID3DBlob* code) {
        // Each input becomes "in" plus its semantic and index, and each bound resource its name,
        // type number and register. Type 0 is a constant buffer, 2 a texture and 3 a sampler, so
        // "HandCorrection 0 1" is the constant buffer at register b1.
        std::vector<std::string> found;
        ID3D11ShaderReflection* r = nullptr;
        // If reflection fails the list stays empty, and the comparison with the expected bindings
        // fails in turn.
        if (FAILED(D3DReflect(code->GetBufferPointer(), code->GetBufferSize(),
                              IID_ID3D11ShaderReflection, reinterpret_cast<void**>(&r)))) {
            return found;
        }
        D3D11_SHADER_DESC shader = {};
        r->GetDesc(&shader);
        for (UINT i = 0; i < shader.InputParameters; ++i) {
            D3D11_SIGNATURE_PARAMETER_DESC p = {};
            r->GetInputParameterDesc(i, &p);
            found.push_back(std::string("in ") + p.SemanticName + std::to_string(p.SemanticIndex));
        }
        for (UINT i = 0; i < shader.BoundResources; ++i) {
            D3D11_SHADER_INPUT_BIND_DESC bind = {};
            r->GetResourceBindingDesc(i, &bind);
            found.push_back(std::string(bind.Name) + " " + std::to_string(bind.Type) + " " +
                            std::to_string(bind.BindPoint));
        }
        r->Release();
        return found;
    };
    std::vector<std::string> vsBindings = bindingsOf(vs);
    // Sorted so that the test does not depend on the order in which reflection lists the bindings.
    std::sort(vsBindings.begin(), vsBindings.end());
    EXPECT_EQ(vsBindings, (std::vector<std::string>{"HandCorrection 0 1", "NativeHandConstants 0 0",
                                                    "in POSITION0", "in TEXCOORD0"}));
    std::vector<std::string> psBindings = bindingsOf(ps);
    std::sort(psBindings.begin(), psBindings.end());
    EXPECT_EQ(psBindings, (std::vector<std::string>{"gHandSampler 3 0", "gHandTexture 2 0",
                                                    "in SV_POSITION0", "in TEXCOORD0"}));
    vs->Release();
    ps->Release();
    EXPECT_TRUE(Lines().empty());
}

TEST(ShaderCompiler, IsResolvedOnceFromTheSystemDirectory) {
    // Forgets any earlier lookup, so this one really runs whichever tests came before.
    gShaderCompiler = ShaderCompiler{};
    pD3DCompile first = GetShaderCompiler();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(gShaderCompiler.resolved);
    EXPECT_EQ(GetShaderCompiler(), first);
    EXPECT_EQ(reinterpret_cast<void*>(first),
              reinterpret_cast<void*>(GetProcAddress(gShaderCompiler.module, "D3DCompile")));

    // The library was found a moment ago, so a repeated lookup would return a function; null shows
    // that the resolved flag alone decides.
    gShaderCompiler = ShaderCompiler{true, nullptr, nullptr}; // looked up and missing
    EXPECT_EQ(GetShaderCompiler(), nullptr) << "a failed lookup is not repeated";
    // Leaves the state unresolved, so that later tests find the real compiler again and not the
    // pretended failure.
    gShaderCompiler = ShaderCompiler{};
}

} // namespace
