#pragma once
#include <cstdint>

// One evaluation of the controller: samples the VR core and the game, then
// enables 60 FPS, keeps it, gives the native 30 back or handles an area
// hand-off. Returns at once unless armed and no other tick is running.
void ControllerTick();

// The game's CameraCtrl object: false when there is none; otherwise its camera
// type and transition state.
bool ReadCameraControl(int32_t* cameraType, uint16_t* transitionState);

// The three frame flags to 0, then a full fence.
void ClearFrameFlags();
