// The PC speaker: tones and silences are recorded with their times; no sound device.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

struct SpeakerEvent {
    int64_t TimeMs;   // clock time at the change
    int FrequencyHz;  // 0: silence
};

void Sound(int frequencyHz);
void NoSound();
const std::vector<SpeakerEvent>& SpeakerEvents();
void ResetSpeaker();

}  // namespace platform
