/*
 * Holds the log text that tests compare with whole lines read back from the log, so wording,
 * spacing and punctuation all count. The DLL tests build their expected log from it in order: the
 * armed line, the bridge line in export mode, then a line for each switch to or from 60 FPS. Being
 * inline, the constants can be included by several source files without duplicate definitions.
 */
#pragma once
#include <string>

// The controller's log lines, byte for byte.
inline const std::string kSwitchOffLine =
    "First-person native 60 FPS is disabled in TovarraVRHands.ini.";
inline const std::string kUnsupportedLine =
    "First-person 60 FPS was not armed: unsupported Tovarra or TovarraVR build.";
inline const std::string kSignatureMismatchLine =
    "First-person 60 FPS was not armed: native limiter signature mismatch.";
inline std::string ArmedLine(const std::string& title) {
    // The literal's leading space parts it from the title, so "Tovarra II" gives "Tovarra II
    // flatscreen adaptive 60 FPS...".
    return title + " flatscreen adaptive 60 FPS controller armed (native type-0 gameplay gate; "
                   "cutscenes, QTEs, menus, and transitions remain native 30).";
}
inline const std::string kBridgeLine =
    "Tovarra II timing controller connected through the stable VR-core runtime-state bridge.";

inline const std::string kSignatureChangedLine =
    "First-person 60 FPS was not enabled: native limiter-clear signature changed.";
inline const std::string kProtectionFailedLine =
    "First-person 60 FPS was not enabled: limiter-clear protection failed.";
inline const std::string kVerificationFailedLine =
    "First-person 60 FPS was not enabled: limiter-clear patch verification failed.";

inline const std::string kEnabledLine =
    "Sustained normal flatscreen gameplay detected; native 60 FPS enabled.";
inline const std::string kFlatscreenDisabledLine =
    "Adaptive 60 FPS disabled; native 30 FPS restored for the flatscreen camera/loading handoff.";
inline const std::string kDisabledLine =
    "Adaptive 60 FPS disabled; native 30 FPS restored for camera/loading handoff.";
// Shares kDisabledLine's text up to "handoff", so matching that prefix alone could not tell a
// failed limiter-byte restore from a good one.
inline const std::string kDisabledRestoreFailedLine =
    "Adaptive 60 FPS disabled; native 30 FPS restored for camera/loading handoff (limiter-byte "
    "restore failed).";
inline const std::string kHandoffDetectedLine =
    "Tovarra II area handoff detected from Tovarra II's native CameraCtrl transition state; first "
    "person suspended and native 30 FPS restored.";
inline const std::string kHandoffResumedLine =
    "Tovarra II Alpha area handoff remained stable for four seconds; first-person intent "
    "restored.";
