#pragma once
#include "config/hand_settings.h"
#include "render/file_stamp.h"

// The one place through which the library writes the settings file while the
// game runs (the thumb keys, the placement keys). It records its own writes, so
// that live tuning, which reads the record, does not take them for an edit; it
// calls nobody back. Render thread only.

// The library's own writes since live tuning last took them: one unbroken run,
// each write starting from the stamp the previous one left. A write that finds
// another stamp (an edit from outside came between) starts the run anew.
struct OwnSettingsWrites {
    bool any = false;
    FileStamp before; // the file before the run's first write
    FileStamp after;  // the file after its last
};

extern OwnSettingsWrites gOwnSettingsWrites;

// Write the four thumb values, or one placement value, of gHandSettings; false
// when the file did not take them.
bool SaveThumbSettings();
bool SavePlacementValue(PlacementValue value);

// After a change's own log line: a save that failed logs that the change holds
// for this run only and sounds the error beep; a save that worked the plain one.
void SignalSaveResult(bool saved);

// The record, handed over and cleared.
OwnSettingsWrites TakeOwnSettingsWrites();
