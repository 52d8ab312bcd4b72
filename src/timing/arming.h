#pragma once

// Reads the [Timing] switch, recognises the running title and builds, checks the
// limiter bytes, resolves every address and logs the outcome. True: the
// controller may tick. False: the record is untouched. Runs once per process.
bool ArmController();
