/*
 * Holds the single shared controller, which starts zeroed: Unarmed, with both busy flags free.
 */
#include "timing/frame_rate_controller.h"

static_assert(sizeof(std::atomic<ControllerState>) == 4 &&
              std::atomic<ControllerState>::is_always_lock_free);
static_assert(std::atomic<int32_t>::is_always_lock_free);

FrameRateController gFrameRateController{};
