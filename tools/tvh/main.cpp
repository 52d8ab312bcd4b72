// tvh: makes, checks and unpacks the hand cache files of TovarraVRHands.
#include "crash_line.h"
#include "info_command.h"
#include "pack_command.h"
#include "sample_hand.h"
#include "unpack_command.h"
#include "utf8_arguments.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <exception>

namespace {

// Kept apart from 1, which main returns for an exception and RunInfo for findings, so that a
// script can tell a wrong command line from a problem with a file.
constexpr int kUsageError = 2;

int UsageError(const std::string& message) {
    std::fprintf(stderr, "tvh: %s (see tvh --help)\n", message.c_str());
    return kUsageError;
}

// Declares the commands, parses the arguments into local variables and hands them to one command.
// CLI11 keeps references to these variables, so they must outlive app.parse; an option that is not
// given leaves its variable at its initial value.
int Run(int argc, char** argv) {
    CLI::App app{"tvh: makes, checks and unpacks the hand cache files (.tvh) of TovarraVRHands"};
    // Exactly one command must be given, which lets the last return stand for sample without a
    // test.
    app.require_subcommand(1);
    app.set_version_flag("--version", "tvh " TVH_VERSION);

    PackRequest pack;
    std::string axes;
    CLI::App* packCommand = app.add_subcommand(
        "pack", "Packs a mesh (.gltf, .glb, .obj) and a texture into a hand file");
    packCommand->add_option("mesh", pack.meshPath, "glTF 2.0 (.gltf, .glb) or Wavefront OBJ mesh")
        ->required();
    packCommand->add_option("-o,--output", pack.outputPath, "The hand file to write")->required();
    packCommand->add_option("-t,--texture", pack.texturePath,
                            "PNG or JPEG texture (default: the glTF's base-colour texture or the "
                            "OBJ material's map_Kd)");
    packCommand->add_option("--scale", pack.geometry.scale,
                            "Multiplies every position (the DLL works in metres)");
    // Bound to a string of its own, because ParseAxes turns it into part of pack.geometry after
    // parsing.
    packCommand->add_option("--axes", axes,
                            "Output axes from signed input axes, e.g. x,z,-y turns Z-up into Y-up");
    packCommand->add_flag("--mirror", pack.geometry.mirror,
                          "Mirrors z and fixes the winding: the right hand from a left one");
    packCommand->add_option("--material", pack.material,
                            "Keeps only the primitives (OBJ: faces) of this material (glTF: its name or number)");
    // Both ends of the range are allowed; 0 and 4097 are refused while parsing.
    packCommand
        ->add_option("--max-texture", pack.maxTexture,
                     "Scales a texture whose larger side is over N down to N (at most 4096)")
        ->check(CLI::Range(1, 4096));
    packCommand->add_flag("--center", pack.geometry.center,
                          "Moves the hand's wrist end (lowest x) to x = 0 and centres it on y and z");
    packCommand->add_flag("--bind-pose", pack.bindPose,
                          "Packs a skinned glTF as bound, not as its joints pose it");
    // The pointer is kept so that --at can require this option: --at alone is a parse error.
    CLI::Option* animation = packCommand->add_option(
        "--animation", pack.animation,
        "Poses a glTF's nodes as this animation (name or number) does, at --at seconds");
    packCommand
        ->add_option("--at", pack.animationSeconds,
                     "The time in seconds at which --animation poses it (default 0, the first "
                     "frame)")
        ->needs(animation)
        ->check(CLI::Range(0.0, 1e6));
    // The names must match exactly, so "Top" is refused here instead of reaching the OBJ importer,
    // which compares the text with "top".
    packCommand
        ->add_option("--uv-origin", pack.uvOrigin,
                     "Which texture row v = 0 names: top (glTF), bottom (OBJ), or auto by format")
        ->check(CLI::IsMember({"auto", "top", "bottom"}));

    std::vector<std::string> infoPaths;
    CLI::App* infoCommand = app.add_subcommand(
        "info", "Reports what a hand file holds and every problem and warning (exit status 1 if "
                "any); given both hands, whether they are a left and a right one");
    infoCommand->add_option("file", infoPaths, "The hand file(s)")->required();

    std::string unpackInput;
    std::string unpackOutput;
    bool unpackForce = false;
    CLI::App* unpackCommand = app.add_subcommand(
        "unpack", "Writes a hand file back as glTF (.gltf + .png, or .glb) or OBJ (+ .mtl, .png)");
    unpackCommand->add_option("file", unpackInput, "The hand file")->required();
    unpackCommand->add_option("-o,--output", unpackOutput,
                              "The .gltf, .glb or .obj to write (default: FILE's name with .gltf)");
    unpackCommand->add_flag("--force", unpackForce,
                            "Replaces existing files beside it (the .mtl and .png it writes)");

    std::string sampleFolder;
    CLI::App* sampleCommand = app.add_subcommand(
        "sample", "Writes the sample hands vesk_tl.tvh (left) and vesk_tr.tvh (right)");
    sampleCommand->add_option("folder", sampleFolder,
                              "Where to write them, made if missing (default: here)");
    bool sampleForce = false;
    sampleCommand->add_flag("--force", sampleForce, "Replaces existing hand files there");

    // No argument, or a first one that starts with a dash, goes on to the parser, which handles
    // --help and --version and reports a missing command. argc is tested first so that argv[1] is
    // read only when it exists.
    bool known = argc < 2 || argv[1][0] == '-';
    // The filter makes CLI11 list the declared commands; without one it lists the parsed ones, and
    // nothing is parsed yet.
    for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        known = known || command->check_name(argv[1]);
    }
    if (!known) {
        return UsageError(std::string("unknown command \"") + argv[1] +
                          "\" (the commands are pack, info, unpack and sample)");
    }
    try {
        // The three calls for help and version are themselves kinds of ParseError, so they must be
        // caught before it, or --help would end as a usage error. app.exit prints the text they
        // ask for and gives the exit status.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        return UsageError(error.what());
    }

    if (*packCommand) {
        // NaN and infinity both get past a test for <= 0, hence isfinite. Zero would collapse the
        // mesh to a point, and a negative scale would mirror it.
        if (!std::isfinite(pack.geometry.scale) || pack.geometry.scale <= 0.0f) {
            char given[32];
            std::snprintf(given, sizeof given, "%g", static_cast<double>(pack.geometry.scale));
            return UsageError(std::string("--scale ") + given + ": must be a positive number");
        }
        if (!axes.empty() && !ParseAxes(axes, pack.geometry)) {
            return UsageError("--axes \"" + axes +
                              "\": name x, y and z once each, optionally signed, e.g. x,z,-y");
        }
        return RunPack(pack);
    }
    if (*infoCommand) {
        return RunInfo(infoPaths);
    }
    if (*unpackCommand) {
        return RunUnpack(unpackInput, unpackOutput, unpackForce);
    }
    return RunSample(sampleFolder, sampleForce);
}

} // namespace

int main(int argc, char** argv) {
    InstallCrashLine("tvh");
    try {
        // Made inside the try so that its own exceptions are reported as well, and kept alive
        // until Run returns, since Run reads the arguments through what it hands out.
        Utf8Arguments arguments(argc, argv);
        return Run(arguments.count(), arguments.values());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tvh: %s\n", error.what());
        return 1;
    }
}
