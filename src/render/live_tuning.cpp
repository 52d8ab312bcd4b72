#include "render/live_tuning.h"

#include "config/hand_settings.h"
#include "hands/hand_meshes.h"
#include "module/module_paths.h"
#include "module/platform.h"
#include "render/hand_reload.h"
#include "render/settings_writer.h"

LiveTuning gLiveTuning;

namespace {

std::wstring LeftHandPath() {
    return GetDataFilePath(kLeftHandFileName);
}

std::wstring RightHandPath() {
    return GetDataFilePath(kRightHandFileName);
}

// The profile functions read a file they cannot open as all defaults: one that
// another program holds open now (a sync or backup tool) is no edit yet.
bool CanBeRead(const std::wstring& path) {
    // Shares reading, writing and deleting, so this brief probe does not itself make another
    // program's open fail over sharing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

} // namespace

FileChange LookAt(WatchedFile& file, const FileStamp& now, ULONGLONG tick) {
    // A file that returns to its applied stamp also drops the pending change, so an edit undone in
    // time triggers nothing.
    if (!now.present || SameStamp(now, file.applied)) {
        file.pending = false;
        return FileChange::None;
    }
    // Each further change restarts the wait, so a file still being written is not picked up
    // half-way.
    if (!file.pending || !SameStamp(now, file.seen)) {
        file.seen = now;
        file.pending = true;
        file.seenAt = tick;
        return FileChange::Settling;
    }
    // First seen at tick 1000 and looked at every 100 ms, a change is still settling at 1200 (200
    // ms) and settled at 1300 (300 ms).
    return tick - file.seenAt >= kLiveTuningSettleTime ? FileChange::Settled
                                                        : FileChange::Settling;
}

void TakeChange(WatchedFile& file) {
    if (file.pending) {
        // Takes the stamp that settled, not a fresh one, so a write that lands during the reload
        // still counts as a new change.
        file.applied = file.seen;
        file.pending = false;
    }
}

void StartLiveTuning() {
    LiveTuning& t = gLiveTuning;
    t.on = true;
    t.lastLook = gPlatform.tickCount64();
    t.settings.applied = StampOf(GetSettingsFilePath());
    t.leftHand.applied = StampOf(LeftHandPath());
    t.rightHand.applied = StampOf(RightHandPath());
}

void PollLiveTuning() {
    LiveTuning& t = gLiveTuning;
    ULONGLONG tick = gPlatform.tickCount64();
    if (tick - t.lastLook < kLiveTuningLookInterval) {
        return;
    }
    t.lastLook = tick;

    // The library's own writes since the last look, as long as the file was as
    // applied when they began and no edit was seen on its way before them.
    const OwnSettingsWrites own = TakeOwnSettingsWrites();
    if (own.any && !t.settings.pending && SameStamp(own.before, t.settings.applied)) {
        t.settings.applied = own.after;
    }
    // A settled change that cannot be read stays pending: tried again at the next look.
    const std::wstring settingsPath = GetSettingsFilePath();
    if (LookAt(t.settings, StampOf(settingsPath), tick) == FileChange::Settled &&
        CanBeRead(settingsPath)) {
        TakeChange(t.settings);
        ReloadHandSettings();
    }
    // The two hand files go together: once every changed one has settled.
    FileChange left = LookAt(t.leftHand, StampOf(LeftHandPath()), tick);
    FileChange right = LookAt(t.rightHand, StampOf(RightHandPath()), tick);
    bool settling = left == FileChange::Settling || right == FileChange::Settling;
    if (!settling && (left == FileChange::Settled || right == FileChange::Settled)) {
        TakeChange(t.leftHand);
        TakeChange(t.rightHand);
        ReloadHandFiles();
    }
}
