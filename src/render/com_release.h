#pragma once

// Releases a Direct3D object held by the pointer, if any, and clears the pointer.
template <typename T> void ReleaseAndClear(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}
