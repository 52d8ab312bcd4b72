#pragma once
#include "render/file_stamp.h"

#include <windows.h>

// Live tuning ([Hands] LiveTuning): while the hands are drawn, the INI and the
// two hand files are looked at (last-write time and size, without opening
// them) at most every 100 ms, and a change that has stayed put for 250 ms is
// applied. Render thread only.

// One watched file: the stamp last applied, and a different one on its way.
struct WatchedFile {
    FileStamp applied;
    FileStamp seen;        // valid while pending
    bool pending = false;  // seen differs from applied
    ULONGLONG seenAt = 0;  // tick when seen was first seen
};

enum class FileChange { None, Settling, Settled };

struct LiveTuning {
    bool on = false; // set by the initialisation; never cleared
    ULONGLONG lastLook = 0;
    WatchedFile settings;
    WatchedFile leftHand;
    WatchedFile rightHand;
};

extern LiveTuning gLiveTuning;

inline constexpr ULONGLONG kLiveTuningLookInterval = 100; // ms between looks
inline constexpr ULONGLONG kLiveTuningSettleTime = 250;   // ms a change must stay put

// The 250 ms rule for one look at a file. A missing file is no change: what
// was applied stays, and its return counts from then on. A settled change is
// still pending; the caller takes it with TakeChange once it has acted.
FileChange LookAt(WatchedFile& file, const FileStamp& now, ULONGLONG tick);
void TakeChange(WatchedFile& file);

// Turns the mode on and takes the files' stamps as the ones applied.
void StartLiveTuning();

// From a drawing RenderRealHand call: looks at the files when 100 ms have gone
// by since the last look, and applies a settled change of the settings, then of
// the hand files. The library's own writes of the settings (settings_writer)
// since the last look are no edit, unless an edit from outside was on its way
// or came between.
void PollLiveTuning();
