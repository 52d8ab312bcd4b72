/*
 * Runs hand files through the cache reader and sorts the outcome: an unreadable or unaccepted file
 * gives an error and false, while mesh problems give warnings and still true.
 */
#include "hand_check.h"

#include "cache_examine.h"
#include "sim_setup.h"

bool CheckHandFile(const std::wstring& path, std::vector<std::string>& errors,
                   std::vector<std::string>& warnings) {
    const std::string name = Narrow(path);
    CacheInspection inspection;
    std::string error;
    if (!InspectHandCacheFile(name, inspection, error)) {
        errors.push_back(error);
        return false;
    }
    if (!inspection.accepted) {
        errors.push_back(name + ": not a hand file the DLL loads: " + inspection.rejection);
        return false;
    }
    for (const std::string& problem : FindMeshProblems(inspection.mesh)) {
        warnings.push_back(name + ": " + problem);
    }
    return true;
}

bool CheckHandFiles(const std::wstring& folder, std::vector<std::string>& errors,
                    std::vector<std::string>& warnings) {
    // Both calls finish before their results are combined, so a bad left file does not hide the
    // right one's errors.
    bool left = CheckHandFile(folder + L"\\vesk_tl.tvh", errors, warnings);
    bool right = CheckHandFile(folder + L"\\vesk_tr.tvh", errors, warnings);
    return left && right;
}
