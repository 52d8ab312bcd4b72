/*
 * Reads hand files through the cache inspection and sorts the findings in two: what keeps a file
 * from loading goes to errors, doubts about a mesh that loads go to warnings. The folder check
 * runs the single-file check on the left and the right file, then compares the hands their
 * geometry shows. Both lists are only appended to, so a caller can gather several checks in them.
 */
#include "hand_check.h"

#include "cache_examine.h"
#include "hand_findings.h"
#include "sim_setup.h"

bool CheckHandFile(const std::wstring& path, std::vector<std::string>& errors,
                   std::vector<std::string>& warnings, HandSide* side) {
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
    for (const std::string& warning : HandWarnings(inspection.mesh, name, HandAdvice{})) {
        warnings.push_back(name + ": " + warning);
    }
    if (side != nullptr) {
        *side = SideFromGeometry(inspection.mesh);
    }
    return true;
}

bool CheckHandFiles(const std::wstring& folder, std::vector<std::string>& errors,
                    std::vector<std::string>& warnings) {
    HandSide leftSide, rightSide;
    const std::wstring leftPath = folder + L"\\vesk_tl.tvh";
    const std::wstring rightPath = folder + L"\\vesk_tr.tvh";
    // Both files are checked before the results are combined, so a bad left file does not hide the
    // errors of the right one.
    bool left = CheckHandFile(leftPath, errors, warnings, &leftSide);
    bool right = CheckHandFile(rightPath, errors, warnings, &rightSide);
    // A side is filled in only when its file loads, so the pair is compared only when both did.
    if (left && right) {
        for (const std::string& warning :
             PairWarnings(Narrow(leftPath), leftSide, Narrow(rightPath), rightSide)) {
            warnings.push_back(warning);
        }
    }
    return left && right;
}
