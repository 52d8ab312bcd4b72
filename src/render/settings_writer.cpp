/*
 * Puts a file stamp before and after each write of the settings, so that live tuning can tell
 * these writes from an outside edit.
 */
#include "render/settings_writer.h"

#include "module/diagnostic_log.h"
#include "module/platform.h"

#include <windows.h>

OwnSettingsWrites gOwnSettingsWrites;

namespace {

template <typename Write> bool RecordedWrite(Write write) {
    const std::wstring path = GetSettingsFilePath();
    const FileStamp before = StampOf(path);
    const bool written = write();
    OwnSettingsWrites& own = gOwnSettingsWrites;
    // Writes going from stamp A to B and from B to C join into one run, before A and after C. If
    // the second write finds D instead of B, the run restarts with D as its before.
    if (!own.any || !SameStamp(before, own.after)) {
        own.before = before;
    }
    own.after = StampOf(path);
    own.any = true;
    return written;
}

} // namespace

bool SaveThumbSettings() {
    return RecordedWrite([] { return WriteThumbSettings(); });
}

bool SavePlacementValue(PlacementValue value) {
    return RecordedWrite([value] { return WritePlacementValue(value); });
}

void SignalSaveResult(bool saved) {
    if (!saved) {
        LogLine("Could not save the settings to TovarraVRHands.ini; the change holds until the "
                "game ends.");
    }
    gPlatform.messageBeep(saved ? MB_OK : MB_ICONHAND);
}

OwnSettingsWrites TakeOwnSettingsWrites() {
    OwnSettingsWrites own = gOwnSettingsWrites;
    gOwnSettingsWrites = OwnSettingsWrites{};
    return own;
}
