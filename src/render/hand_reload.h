#pragma once

// What live tuning applies, with the initialisation's own steps. Render thread
// only, on an initialised renderer.

// Reads the eleven [Hands] values again. When they differ from those in use,
// re-poses both hands and gives them new vertex buffers, then logs the values;
// when a buffer cannot be made, the previous values and buffers stay.
void ReloadHandSettings();

// Loads both hand files into new meshes, poses them and makes their GPU
// objects; only when all of that worked do they replace the hands in use.
void ReloadHandFiles();
